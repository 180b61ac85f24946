// fuzz_animation: APNG or GIF bytes through the program's own path, in memory.
//
// The whole input is the file. Its last two bytes also choose the options, as in fuzz_png: the
// program reads neither past a PNG's IEND nor past a GIF's trailer, and the bytes are taken XOR
// those that end such a file (0x60 0x82 for IEND's CRC; 0x00 0x3B for a GIF's block terminator
// and trailer), so that a file as written runs with the defaults.
//   last byte: bit 0 edge (clamp, wrap), bit 1 alpha mode (aware, plain), bits 2-4 and 5-7
//   the grid cell's width and height from {none, none, none, none, 1, 2, 3, 5};
//   the byte before: bits 0-1 the threads, 1 to 4.
// The output limit is 2^16 pixels over all frames on one thread and 2^19 with several: every
// instrumented pixel costs, and frames of more than one band (over 16384 output pixels) take
// the parallel path.
//
// Checks: a failure is blamed on the input and is one plain line; a success is a valid PNG
// (its IDAT image read by libpng to IEND) four times the canvas, RGBA exactly when the reader
// says the animation needs alpha; read back as an animation, it has the input's frames, delays
// and plays, and each of its frames (and its image outside the animation) is the library's
// magnification, cell by cell, of the input's frame as composited by the program's reader. A
// GIF of one frame gives a still PNG of its magnified frame.
#include "animation.h"
#include "animation_magnify.h"
#include "apng_reader.h"
#include "gif_reader.h"
#include "png_magnify.h"

#include <lumnex/lumnex.h>

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using lumnex_png::AnimationReader;

constexpr uint64_t max_output_pixels_one_thread = uint64_t{1} << 16;
constexpr uint64_t max_output_pixels_parallel = uint64_t{1} << 19;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "fuzz_animation: %s\n", what.c_str());
    std::abort();
}

