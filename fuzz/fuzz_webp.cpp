// fuzz_webp: WebP bytes through the program's own path, in memory, out as WebP and as PNG.
//
// The whole input is the file. libwebp reads no further than the RIFF size, so a byte after
// that end chooses the options (none: the defaults): bit 0 edge (clamp, wrap), bit 1 alpha mode
// (aware, plain), bits 2-3 the threads, 1 to 4. The output limit is 2^16 pixels over all frames
// on one thread and 2^19 with several: every instrumented pixel costs.
//
// Checks: a failure is blamed on the input (or, for a canvas too large for a WebP, on the
// output) and is one plain line, and the program's reader,
// run again, fails too or the file passes the limit; a success is a WebP that libwebp decodes to
// the library's magnification of each canvas the program's reader composites (which are the
// canvases libwebp's animation decoder shows), shown for the
// same times (frames that change nothing merged into the one before, as libwebp's encoder does),
// and a PNG whose image is the first of them.
#include "imageio/image_reader.h"
#include "imageio/magnify_file.h"
#include "imageio/webp_reader.h"
#include "imageio/webp_writer.h"

#include "output_check.h"

#include <lumnex/lumnex.h>

#include <webp/demux.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t max_output_pixels_one_thread = uint64_t{1} << 16;
constexpr uint64_t max_output_pixels_parallel = uint64_t{1} << 19;

[[noreturn]] void fail(const std::string &what) { fuzz_check::fail("fuzz_webp", what); }

using Shown = std::vector<std::pair<std::vector<uint8_t>, int>>; // canvas, milliseconds

// libwebp's animation decoder of size bytes at data, its canvases in RGBA; null when it refuses them.
WebPAnimDecoder *rgba_decoder(const uint8_t *data, size_t size)
{
    const WebPData webp{data, size};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    return WebPAnimDecoderNew(&webp, &options);
}

void show(Shown &shown, std::vector<uint8_t> canvas, int ms)
{
    if (!shown.empty() && shown.back().first == canvas)
        shown.back().second += ms;
    else
        shown.emplace_back(std::move(canvas), ms);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t choice = 0;
    if (size >= 12) {
        const uint64_t end = uint64_t{8} + (data[4] | data[5] << 8 | data[6] << 16 | uint32_t{data[7]} << 24);
        if (end < size)
            choice = data[end];
    }
    lumnex_io::MagnifyChoices options;
    lumnex_io::MagnifyRun run;
    options.edge = (choice & 1) != 0 ? LUMNEX_EDGE_WRAP : LUMNEX_EDGE_CLAMP;
    options.alpha = (choice & 2) != 0 ? LUMNEX_ALPHA_PLAIN : LUMNEX_ALPHA_AWARE;
    run.threads = 1 + ((choice >> 2) & 3);
    options.max_output_pixels = run.threads > 1 ? max_output_pixels_parallel : max_output_pixels_one_thread;
    options.output_format = lumnex_io::FormatId::webp;

    std::vector<uint8_t> output;
    lumnex_io::MagnifyResult result = lumnex_io::magnify_memory(data, size, options, output, run);
    lumnex_io::WebpReader reader(data, size);
    const lumnex_io::Failure read = reader.read_structure();
    const bool structure = read.ok();
    if (!result.ok()) {
        // A canvas whose magnification a WebP cannot hold is the output's to refuse.
        const lumnex_io::Failure too_large =
            structure ? lumnex_io::check_webp_size(4 * reader.info().width, 4 * reader.info().height)
                      : lumnex_io::Failure{};
        if (!too_large.ok() && result.code == too_large.code && result.message == too_large.message)
            return 0;
        fuzz_check::check_failure("fuzz_webp", result);
        return 0;
    }
    if (!fuzz_check::sniffed_as(data, size, lumnex_io::FormatId::webp))
        return 0; // another format, written as a WebP: the other fuzzers' business
    if (!structure)
        fail("accepted a file whose structure the reader refuses: " + read.message);

    // What must be shown: each composited canvas, magnified. The reader composites as libwebp's
    // animation decoder does: the same canvases.
    const lumnex_io::ImageInfo &info = reader.info();
    const uint32_t width = info.width, height = info.height;
    WebPAnimDecoder *input_decoder = rgba_decoder(data, size);
    if (input_decoder == nullptr)
        fail("accepted a file libwebp's animation decoder refuses");
    Shown want;
    for (uint32_t frame = 0; frame < info.frames; ++frame) {
        lumnex_io::FrameTiming timing;
        if (!reader.next_image(timing).ok())
            fail("accepted a file whose frame " + std::to_string(frame + 1) + " the reader refuses");
        uint8_t *libwebp_canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(input_decoder, &libwebp_canvas, &timestamp) ||
            std::memcmp(libwebp_canvas, reader.canvas().pixels(), size_t{4} * width * height) != 0)
            fail("the reader's canvas " + std::to_string(frame + 1) + " is not libwebp's");
        const double den = timing.delay_den == 0 ? 100 : timing.delay_den;
        show(want,
             fuzz_check::magnified_by_cells("fuzz_webp", reader.canvas().pixels(), width, height, 0, 0, options.edge,
                                            options.alpha),
             info.frames > 1 ? static_cast<int>(std::lround(1000.0 * timing.delay_num / den)) : 0);
    }

    WebPAnimDecoderDelete(input_decoder);

    // What libwebp shows of the output.
    WebPAnimDecoder *decoder = rgba_decoder(output.data(), output.size());
    if (decoder == nullptr)
        fail("libwebp cannot read the output");
    WebPAnimInfo got_info;
    WebPAnimDecoderGetInfo(decoder, &got_info);
    if (got_info.canvas_width != 4 * width || got_info.canvas_height != 4 * height)
        fail("the output is not four times the canvas");
    Shown got;
    int before = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t *pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp))
            fail("libwebp cannot decode a frame of the output");
        show(got, std::vector<uint8_t>(pixels, pixels + size_t{64} * width * height),
             info.frames > 1 ? timestamp - before : 0);
        before = timestamp;
    }
    WebPAnimDecoderDelete(decoder);
    if (info.frames > 1 && got_info.loop_count != std::min<uint32_t>(info.plays, 65535))
        fail("the output's loop count is not the input's");
    if (got.size() != want.size())
        fail("the output shows " + std::to_string(got.size()) + " pictures, not " + std::to_string(want.size()));
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].first != want[i].first)
            fail("picture " + std::to_string(i + 1) + " of the output is not the magnified canvas");
        if (got[i].second != want[i].second)
            fail("picture " + std::to_string(i + 1) + " is shown for another time");
    }

    // As a PNG: the first image is the first canvas, magnified.
    options.output_format = lumnex_io::FormatId::png;
    result = lumnex_io::magnify_memory(data, size, options, output, run);
    if (!result.ok())
        fail("accepted as WebP output but not as PNG: " + result.message);
    fuzz_check::OutputPng png;
    if (!fuzz_check::read_output_png(output, png))
        fail("the PNG output is not a valid PNG");
    std::vector<uint8_t> first = want.front().first;
    if (!result.with_alpha)
        for (size_t i = 3; i < first.size(); i += 4)
            if (first[i] != 255)
                fail("an output without alpha for a canvas that is not opaque");
    if (png.rgba != first)
        fail("the PNG output's image is not the first magnified canvas");
    return 0;
}
