#include "png_magnify.h"

#include "animation_magnify.h"
#include "band_magnifier.h"
#include "band_pipeline.h"
#include "factor_rules.h"
#include "output_survey.h"
#include "png_band_codec.h"
#include "png_encoder.h"
#include "file_formats.h"
#include "image_output.h"
#include "png_decoder.h"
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

// The animation from its first byte, read where it lies (direct: memory, a regular file) or,
// from any other stream, kept in a temporary file as far as it has been read (byte_stream.h).
MagnifyPngResult magnify_animated(ReplaySource &source, RandomAccessInput *direct, AnimationFormat format,
                                  const OutputOpener &open_output, const MagnifyChoices &choices, const MagnifyRun &run)
{
    if (direct != nullptr)
        return magnify_animation(*direct, format, open_output, choices, run);
    source.rewind();
    source.stop_keeping();
    SpooledInput spooled(source);
    return magnify_animation(spooled, format, open_output, choices, run);
}

// A still PNG whose header has been read, for an output other than PNG (image_output.h: a WebP's
// picture): decoded whole, magnified band by band into the output. A PNG output is written by
// magnify_png itself, which at the best level may choose another colour type first.
MagnifyPngResult magnify_still(PngDecoder &decoder, const OutputOpener &open_output, const MagnifyChoices &choices,
                               const MagnifyRun &run)
{
    const PngHeader &header = decoder.header();
    const uint32_t width = header.width, height = header.height;
    const size_t source_stride = size_t{LUMNEX_BYTES_PER_PIXEL} * width;
    const ImageCoding coding{plain_format(header.has_transparency), choices.compression};
    std::unique_ptr<ImageOutput> output = make_image_output(choices.output_format, coding);
    const std::string too_large = output->size_problem(choices.scale * width, choices.scale * height);
    if (!too_large.empty())
        return failure(FailedSide::output, too_large);
    const BandPlan plan =
        plan_bands(width, height, choices.scale, static_cast<unsigned>(std::max(1, run.threads)), run.cpus, output->codec());
    // What this file will hold, reserved before any of it is allocated.
    std::optional<MemoryBudget::Reservation> held;
    if (run.memory != nullptr)
        held.emplace(run.memory->reserve(source_stride * height + plan.memory() +
                                         output->memory(choices.scale * width, choices.scale * height, false)));
    std::unique_ptr<uint8_t[]> source(new uint8_t[source_stride * height]);
    if (!decoder.read_pixels(source.get(), source_stride))
        return failure(FailedSide::input, decoder.error());

    std::string open_error;
    ByteSink *sink = open_output(open_error);
    if (sink == nullptr)
        return failure(FailedSide::output, open_error);
    const Rect whole{0, 0, choices.scale * width, choices.scale * height};
    if (!output->begin(*sink, whole.width, whole.height, decoder.metadata(), 0, 1) ||
        !output->begin_image(whole, nullptr))
        return failure(FailedSide::output, output->error());
    const ImageDataWriter write = [&output](const uint8_t *data, size_t size, std::string &error) {
        if (output->write(data, size))
            return true;
        error = output->error();
        return false;
    };
    const RgbaView image{source.get(), source_stride, width, height};
    Failure failed = encode_region(image, SourceRegion{0, height, 0, width}, band_settings(choices), output->codec(),
                                   plan, write, run.on_rows);
    if (!failed.ok())
        return failure(std::move(failed));
    if (!output->end_image() || !output->finish())
        return failure(FailedSide::output, output->error());

    MagnifyPngResult result;
    result.input_width = width;
    result.input_height = height;
    result.with_alpha = header.has_transparency;
    return result;
}

} // namespace