bool is_gif(const uint8_t *data, size_t size)
{
    return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

struct ReadState {
    const uint8_t *data;
    size_t size, position;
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
    std::fprintf(stderr, "fuzz_animation: libpng on the output: %s\n", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Header {
    uint32_t width = 0, height = 0;
    int colour_type = -1, bit_depth = 0;
};

// libpng itself on the output's IDAT image, read to IEND (the animation chunks are unknown
// ancillary chunks to it); holds nothing with a destructor across setjmp.
bool read_output_with_libpng(const std::vector<uint8_t> &bytes, Header &header, std::vector<uint8_t> &rows)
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
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.colour_type = png_get_color_type(png, info);
    header.bit_depth = png_get_bit_depth(png, info);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    rows.resize(row_bytes * header.height);
    for (uint32_t y = 0; y < header.height; ++y)
        png_read_row(png, rows.data() + row_bytes * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::unique_ptr<AnimationReader> reader_for(const uint8_t *data, size_t size)
{
    if (is_gif(data, size))
        return std::make_unique<lumnex_png::GifReader>(data, size);
    return std::make_unique<lumnex_png::ApngReader>(data, size);
}

// The library's magnification of a canvas-sized RGBA image, each grid cell on its own.
std::vector<uint8_t> magnified(const uint8_t *rgba, uint32_t width, uint32_t height,
                               const lumnex_png::MagnifyPngOptions &o)
{
    const uint32_t cell_width = o.cell_width != 0 ? o.cell_width : width;
    const uint32_t cell_height = o.cell_height != 0 ? o.cell_height : height;
    std::vector<uint8_t> out(size_t{64} * width * height);
    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = o.edge;
    options.alpha = o.alpha;
    const size_t stride = size_t{4} * width;
    for (uint32_t top = 0; top < height; top += cell_height)
        for (uint32_t left = 0; left < width; left += cell_width) {
            const size_t at = 16 * top * stride + 16 * size_t{left};
            int status = lumnex_magnify(rgba + top * stride + 4 * size_t{left}, static_cast<int64_t>(stride), &out[at],
                                        static_cast<int64_t>(4 * stride), out.size() - at,
                                        static_cast<int32_t>(cell_width), static_cast<int32_t>(cell_height), &options);
            if (status != LUMNEX_OK)
                fail(std::string("lumnex_magnify on a cell: ") + lumnex_strerror(status));
        }
    return out;
}

// The output's pixels as RGBA, from libpng's rows of RGB or RGBA.
std::vector<uint8_t> as_rgba(const std::vector<uint8_t> &rows, const Header &header)
{
    if (header.colour_type == PNG_COLOR_TYPE_RGBA)
        return rows;
    std::vector<uint8_t> rgba(size_t{4} * header.width * header.height);
    for (size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
        std::memcpy(&rgba[i], &rows[j], 3);
        rgba[i + 3] = 255;
    }
    return rgba;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t cell_sizes[8] = {0, 0, 0, 0, 1, 2, 3, 5};
    const bool gif = is_gif(data, size);
    const uint8_t choice = size > 0 ? static_cast<uint8_t>(data[size - 1] ^ (gif ? 0x3B : 0x82)) : 0;
    const uint8_t threads = size > 1 ? static_cast<uint8_t>(data[size - 2] ^ (gif ? 0x00 : 0x60)) : 0;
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

    // The input again, through the reader the program used: a still PNG is fuzz_png's business.
    std::unique_ptr<AnimationReader> input = reader_for(data, size);
    if (!input->read_structure())
        return 0;
    const lumnex_png::AnimationInfo &info = input->info();
    const uint32_t width = info.width, height = info.height;
    if (result.input_width != width || result.input_height != height || result.with_alpha != info.with_alpha)
        fail("the result does not describe the input's canvas");
    if (16 * info.decoded_pixels > options.max_output_pixels)
        fail("accepted an animation over the pixel limit");

    Header header;
    std::vector<uint8_t> rows;
    if (!read_output_with_libpng(output, header, rows))
        fail("the output is not a valid PNG");
    if (header.width != 4 * width || header.height != 4 * height || header.bit_depth != 8 ||
        header.colour_type != (info.with_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB))
        fail("the output's header is wrong");
    const size_t canvas_bytes = size_t{4} * width * height;

    const bool still = gif && info.frames == 1;
    if (still != (result.frames == 0))
        fail("a one-frame GIF must give a still, and only that");
    if (still) {
        lumnex_png::FrameTiming timing;
        if (!input->next_frame(timing))
            fail("a second reading of the input fails: " + input->error());
        if (as_rgba(rows, header) != magnified(input->canvas().pixels(), width, height, options))
            fail("the still's pixels are not the magnified frame");
        return 0;
    }

    lumnex_png::ApngReader frames_out(output.data(), output.size());
    if (!frames_out.read_structure())
        fail("the output is not a valid APNG: " + frames_out.error());
    const lumnex_png::AnimationInfo &out_info = frames_out.info();
    if (out_info.frames != info.frames || out_info.plays != info.plays ||
        out_info.has_default_image != info.has_default_image || out_info.width != 4 * width ||
        out_info.height != 4 * height)
        fail("the output's frames, plays or default image differ from the input's");
    if (info.has_default_image) {
        std::vector<uint8_t> in_default(canvas_bytes), out_default(16 * canvas_bytes);
        if (!input->read_default_image(in_default.data(), size_t{4} * width) ||
            !frames_out.read_default_image(out_default.data(), size_t{16} * width))
            fail("a second reading of the default images fails");
        if (out_default != magnified(in_default.data(), width, height, options))
            fail("the default image is not the magnified input's");
        if (out_default != as_rgba(rows, header))
            fail("libpng and the reader disagree on the output's IDAT image");
    }
    for (uint32_t frame = 0; frame < info.frames; ++frame) {
        lumnex_png::FrameTiming in_timing, out_timing;
        if (!input->next_frame(in_timing))
            fail("a second reading of the input fails: " + input->error());
        if (!frames_out.next_frame(out_timing))
            fail("the output's frame " + std::to_string(frame + 1) + " cannot be read: " + frames_out.error());
        if (in_timing.delay_num != out_timing.delay_num || in_timing.delay_den != out_timing.delay_den)
            fail("frame " + std::to_string(frame + 1) + " has another delay");
        // An output without alpha must come from canvases that are opaque throughout.
        const std::vector<uint8_t> want = magnified(input->canvas().pixels(), width, height, options);
        const lumnex_png::Canvas &got = frames_out.canvas();
        if (std::memcmp(got.pixels(), want.data(), want.size()) != 0)
            fail("frame " + std::to_string(frame + 1) + " is not the magnified composited input frame");
        if (frame == 0 && !info.has_default_image && as_rgba(rows, header) != want)
            fail("the IDAT image is not the first frame");
    }
    return 0;
}
