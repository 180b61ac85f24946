// libpng's setjmp discipline: these callbacks run inside libpng calls made under a setjmp of
// the decoder's or encoder's, and leave by png_error or png_longjmp; they hold no objects with
// destructors when they do.
#include "libpng_glue.h"

#include "png_bytes.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumnex_io {

namespace {

// Connects libpng's C callbacks to a LibpngLink. Creating a reader or writer registers the link as
// both error and I/O pointer, so each callback that needs it gets it back from the png_struct.
// Reads go from the source to libpng's buffer and then through ChunkTrail, a small state machine
// that tracks chunk boundaries and counts image data; writes go straight to the sink. Failures set
// a flag in the link before png_error, which ends in on_error's longjmp.
LibpngLink &link_of_error(png_structp png) { return *static_cast<LibpngLink *>(png_get_error_ptr(png)); }

LibpngLink &link_of_io(png_structp png) { return *static_cast<LibpngLink *>(png_get_io_ptr(png)); }

void on_error(png_structp png, png_const_charp message)
{
    LibpngLink &link = link_of_error(png);
    // Copied before the jump, which abandons the stack frames the text may live in; anything past
    // 255 characters is cut off.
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
    // Only bytes that really arrived are fed, and the limit is tested after counting them, so the
    // read that crosses it is the one that fails.
    link.trail.feed(data, size);
    if (link.trail.past_limit()) {
        link.too_much_image_data = true;
        png_error(png, "image data after the image");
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
        png_set_user_limits(png, largest_png_number, largest_png_number);
        png_set_benign_errors(png, 1);
    }
    return png;
}

} // namespace

void ChunkTrail::feed(const uint8_t *data, size_t size)
{
    // Reads need not line up with chunk parts: each pass takes what the current part still lacks,
    // and the state carries over to the next call.
    while (size > 0) {
        size_t take = 0;
        if (part_ == Part::head) {
            take = std::min(size, sizeof head_ - have_);
            std::memcpy(head_ + have_, data, take);
            have_ += take;
            if (have_ == sizeof head_) {
                left_ = be32(head_);
                // An empty chunk skips the data part: with left_ at 0 that part would take
                // nothing, and the loop would never end.
                part_ = left_ == 0 ? Part::crc : Part::data;
                have_ = 0;
            }
        } else if (part_ == Part::data) {
            take = std::min<size_t>(size, left_);
            // The type stays in head_ until the next chunk's head overwrites it. If the data comes
            // as 5 bytes and then 8, this copies 5, then 3.
            if (std::memcmp(head_ + 4, "IHDR", 4) == 0 && size_have_ < sizeof size_) {
                const size_t copied = std::min(take, sizeof size_ - size_have_);
                std::memcpy(size_ + size_have_, data, copied);
                size_have_ += copied;
            }
            if (limited_ && std::memcmp(head_ + 4, "IDAT", 4) == 0)
                image_data_since_limit_ += take;
            left_ -= static_cast<uint32_t>(take);
            if (left_ == 0)
                part_ = Part::crc;
        } else {
            // The CRC is only counted, not checked or kept.
            take = std::min(size, 4 - have_);
            have_ += take;
            if (have_ == 4) {
                part_ = Part::head;
                have_ = 0;
            }
        }
        data += take;
        size -= take;
    }
}

uint32_t ChunkTrail::width() const { return be32(size_); }

uint32_t ChunkTrail::height() const { return be32(size_ + 4); }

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

} // namespace lumnex_io
