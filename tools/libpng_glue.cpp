// libpng's setjmp discipline: these callbacks run inside libpng calls made under a setjmp of
// the decoder's or encoder's, and leave by png_error or png_longjmp; they hold no objects with
// destructors when they do.
#include "libpng_glue.h"

#include <png.h>

#include <cstdio>

namespace lumnex_png {

namespace {

LibpngLink &link_of_error(png_structp png)
{
    return *static_cast<LibpngLink *>(png_get_error_ptr(png));
}

LibpngLink &link_of_io(png_structp png)
{
    return *static_cast<LibpngLink *>(png_get_io_ptr(png));
}

void on_error(png_structp png, png_const_charp message)
{
    LibpngLink &link = link_of_error(png);
    std::snprintf(link.message, sizeof link.message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, size_t size)
{
    LibpngLink &link = link_of_io(png);
    if (!link.source->read(data, size)) {
        link.stream_failed = true;
        png_error(png, "read failed");
    }
}

void on_write(png_structp png, png_bytep data, size_t size)
{
    LibpngLink &link = link_of_io(png);
    if (!link.sink->write(data, size)) {
        link.stream_failed = true;
        png_error(png, "write failed");
    }
}

void on_flush(png_structp png)
{
    LibpngLink &link = link_of_io(png);
    if (!link.sink->flush()) {
        link.stream_failed = true;
        png_error(png, "write failed");
    }
}

// The settings of both kinds of struct; none of these calls can fail.
void *configured(png_structp png)
{
    if (png != nullptr) {
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
        png_set_benign_errors(png, 1);
    }
    return png;
}

} // namespace

void *create_libpng_reader(LibpngLink &link)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &link, on_error, on_warning);
    if (png != nullptr)
        png_set_read_fn(png, &link, on_read);
    return configured(png);
}

void *create_libpng_writer(LibpngLink &link)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &link, on_error, on_warning);
    if (png != nullptr)
        png_set_write_fn(png, &link, on_write, on_flush);
    return configured(png);
}

} // namespace lumnex_png
