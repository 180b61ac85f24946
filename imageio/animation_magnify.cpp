#include "animation_magnify.h"

#include "apng_reader.h"
#include "band_pipeline.h"
#include "factor_rules.h"
#include "gif_reader.h"
#include "image_output.h"
#include "webp_reader.h"

#include <lumnex/lumnex.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace lumnex_png {

namespace {

Rect magnified(const Rect &rect, uint32_t scale)
{
    return Rect{scale * rect.x, scale * rect.y, scale * rect.width, scale * rect.height};
}

} // namespace

MagnifyPngResult magnify_animation(RandomAccessInput &input, AnimationFormat format, const OutputOpener &open_output,
                                   const MagnifyChoices &choices, const MagnifyRun &run)
{
    try {
        unsigned threads = static_cast<unsigned>(std::max(1, run.threads));
        // What this file will hold, reserved before any of it is allocated: the canvas, the
        // frame before, a frame's pixels, a rectangle kept for dispose-previous and the image
        // outside the animation (each at most a canvas; a WebP's reader holds the canvas after
        // disposal in place of the frame and the rectangle), a WebP input's bytes and its
        // reader's list of frames (no larger than the bytes: input_bytes counts both), what the
        // output holds and the bands in flight. Other inputs are read where they lie, a window
        // at a time. A WebP's bytes are reserved before they are read, from its head, with the
        // output's colour type and animation not yet known: the larger of each.
        std::optional<MemoryBudget::Reservation> held;
        const auto reserve = [&](uint32_t width, uint32_t height, bool with_alpha, bool animated, uint64_t input_bytes) {
            if (run.memory == nullptr || held.has_value())
                return;
            const ImageCoding coding{plain_format(with_alpha), choices.compression};
            const std::unique_ptr<ImageOutput> output = make_image_output(choices.output_format, coding);
            BandCodec &codec = output->codec();
            const uint64_t fixed = 2 * input_bytes + 5 * uint64_t{LUMNEX_BYTES_PER_PIXEL} * width * height +
                                   output->memory(choices.scale * width, choices.scale * height, animated);
            held.emplace(run.memory->reserve(
                [&](unsigned n) { return fixed + plan_bands(width, height, choices.scale, n, run.cpus, codec).memory(); },
                threads));
            threads = held->threads();
        };
        // Why the output cannot hold a canvas this large, before any of it is decoded.
        const auto output_problem = [&](uint32_t width, uint32_t height) {
            const ImageCoding coding{plain_format(true), choices.compression};
            return make_image_output(choices.output_format, coding)->size_problem(choices.scale * width,
                                                                                 choices.scale * height);
        };

        std::vector<uint8_t> whole_file; // a WebP's
        std::unique_ptr<AnimationReader> reader;
        if (format == AnimationFormat::apng)
            reader = std::make_unique<ApngReader>(input);
        else if (format == AnimationFormat::webp) {
            // libwebp's demuxer reads the whole file from memory.
            WebpHead head;
            std::string error;
            if (!read_webp_head(input, head, error))
                return failure(FailedSide::input, error);
            const uint64_t canvas = uint64_t{head.width} * head.height;
            const FrameCounts one_frame{1, canvas, canvas};
            // A head that a later check refuses reserves nothing: that check comes first.
            if (canvas != 0 && size_problem(head.width, head.height, choices, &one_frame).empty() &&
                output_problem(head.width, head.height).empty())
                reserve(head.width, head.height, true, true, head.file_size);
            if (!read_webp_bytes(input, head, whole_file, error))
                return failure(FailedSide::input, error);
            reader = std::make_unique<WebpReader>(whole_file.data(), whole_file.size());
        }
        else
            reader = std::make_unique<GifReader>(input);
        if (!reader->read_structure())
            return failure(FailedSide::input, reader->error());
        const AnimationInfo &info = reader->info();
        const FrameCounts counts{info.frames, info.decoded_pixels, info.largest_frame_pixels};
        std::string problem = size_problem(info.width, info.height, choices, &counts);
        if (!problem.empty())
            return failure(FailedSide::input, problem);
        problem = output_problem(info.width, info.height);
        if (!problem.empty())
            return failure(FailedSide::output, problem);

        const uint32_t width = info.width, height = info.height;
        const size_t stride = size_t{LUMNEX_BYTES_PER_PIXEL} * width;
        const bool still = format != AnimationFormat::apng && info.frames == 1;
        reserve(width, height, info.with_alpha, !still, whole_file.size());
        // Every frame in the one colour type the header gives: the plain one.
        const ImageCoding coding{plain_format(info.with_alpha), choices.compression};
        std::unique_ptr<ImageOutput> output = make_image_output(choices.output_format, coding);
        BandCodec &codec = output->codec();
        std::vector<uint8_t> default_image;
        FrameTiming timing;
        if (info.has_default_image) {
            default_image.resize(stride * height);
            if (!reader->read_default_image(default_image.data(), stride))
                return failure(FailedSide::input, reader->error());
        } else if (!reader->next_frame(timing)) {
            return failure(FailedSide::input, reader->error());
        }

        std::string open_error;
        ByteSink *sink = open_output(open_error);
        if (sink == nullptr)
            return failure(FailedSide::output, open_error);
        if (!output->begin(*sink, choices.scale * width, choices.scale * height, info.metadata, still ? 0 : info.frames, info.plays))
            return failure(FailedSide::output, output->error());

        const BandSettings settings = band_settings(choices);
        BandWorkspace workspace; // for the bands made on this thread, frame after frame
        const ImageDataWriter write = [&output](const uint8_t *data, size_t data_size, std::string &error) {
            if (output->write(data, data_size))
                return true;
            error = output->error();
            return false;
        };
        // timing: the frame's, or null for an image outside the animation.
        auto encode = [&](const uint8_t *pixels, const Rect &rect, const FrameTiming *frame_timing) {
            if (!output->begin_image(magnified(rect, choices.scale), frame_timing))
                return failure_of(FailedSide::output, output->error());
            const RgbaView view{pixels, stride, width, height};
            const SourceRegion region{rect.y, rect.y + rect.height, rect.x, rect.x + rect.width};
            // The bands of a region depend on its size alone: the bytes do not depend on threads.
            Failure failed =
                encode_region(view, region, settings, codec, plan_bands(width, rect.height, choices.scale, threads, run.cpus, codec),
                              write, nullptr, &workspace);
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
            if (!reader->next_frame(timing))
                return failure(FailedSide::input, reader->error());
        }
        // The canvas as the frame before left it: what each output frame need only change.
        std::unique_ptr<Canvas> previous(info.frames > 1 ? new Canvas(width, height) : nullptr);
        for (uint32_t frame = 0; frame < info.frames; ++frame) {
            if (frame > 0 && !reader->next_frame(timing))
                return failure(FailedSide::input, reader->error());
            const Canvas &canvas = reader->canvas();
            Rect rect = whole;
            if (frame > 0) {
                const Rect changed = changed_rectangle(*previous, canvas);
                // A frame that changes nothing still needs a rectangle: one block.
                rect = changed.empty()
                           ? Rect{0, 0, 1, 1}
                           : widen_for_magnifier(changed, width, height, choices.edge == LUMNEX_EDGE_WRAP,
                                                 choices.cell_width, choices.cell_height, reach_of(choices.scale));
            }
            Failure failed = encode(canvas.pixels(), rect, still ? nullptr : &timing);
            if (!failed.ok())
                return failure(std::move(failed));
            if (frame + 1 < info.frames)
                previous->assign(canvas);
            if (run.on_frames)
                run.on_frames(frame + 1, info.frames);
        }
        if (!output->finish())
            return failure(FailedSide::output, output->error());

        MagnifyPngResult result;
        result.input_width = width;
        result.input_height = height;
        result.with_alpha = info.with_alpha;
        result.frames = still ? 0 : info.frames;
        return result;
    } catch (const std::bad_alloc &) {
        return failure(FailedSide::input, "out of memory");
    }
}

} // namespace lumnex_png