std::string size_problem(uint32_t image_width, uint32_t image_height, const MagnifyChoices &options,
                         const FrameCounts *animation)
{
    const uint64_t width = image_width, height = image_height; // each below 2^31
    const uint64_t scale = options.scale, area = scale * scale;
    if (width == 0 || height == 0)
        return "image has no pixels";
    const bool larger_frame = animation != nullptr && animation->largest_frame_pixels > width * height;
    if (larger_frame && animation->largest_frame_pixels > options.max_output_pixels / area) {
        // A GIF frame larger than the canvas: decoded row by row, but each of its pixels read.
        const uint64_t pixels = animation->largest_frame_pixels; // below 2^32
        return "output would have a frame of " + std::to_string(area * pixels) +
               " pixels (frames larger than the canvas count at their own size; the canvas is " +
               size_text(width, height) + "), more than the limit of " + std::to_string(options.max_output_pixels) +
               " (--max-pixels)";
    }
    if (animation != nullptr && animation->decoded_pixels > options.max_total_output_pixels / area) {
        // decoded_pixels saturates at UINT64_MAX; area * decoded > limit, without the product.
        const uint64_t decoded = animation->decoded_pixels;
        const bool fits = decoded <= UINT64_MAX / area;
        return "output would be " + std::to_string(animation->frames) + " frames of " +
               size_text(scale * width, scale * height) +
               (fits ? ", " + std::to_string(area * decoded) + " pixels in all" : std::string()) +
               (larger_frame ? " (frames larger than the canvas count at their own size)" : "") +
               ", more than the limit of " + std::to_string(options.max_total_output_pixels) + " (--max-total-pixels)";
    }
    if (area * width > options.max_output_pixels / height) {
        // area*width*height may not fit 64 bits; comparing this way needs no product.
        bool fits = width <= UINT64_MAX / area / height;
        return std::string(animation != nullptr ? "output frames" : "output") + " would be " +
               size_text(scale * width, scale * height) +
               (fits ? " = " + std::to_string(area * width * height) : std::string()) + " pixels" +
               (animation != nullptr ? " each" : "") + ", more than the limit of " +
               std::to_string(options.max_output_pixels) + " (--max-pixels)";
    }
    if (scale * width > INT32_MAX || scale * height > INT32_MAX)
        return "image of " + size_text(width, height) + " is too large to magnify";
    // A band is at least one source row, whose output rows and their compressed copy are held
    // at once: up to 128 bytes a source pixel of width at 4x. Past the widest input that alone
    // passes 512 MiB.
    if (width > widest_input(options.scale))
        return "image is " + std::to_string(width) + " pixels wide, more than the " +
               std::to_string(widest_input(options.scale)) + " that can be magnified a row at a time" +
               (widest_input(options.scale) < widest_input(LUMNEX_SCALE) ? " at " + std::to_string(scale) + "x" : "");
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
        // An input that can be read again where it lies need not be kept for a second reading.
        const std::unique_ptr<RandomAccessInput> direct = replay.random_access();
        if (direct != nullptr)
            replay.stop_keeping();
        if (format == nullptr)
            return failure(FailedSide::input, "not a " + input_formats_text("or") + " file");
        if (format->id == FormatId::gif)
            return magnify_animated(replay, direct.get(), AnimationFormat::gif, open_output, choices, run);
        if (format->id == FormatId::webp)
            return magnify_animated(replay, direct.get(), AnimationFormat::webp, open_output, choices, run);
        PngDecoder decoder(replay);
        if (!decoder.read_header()) {
            if (decoder.animated())
                return magnify_animated(replay, direct.get(), AnimationFormat::apng, open_output, choices, run);
            return failure(FailedSide::input, decoder.error());
        }
        replay.stop_keeping();
        const PngHeader &header = decoder.header();
        std::string problem = size_problem(header.width, header.height, choices);
        if (!problem.empty())
            return failure(FailedSide::input, problem);

        if (choices.output_format != FormatId::png)
            return magnify_still(decoder, open_output, choices, run);
        const uint32_t width = header.width, height = header.height;
        const size_t source_stride = size_t{LUMNEX_BYTES_PER_PIXEL} * width;
        ImageCoding coding{plain_format(header.has_transparency), choices.compression};
        PngBandCodec codec(coding);
        // What this file will hold, reserved before any of it is allocated; with a budget, the
        // budget says how many of the threads the bands get.
        unsigned threads = static_cast<unsigned>(std::max(1, run.threads));
        std::optional<MemoryBudget::Reservation> held;
        if (run.memory != nullptr) {
            held.emplace(run.memory->reserve(
                [&](unsigned n) {
                    return source_stride * height + plan_bands(width, height, choices.scale, n, run.cpus, codec).memory();
                },
                threads));
            threads = held->threads();
        }
        const BandPlan plan = plan_bands(width, height, choices.scale, threads, run.cpus, codec);
        std::unique_ptr<uint8_t[]> source(new uint8_t[source_stride * height]);
        if (!decoder.read_pixels(source.get(), source_stride))
            return failure(FailedSide::input, decoder.error());

        std::string open_error;
        ByteSink *sink = open_output(open_error);
        if (sink == nullptr)
            return failure(FailedSide::output, open_error);
        const RgbaView image{source.get(), source_stride, width, height};
        const BandSettings settings = band_settings(choices);
        if (choices.compression == Compression::best) {
            // A grey colour type would make an ICC profile for colour invalid.
            Failure surveyed = survey_output(image, settings, plan, header.has_transparency,
                                             !decoder.metadata().holds("iCCP"), coding.format);
            if (!surveyed.ok())
                return failure(std::move(surveyed));
        }

        PngEncoder encoder(*sink);
        if (!encoder.begin(choices.scale * width, choices.scale * height, coding.format, decoder.metadata()))
            return failure(FailedSide::output, encoder.error());

        const ImageDataWriter write = [&encoder](const uint8_t *data, size_t size, std::string &error) {
            if (encoder.write_image_data(data, size))
                return true;
            error = encoder.error();
            return false;
        };
        Failure failed = encode_region(image, SourceRegion{0, height, 0, width}, settings, codec, plan, write, run.on_rows);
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
