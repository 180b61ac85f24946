// fuzz_png: PNG bytes through the program's own path, decode -> magnify -> encode, in memory.
//
// The whole input is the PNG. Its last two bytes also choose the options, as libspng's fuzzers
// do: the program never reads past IEND, so these bits cost the decoder nothing. They are
// taken XOR 0x60 and 0x82, the last two bytes of every IEND chunk's CRC, so that a PNG as
// written runs with the defaults and a seed picks other options by appending two bytes.
//   last byte: bit 0 edge (clamp, wrap), bit 1 alpha mode (aware, plain), bits 2-4 and 5-7
//   the grid cell's width and height from {none, none, none, none, 1, 2, 3, 5}: mostly no
//   grid, and otherwise as often a grid that does not divide the image (an error) as one
//   that does;
//   the byte before: bits 0-1 the threads, 1 to 4. With more than one and an image of more
//   than one band (over 16384 pixels, such as 4096x5), the bands are magnified and
//   compressed in parallel and joined into one zlib stream.
// The output limit is 2^16 pixels on one thread and 2^19 with several, just enough for a few
// parallel bands: every instrumented pixel costs, and an image over the limit is refused
// before it is decoded, so a large image stays cheap unless it takes the parallel path.
//
// Checks: a failure is blamed on the input (writing to memory cannot fail) and is one plain
// line; a success is a valid 8-bit PNG four times the size of the input, RGBA exactly when
// the input declares transparency, whose pixels are the library's magnification of the input's
// decoded pixels, cell by cell. An animated input (an APNG, or any GIF) is fuzz_animation's
// business: only its failures are checked here.
#include "byte_stream.h"
#include <lumnex/lumnex.h>
#include "png_decoder.h"
#include "png_magnify.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t max_output_pixels_one_thread = uint64_t{1} << 16;
constexpr uint64_t max_output_pixels_parallel = uint64_t{1} << 19;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "fuzz_png: %s\n", what.c_str());
    std::abort();
}

struct DecodedOutput {
    uint32_t width = 0, height = 0;
    int colour_type = -1, bit_depth = 0;
    std::vector<uint8_t> rgba;
};

struct ReadState {
    const uint8_t *data;
    size_t size;
    size_t position;
};

void read_memory(png_structp png, png_bytep out, size_t count)
{
    auto *state = static_cast<ReadState *>(png_get_io_ptr(png));
    if (count > state->size - state->position)
        png_error(png, "output PNG ends early");
    std::memcpy(out, state->data + state->position, count);
    state->position += count;
}

void on_error(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "fuzz_png: libpng on the output: %s\n", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng itself, read to the end, CRCs and all; holds nothing with a destructor across setjmp.
bool decode_output(const std::vector<uint8_t> &bytes, DecodedOutput &out)
{
    ReadState state{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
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
    if (out.colour_type == PNG_COLOR_TYPE_RGB)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t{4} * out.width)
        png_error(png, "unexpected row size");
    out.rgba.resize(size_t{4} * out.width * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        png_read_row(png, out.rgba.data() + size_t{4} * out.width * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// What the output must hold: each cell of the decoded input magnified on its own.
std::vector<uint8_t> expected_output(const std::vector<uint8_t> &rgba, uint32_t width, uint32_t height,
                                     uint32_t cell_width, uint32_t cell_height, int edge, int alpha)
{
    if (cell_width == 0)
        cell_width = width, cell_height = height;
    std::vector<uint8_t> out(size_t{64} * width * height);
    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = edge;
    options.alpha = alpha;
    const size_t stride = size_t{4} * width;
    for (uint32_t top = 0; top < height; top += cell_height)
        for (uint32_t left = 0; left < width; left += cell_width) {
            int status = lumnex_magnify(&rgba[top * stride + 4 * left], static_cast<int64_t>(stride),
                                        &out[16 * top * stride + 16 * left], static_cast<int64_t>(4 * stride),
                                        out.size() - (16 * top * stride + 16 * left), static_cast<int32_t>(cell_width),
                                        static_cast<int32_t>(cell_height), &options);
            if (status != LUMNEX_OK)
                fail(std::string("lumnex_magnify on a cell: ") + lumnex_strerror(status));
        }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t cell_sizes[8] = {0, 0, 0, 0, 1, 2, 3, 5};
    const uint8_t choice = size > 0 ? static_cast<uint8_t>(data[size - 1] ^ 0x82) : 0;
    const uint8_t threads = size > 1 ? static_cast<uint8_t>(data[size - 2] ^ 0x60) : 0;
    lumnex_png::MagnifyPngOptions options;
    options.edge = (choice & 1) != 0 ? LUMNEX_EDGE_WRAP : LUMNEX_EDGE_CLAMP;
    options.alpha = (choice & 2) != 0 ? LUMNEX_ALPHA_PLAIN : LUMNEX_ALPHA_AWARE;
    options.cell_width = cell_sizes[(choice >> 2) & 7];
    options.cell_height = cell_sizes[(choice >> 5) & 7];
    options.threads = 1 + (threads & 3);
    options.max_output_pixels = options.threads > 1 ? max_output_pixels_parallel : max_output_pixels_one_thread;

    std::vector<uint8_t> output;
    lumnex_png::MagnifyPngResult result = lumnex_png::magnify_png_memory(data, size, options, output);
    if (!result.ok()) {
        if (result.failed != lumnex_png::FailedSide::input)
            fail("a failure blamed on the output, which is memory: " + result.message);
        if (result.message.empty() || result.message.find('\n') != std::string::npos)
            fail("the failure's message is not one line: '" + result.message + "'");
        return 0;
    }

    // The same bytes through the program's decoder, then the library by itself.
    lumnex_png::MemorySource source(data, size);
    lumnex_png::PngDecoder decoder(source);
    const bool still = decoder.read_header();
    if (!still && (decoder.animated() || (size >= 3 && std::memcmp(data, "GIF", 3) == 0)))
        return 0;
    if (!still)
        fail("a second decode fails: " + decoder.error());

    const uint64_t width = result.input_width, height = result.input_height;
    if (width == 0 || height == 0 || 16 * width * height > options.max_output_pixels)
        fail("accepted an image of " + std::to_string(width) + "x" + std::to_string(height));
    DecodedOutput out;
    if (!decode_output(output, out))
        fail("the output is not a valid PNG");
    if (out.width != 4 * width || out.height != 4 * height || out.bit_depth != 8 ||
        out.colour_type != (result.with_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB))
        fail("the output's header is wrong");

    std::vector<uint8_t> rgba(size_t{4} * width * height);
    if (!decoder.read_pixels(rgba.data(), 4 * width))
        fail("a second decode fails: " + decoder.error());
    if (out.rgba != expected_output(rgba, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                    options.cell_width, options.cell_height, options.edge, options.alpha))
        fail("the output's pixels are not the magnified input's");
    return 0;
}
