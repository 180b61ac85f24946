#include "magnify_file.h"

#include "band_pipeline.h"
#include "factor_rules.h"
#include "file_formats.h"
#include "image_output.h"
#include "image_reader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace lumnex_io {

namespace {

Rect magnified(const Rect &rect, uint32_t scale)
{
    return Rect{scale * rect.x, scale * rect.y, scale * rect.width, scale * rect.height};
}

// The one pipeline of every file, still or animated: reserve, read the first image, open the
// output, prepare and begin it, magnify each image into it, finish. The reader's next_image is
// the one place the input is decoded.
MagnifyResult magnify_images(ImageReader &reader, const OutputOpener &open_output, const MagnifyChoices &choices,
                             const MagnifyRun &run)
{
    // What this file will hold, reserved before any of it is allocated: what the reader holds,
    // what the output holds and the bands in flight; with a budget, the budget says how many of
    // the threads the bands get. A reader that holds the file's bytes (WebP) has them reserved
    // from its head, before they are read, the output's colour type and animation not yet known:
    // the larger of each.
    unsigned threads = static_cast<unsigned>(std::max(1, run.threads));
    std::optional<MemoryBudget::Reservation> held;
    const FileFormat &output_format = file_format(choices.output_format);
    const auto reserve = [&](uint32_t width, uint32_t height, bool with_alpha, bool animated) {
        if (run.memory == nullptr || held.has_value())
            return;
        const ImageCoding coding{plain_format(with_alpha), choices.compression};
        const std::unique_ptr<ImageOutput> output = output_format.output(coding, choices.output_ending);
        BandCodec &codec = output->codec();
        const uint64_t fixed = reader.memory() + output->memory(choices.scale * width, choices.scale * height, animated);
        held.emplace(run.memory->reserve(
            [&](unsigned n) { return fixed + plan_bands(width, height, choices.scale, n, run.cpus, codec).memory(); },
            threads));
        threads = held->threads();
    };
    // Why the output cannot hold an image this large, before any of it is decoded.
    const auto output_problem = [&](uint32_t width, uint32_t height) {
        const ImageCoding coding{plain_format(true), choices.compression};
        return output_format.output(coding, choices.output_ending)
            ->size_problem(choices.scale * width, choices.scale * height);
    };

    if (!reader.read_head())
        return failure(FailedSide::input, reader.error());
    {
        const uint32_t width = reader.info().width, height = reader.info().height;
        const uint64_t canvas = uint64_t{width} * height;
        const FrameCounts one_frame{1, canvas, canvas};
        // A head that a later check refuses reserves nothing: that check comes first.
        if (canvas != 0 && size_problem(width, height, choices, &one_frame).empty() &&
            output_problem(width, height).empty())
            reserve(width, height, true, true);
    }
    if (!reader.read_structure())
        return failure(FailedSide::input, reader.error());
    const ImageInfo &info = reader.info();
    const FrameCounts counts{info.frames, info.decoded_pixels, info.largest_frame_pixels};
    std::string problem = size_problem(info.width, info.height, choices, info.animation_format ? &counts : nullptr);
    if (!problem.empty())
        return failure(FailedSide::input, problem);
    problem = output_problem(info.width, info.height);
    if (!problem.empty())
        return failure(FailedSide::output, problem);

    const uint32_t width = info.width, height = info.height;
    const size_t stride = size_t{LUMNEX_BYTES_PER_PIXEL} * width;
    const bool animated = info.animated;
    reserve(width, height, info.with_alpha, animated);
    // Every image in the one colour type the header gives: the plain one (a still PNG's output
    // may choose a smaller one in prepare).
    const ImageCoding coding{plain_format(info.with_alpha), choices.compression};
    std::unique_ptr<ImageOutput> output = output_format.output(coding, choices.output_ending);
    BandCodec &codec = output->codec();
    std::vector<uint8_t> default_image;
    FrameTiming timing;
    if (info.has_default_image) {
        default_image.resize(stride * height);
        if (!reader.read_default_image(default_image.data(), stride))
            return failure(FailedSide::input, reader.error());
    } else if (!reader.next_image(timing)) {
        return failure(FailedSide::input, reader.error());
    }

    std::string open_error;
    ByteSink *sink = open_output(open_error);
    if (sink == nullptr)
        return failure(FailedSide::output, open_error);
    const BandSettings settings = band_settings(choices);
    const BandPlan whole_plan = plan_bands(width, height, choices.scale, threads, run.cpus, codec);
    if (!info.animation_format) {
        Failure prepared = output->prepare(RgbaView{reader.canvas().pixels(), stride, width, height}, settings,
                                           whole_plan, info.metadata);
        if (!prepared.ok())
            return failure(std::move(prepared));
    }
    if (!output->begin(*sink, choices.scale * width, choices.scale * height, info.metadata, animated ? info.frames : 0,
                       info.plays))
        return failure(FailedSide::output, output->error());

    BandWorkspace workspace; // for the bands made on this thread, image after image
    const ImageDataWriter write = [&output](const uint8_t *data, size_t data_size, std::string &error) {
        if (output->write(data, data_size))
            return true;
        error = output->error();
        return false;
    };
    // A still reports its rows as they are written; an animation its frames.
    const RowsProgress no_rows;
    const RowsProgress &on_rows = animated ? no_rows : run.on_rows;
    // frame_timing: the frame's, or null for an image outside the animation or a still's.
    auto encode = [&](const uint8_t *pixels, const Rect &rect, const FrameTiming *frame_timing) {
        if (!output->begin_image(magnified(rect, choices.scale), frame_timing))
            return failure_of(FailedSide::output, output->error());
        const RgbaView view{pixels, stride, width, height};
        const SourceRegion region{rect.y, rect.y + rect.height, rect.x, rect.x + rect.width};
        // The bands of a region depend on its size alone: the bytes do not depend on threads.
        const BandPlan plan = rect.height == height
                                  ? whole_plan
                                  : plan_bands(width, rect.height, choices.scale, threads, run.cpus, codec);
        Failure failed = encode_region(view, region, settings, codec, plan, write, on_rows, &workspace);
        if (failed.ok() && !output->end_image())
            return failure_of(FailedSide::output, output->error());
        return failed;
    };

    const Rect whole{0, 0, width, height};
    if (info.has_default_image) {
        Failure failed =
            output->keeps_image_outside_animation() ? encode(default_image.data(), whole, nullptr) : Failure{};
        if (!failed.ok())
            return failure(std::move(failed));
        default_image = std::vector<uint8_t>();
        if (!reader.next_image(timing))
            return failure(FailedSide::input, reader.error());
    }
    // The canvas as the frame before left it: what each output frame need only change.
    std::unique_ptr<Canvas> previous(info.frames > 1 ? new Canvas(width, height) : nullptr);
    for (uint32_t frame = 0; frame < info.frames; ++frame) {
        if (frame > 0 && !reader.next_image(timing))
            return failure(FailedSide::input, reader.error());
        const Canvas &canvas = reader.canvas();
        Rect rect = whole;
        if (frame > 0) {
            const Rect changed = changed_rectangle(*previous, canvas);
            // A frame that changes nothing still needs a rectangle: one block.
            rect = changed.empty()
                       ? Rect{0, 0, 1, 1}
                       : widen_for_magnifier(changed, width, height, choices.edge == LUMNEX_EDGE_WRAP,
                                             choices.cell_width, choices.cell_height, reach_of(choices.scale));
        }
        Failure failed = encode(canvas.pixels(), rect, animated ? &timing : nullptr);
        if (!failed.ok())
            return failure(std::move(failed));
        if (frame + 1 < info.frames)
            previous->assign(canvas);
        if (animated && run.on_frames)
            run.on_frames(frame + 1, info.frames);
    }
    if (!output->finish())
        return failure(FailedSide::output, output->error());

    MagnifyResult result;
    result.input_width = width;
    result.input_height = height;
    result.with_alpha = info.with_alpha;
    result.frames = animated ? info.frames : 0;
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

MagnifyResult magnify_file(ByteSource &input, const OutputOpener &open_output, const MagnifyChoices &choices,
                           const MagnifyRun &run)
{
    // The one place where running out of memory, anywhere in reading, magnifying or writing,
    // becomes the file's failure.
    try {
        InputFile file(input);
        const FileFormat *format = file.format();
        if (format == nullptr)
            return failure(FailedSide::input, "not a " + input_formats_text("or") + " file");
        std::unique_ptr<ImageReader> reader = format->reader(file);
        return magnify_images(*reader, open_output, choices, run);
    } catch (const std::bad_alloc &) {
        return failure(FailedSide::input, "out of memory");
    }
}

MagnifyResult magnify_memory(const uint8_t *data, size_t size, const MagnifyChoices &choices,
                             std::vector<uint8_t> &output, const MagnifyRun &run)
{
    output.clear();
    MemorySource source(data, size);
    VectorSink sink(output);
    return magnify_file(
        source, [&sink](std::string &) -> ByteSink * { return &sink; }, choices, run);
}

} // namespace lumnex_io
