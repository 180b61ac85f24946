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
#include "imageio/apng_reader.h"
#include "imageio/file_formats.h"
#include "imageio/gif_reader.h"
#include "imageio/image_reader.h"
#include "imageio/magnify_file.h"

#include "output_check.h"

#include <lumnex/lumnex.h>

#include <png.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using lumnex_io::ImageReader;

constexpr uint64_t max_output_pixels_one_thread = uint64_t{1} << 16;
constexpr uint64_t max_output_pixels_parallel = uint64_t{1} << 19;

[[noreturn]] void fail(const std::string &what) { fuzz_check::fail("fuzz_animation", what); }

bool is_gif(const uint8_t *data, size_t size) { return fuzz_check::sniffed_as(data, size, lumnex_io::FormatId::gif); }

std::unique_ptr<ImageReader> reader_for(const uint8_t *data, size_t size)
{
    if (is_gif(data, size))
        return std::make_unique<lumnex_io::GifReader>(data, size);
    return std::make_unique<lumnex_io::ApngReader>(data, size);
}

// The library's magnification of a canvas-sized RGBA image, each grid cell on its own.
std::vector<uint8_t> magnified(const uint8_t *rgba, uint32_t width, uint32_t height, const lumnex_io::MagnifyChoices &o)
{
    return fuzz_check::magnified_by_cells("fuzz_animation", rgba, width, height, o.cell_width, o.cell_height, o.edge,
                                          o.alpha);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t cell_sizes[8] = {0, 0, 0, 0, 1, 2, 3, 5};
    const bool gif = is_gif(data, size);
    const uint8_t choice = size > 0 ? static_cast<uint8_t>(data[size - 1] ^ (gif ? 0x3B : 0x82)) : 0;
    const uint8_t threads = size > 1 ? static_cast<uint8_t>(data[size - 2] ^ (gif ? 0x00 : 0x60)) : 0;
    lumnex_io::MagnifyChoices options;
    lumnex_io::MagnifyRun run;
    options.edge = (choice & 1) != 0 ? LUMNEX_EDGE_WRAP : LUMNEX_EDGE_CLAMP;
    options.alpha = (choice & 2) != 0 ? LUMNEX_ALPHA_PLAIN : LUMNEX_ALPHA_AWARE;
    options.cell_width = cell_sizes[(choice >> 2) & 7];
    options.cell_height = cell_sizes[(choice >> 5) & 7];
    run.threads = 1 + (threads & 3);
    options.max_output_pixels = run.threads > 1 ? max_output_pixels_parallel : max_output_pixels_one_thread;
    // The work of all the frames is bounded as tightly as one frame's memory, to keep runs short.
    options.max_total_output_pixels = options.max_output_pixels;

    std::vector<uint8_t> output;
    lumnex_io::MagnifyResult result = lumnex_io::magnify_memory(data, size, options, output, run);
    if (!result.ok()) {
        fuzz_check::check_failure("fuzz_animation", result);
        return 0;
    }

    // The input again, through the reader the program used: a still PNG is fuzz_png's business,
    // a WebP fuzz_webp's.
    if (fuzz_check::sniffed_as(data, size, lumnex_io::FormatId::webp))
        return 0;
    std::unique_ptr<ImageReader> input = reader_for(data, size);
    if (!input->read_structure().ok())
        return 0;
    const lumnex_io::ImageInfo &info = input->info();
    const uint32_t width = info.width, height = info.height;
    if (result.input_width != width || result.input_height != height || result.with_alpha != info.with_alpha)
        fail("the result does not describe the input's canvas");
    const uint64_t largest_frame = std::max<uint64_t>(info.largest_frame_pixels, uint64_t{width} * height);
    if (16 * largest_frame > options.max_output_pixels || 16 * info.decoded_pixels > options.max_total_output_pixels)
        fail("accepted an animation over the pixel limits");

    fuzz_check::OutputPng out_png;
    if (!fuzz_check::read_output_png(output, out_png))
        fail("the output is not a valid PNG");
    if (out_png.width != 4 * width || out_png.height != 4 * height || out_png.bit_depth != 8 ||
        out_png.colour_type != (info.with_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB))
        fail("the output's header is wrong");
    const size_t canvas_bytes = size_t{4} * width * height;

    const bool still = gif && info.frames == 1;
    if (still != (result.frames == 0))
        fail("a one-frame GIF must give a still, and only that");
    if (still) {
        lumnex_io::FrameTiming timing;
        const lumnex_io::Failure again = input->next_image(timing);
        if (!again.ok())
            fail("a second reading of the input fails: " + again.message);
        if (out_png.rgba != magnified(input->canvas().pixels(), width, height, options))
            fail("the still's pixels are not the magnified frame");
        return 0;
    }

    lumnex_io::ApngReader frames_out(output.data(), output.size());
    const lumnex_io::Failure output_read = frames_out.read_structure();
    if (!output_read.ok())
        fail("the output is not a valid APNG: " + output_read.message);
    const lumnex_io::ImageInfo &out_info = frames_out.info();
    if (out_info.frames != info.frames || out_info.plays != info.plays ||
        out_info.has_default_image != info.has_default_image || out_info.width != 4 * width ||
        out_info.height != 4 * height)
        fail("the output's frames, plays or default image differ from the input's");
    if (info.has_default_image) {
        std::vector<uint8_t> in_default(canvas_bytes), out_default(16 * canvas_bytes);
        if (!input->read_default_image(in_default.data(), size_t{4} * width).ok() ||
            !frames_out.read_default_image(out_default.data(), size_t{16} * width).ok())
            fail("a second reading of the default images fails");
        if (out_default != magnified(in_default.data(), width, height, options))
            fail("the default image is not the magnified input's");
        if (out_default != out_png.rgba)
            fail("libpng and the reader disagree on the output's IDAT image");
    }
    for (uint32_t frame = 0; frame < info.frames; ++frame) {
        lumnex_io::FrameTiming in_timing, out_timing;
        const lumnex_io::Failure in_read = input->next_image(in_timing);
        if (!in_read.ok())
            fail("a second reading of the input fails: " + in_read.message);
        const lumnex_io::Failure out_read = frames_out.next_image(out_timing);
        if (!out_read.ok())
            fail("the output's frame " + std::to_string(frame + 1) + " cannot be read: " + out_read.message);
        if (in_timing.delay_num != out_timing.delay_num || in_timing.delay_den != out_timing.delay_den)
            fail("frame " + std::to_string(frame + 1) + " has another delay");
        // An output without alpha must come from canvases that are opaque throughout.
        const std::vector<uint8_t> want = magnified(input->canvas().pixels(), width, height, options);
        const lumnex_io::Canvas &got = frames_out.canvas();
        if (std::memcmp(got.pixels(), want.data(), want.size()) != 0)
            fail("frame " + std::to_string(frame + 1) + " is not the magnified composited input frame");
        if (frame == 0 && !info.has_default_image && out_png.rgba != want)
            fail("the IDAT image is not the first frame");
    }
    return 0;
}
