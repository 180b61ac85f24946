/*
 * Checks used by fuzz targets, where a broken expectation prints a line and aborts the process.
 * One part judges the failures the program reports, another decodes an output PNG from memory
 * through libpng, and a third builds the expected pixels by magnifying the input cell by cell. The
 * PNG reader's callbacks share a cursor over the bytes, and a libpng error leaves them by a jump
 * back into the reader, which then returns false.
 */
#include "output_check.h"

#include <lumnex/lumnex.h>

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz_check {

void fail(const char *fuzzer, const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", fuzzer, what.c_str());
    std::abort();
}

void check_failure(const char *fuzzer, const lumnex_io::Failure &failure)
{
    if (failure.names_output())
        fail(fuzzer, "a failure blamed on the output, which is memory: " + failure.message);
    if (failure.message.empty() || failure.message.find('\n') != std::string::npos)
        fail(fuzzer, "the failure's message is not one line: '" + failure.message + "'");
}

bool sniffed_as(const uint8_t *data, size_t size, lumnex_io::FormatId format)
{
    const lumnex_io::FileFormat *sniffed = lumnex_io::sniff_format(data, size);
    return sniffed != nullptr && sniffed->id == format;
}

namespace {

struct ReadState {
    const uint8_t *data;
    size_t size;
    size_t position;
};

void read_memory(png_structp png, png_bytep out, size_t count)
{
    auto *state = static_cast<ReadState *>(png_get_io_ptr(png));
    // position never passes size, so the subtraction cannot wrap, as position + count could.
    // png_error does not return, so a short input never reaches the copy.
    if (count > state->size - state->position)
        png_error(png, "output PNG ends early");
    std::memcpy(out, state->data + state->position, count);
    state->position += count;
}

void on_error(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "libpng on the output: %s\n", message);
    // libpng requires that an error handler not return; this resumes at the setjmp in
    // read_output_png.
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

} // namespace

// Holds nothing with a destructor across setjmp: out.rgba is sized before the rows are read.
bool read_output_png(const std::vector<uint8_t> &bytes, OutputPng &out)
{
    ReadState state{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    // png and info are set before this point and not changed until they are destroyed, so both
    // still hold their values after the jump. Fields of out filled before an error stay filled.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, read_memory);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.colour_type = png_get_color_type(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    // Must come before png_read_update_info, so that the row size below counts the added byte: at
    // width 10, 8-bit RGB gives 40 bytes, not 30, while 16-bit RGBA gives 80 and is refused.
    if (out.colour_type == PNG_COLOR_TYPE_RGB)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t{4} * out.width)
        png_error(png, "not 8-bit RGB or RGBA");
    out.rgba.resize(size_t{4} * out.width * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        png_read_row(png, out.rgba.data() + size_t{4} * out.width * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::vector<uint8_t> magnified_by_cells(const char *fuzzer, const uint8_t *rgba, uint32_t width, uint32_t height,
                                        uint32_t cell_width, uint32_t cell_height, int edge, int alpha)
{
    // A cell size of 0 is the image's own width or height, as lumnex_options' cells are.
    if (cell_width == 0)
        cell_width = width;
    if (cell_height == 0)
        cell_height = height;
    // 4 bytes a pixel times 16, for a scale of 4 each way: a 3x2 image takes 384 bytes.
    std::vector<uint8_t> out(size_t{64} * width * height);
    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = edge;
    options.alpha = alpha;
    const size_t stride = size_t{4} * width;
    for (uint32_t top = 0; top < height; top += cell_height)
        for (uint32_t left = 0; left < width; left += cell_width) {
            // Four output rows of 4 * stride bytes per source row, and four 4-byte pixels per
            // source column: at width 8, top 2 and left 4 give 1024 + 64 = 1088.
            const size_t at = 16 * top * stride + 16 * size_t{left};
            // Both strides are the whole image's, so a cell's rows land in place. Each call takes
            // the full cell size, so the width and height must be multiples of it.
            int status = lumnex_magnify(rgba + top * stride + 4 * size_t{left}, static_cast<int64_t>(stride), &out[at],
                                        static_cast<int64_t>(4 * stride), out.size() - at,
                                        static_cast<int32_t>(cell_width), static_cast<int32_t>(cell_height), &options);
            if (status != LUMNEX_OK) {
                std::fprintf(stderr, "%s: lumnex_magnify on a cell: %s\n", fuzzer, lumnex_strerror(status));
                std::abort();
            }
        }
    return out;
}

} // namespace fuzz_check
