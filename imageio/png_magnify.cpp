#include "png_magnify.h"

#include "animation_magnify.h"
#include "band_magnifier.h"
#include "band_pipeline.h"
#include "png_band_codec.h"
#include "file_formats.h"
#include "png_decoder.h"
#include "png_encoder.h"
#include "replay_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace lumnex_png {

namespace {

// A band is at least one source row, whose output rows and their compressed copy are held at
// once. LUMNEX_WIDEST_BAND is the widest source for the four rows of 4x; the larger factors'
// rows are wider and more, so their widest source is narrower by as much.
uint64_t widest_input(uint64_t scale)
{
    return scale <= LUMNEX_SCALE ? LUMNEX_WIDEST_BAND : LUMNEX_WIDEST_BAND * 16 / (scale * scale);
}

// The format the first bytes say (file_formats.h); they are given out again.
const FileFormat *read_format(ReplaySource &source)
{
    std::vector<uint8_t> head(longest_signature());
    size_t got = 0;
    while (got < head.size() && source.read(head.data() + got, 1))
        ++got;
    source.rewind();
    return sniff_format(head.data(), got);
}

// The whole file, from its first byte, to the animation path.
MagnifyPngResult magnify_whole_file(ReplaySource &source, AnimationFormat format, const OutputOpener &open_output,
                                    const MagnifyChoices &choices, const MagnifyRun &run)
{
    source.rewind();
    std::vector<uint8_t> bytes;
    if (!source.read_all(bytes))
        return failure(FailedSide::input, "cannot read: " + source.error());
    return magnify_animation(bytes.data(), bytes.size(), format, open_output, choices, run);
}

} // namespace

std::string size_problem(uint32_t image_width, uint32_t image_height, const MagnifyChoices &options, uint32_t frames,
                         uint64_t decoded_pixels)
{
    const uint64_t width = image_width, height = image_height; // each below 2^31
    const uint64_t scale = options.scale, area = scale * scale;
    if (width == 0 || height == 0)
        return "image has no pixels";
    if (frames > 1 || decoded_pixels > width * height) {
        // decoded_pixels saturates at UINT64_MAX; area * decoded > limit, without the product.
        if (decoded_pixels > options.max_output_pixels / area) {
            bool fits = decoded_pixels <= UINT64_MAX / area;
            bool larger_frames = decoded_pixels / frames > width * height;
            return "output would be " + std::to_string(frames) + " frames of " +
                   size_text(scale * width, scale * height) +
                   (fits ? ", " + std::to_string(area * decoded_pixels) + " pixels in all" : std::string()) +
                   (larger_frames ? " (frames larger than the canvas count at their own size)" : "") +
                   ", more than the limit of " + std::to_string(options.max_output_pixels) + " (--max-pixels)";
        }
    } else if (area * width > options.max_output_pixels / height) {
        // area*width*height may not fit 64 bits; comparing this way needs no product.
        bool fits = width <= UINT64_MAX / area / height;
        return "output would be " + size_text(scale * width, scale * height) +
               (fits ? " = " + std::to_string(area * width * height) : std::string()) +
               " pixels, more than the limit of " + std::to_string(options.max_output_pixels) + " (--max-pixels)";
    }
    if (scale * width > INT32_MAX || scale * height > INT32_MAX)
        return "image of " + size_text(width, height) + " is too large to magnify";
    // A band is at least one source row, whose output rows and their compressed copy are held
    // at once: up to 128 bytes a source pixel of width at 4x. Past the widest input that alone
    // passes 512 MiB.
    if (width > widest_input(scale))
        return "image is " + std::to_string(width) + " pixels wide, more than the " +
               std::to_string(widest_input(scale)) + " that can be magnified a row at a time" +
               (scale > LUMNEX_SCALE ? " at " + std::to_string(scale) + "x" : "");
    const BandSettings settings = band_settings(options);
    const int status = check_band_settings(image_width, image_height, settings);
    if (status != LUMNEX_OK)
        return magnify_problem(status) + " (" + size_text(width, height) + " pixels in " +
               size_text(options.cell_width, options.cell_height) + " cells)";
    return "";
}

MagnifyPngResult magnify_png(ByteSource &input, const OutputOpener &open_output, const MagnifyChoices &choices,
                             const MagnifyRun &run)
{
    try {
        ReplaySource replay(input);
        const FileFormat *format = read_format(replay);
        if (format == nullptr)
            return failure(FailedSide::input, "not a " + input_formats_text("or") + " file");
        if (format->id == FormatId::gif)
            return magnify_whole_file(replay, AnimationFormat::gif, open_output, choices, run);
        PngDecoder decoder(replay);
        if (!decoder.read_header()) {
            if (decoder.animated())
                return magnify_whole_file(replay, AnimationFormat::apng, open_output, choices, run);
            return failure(FailedSide::input, decoder.error());
        }
        replay.stop_keeping();
        const PngHeader &header = decoder.header();
        std::string problem = size_problem(header.width, header.height, choices);
        if (!problem.empty())
            return failure(FailedSide::input, problem);

        const uint32_t width = header.width, height = header.height;
        const size_t source_stride = size_t{LUMNEX_BYTES_PER_PIXEL} * width;
        PngBandCodec codec(header.has_transparency);
        const BandPlan plan =
            plan_bands(width, height, choices.scale, static_cast<unsigned>(std::max(1, run.threads)), run.cpus, codec);
        // What this file will hold, reserved before any of it is allocated.
        std::optional<MemoryBudget::Reservation> held;
        if (run.memory != nullptr)
            held.emplace(run.memory->reserve(source_stride * height + plan.memory()));
        std::unique_ptr<uint8_t[]> source(new uint8_t[source_stride * height]);
        if (!decoder.read_pixels(source.get(), source_stride))
            return failure(FailedSide::input, decoder.error());

        std::string open_error;
        ByteSink *sink = open_output(open_error);
        if (sink == nullptr)
            return failure(FailedSide::output, open_error);
        PngEncoder encoder(*sink);
        if (!encoder.begin(choices.scale * width, choices.scale * height, header.has_transparency, decoder.metadata()))
            return failure(FailedSide::output, encoder.error());

        const RgbaView image{source.get(), source_stride, width, height};
        Failure failed = encode_bands(image, band_settings(choices), codec, plan, encoder, run.on_rows);
        if (!failed.ok())
            return failure(std::move(failed));
        if (!encoder.finish())
            return failure(FailedSide::output, encoder.error());

        MagnifyPngResult result;
        result.input_width = width;
        result.input_height = height;
        result.with_alpha = header.has_transparency;
        return result;
    } catch (const std::bad_alloc &) {
        return failure(FailedSide::input, "out of memory");
    }
}

MagnifyPngResult magnify_png_memory(const uint8_t *data, size_t size, const MagnifyChoices &choices,
                                    std::vector<uint8_t> &output, const MagnifyRun &run)
{
    output.clear();
    MemorySource source(data, size);
    VectorSink sink(output);
    return magnify_png(
        source, [&sink](std::string &) -> ByteSink * { return &sink; }, choices, run);
}

} // namespace lumnex_png
