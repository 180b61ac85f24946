#include "animation_magnify.h"

#include "apng_reader.h"
#include "apng_writer.h"
#include "band_pipeline.h"
#include "png_band_codec.h"
#include "gif_reader.h"
#include "png_encoder.h"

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

// How far, in source pixels, the magnifier reads beyond a pixel whose output it writes: one
// neighbour, and for the factors made by magnifying the 4x result again, a quarter pixel more.
uint32_t reach_of(uint32_t scale) { return scale > LUMNEX_SCALE ? 2 : 1; }

} // namespace

MagnifyPngResult magnify_animation(const uint8_t *bytes, size_t size, AnimationFormat format,
                                   const OutputOpener &open_output, const MagnifyChoices &choices,
                                   const MagnifyRun &run)
{
    try {
        std::unique_ptr<AnimationReader> reader;
        if (format == AnimationFormat::apng)
            reader = std::make_unique<ApngReader>(bytes, size);
        else
            reader = std::make_unique<GifReader>(bytes, size);
        if (!reader->read_structure())
            return failure(FailedSide::input, reader->error());
        const AnimationInfo &info = reader->info();
        std::string problem = size_problem(info.width, info.height, choices, info.frames, info.decoded_pixels);
        if (!problem.empty())
            return failure(FailedSide::input, problem);

        const uint32_t width = info.width, height = info.height;
        const size_t stride = size_t{LUMNEX_BYTES_PER_PIXEL} * width;
        const bool still = format == AnimationFormat::gif && info.frames == 1;
        const unsigned threads = static_cast<unsigned>(std::max(1, run.threads));
        PngBandCodec codec(info.with_alpha);
        // What this file will hold, reserved before any of it is allocated: the file, the
        // canvas, the frame before, a frame's pixels, a rectangle kept for dispose-previous and
        // the image outside the animation (each at most a canvas), and the bands in flight.
        std::optional<MemoryBudget::Reservation> held;
        if (run.memory != nullptr)
            held.emplace(
                run.memory->reserve(size + 5 * stride * height +
                                    plan_bands(width, height, choices.scale, threads, run.cpus, codec).memory()));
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
        PngEncoder encoder(*sink);
        ApngWriter writer(encoder);
        if (!writer.begin(choices.scale * width, choices.scale * height, info.with_alpha, info.metadata,
                          still ? 0 : info.frames, info.plays))
            return failure(FailedSide::output, writer.error());

        const BandSettings settings = band_settings(choices);
        BandWorkspace workspace; // for the bands made on this thread, frame after frame
        const ImageDataWriter write = [&writer](const uint8_t *data, size_t data_size, std::string &error) {
            if (writer.write_image_data(data, data_size))
                return true;
            error = writer.error();
            return false;
        };
        auto encode = [&](const uint8_t *pixels, const Rect &rect) {
            const RgbaView view{pixels, stride, width, height};
            const SourceRegion region{rect.y, rect.y + rect.height, rect.x, rect.x + rect.width};
            // The bands of a region depend on its size alone: the bytes do not depend on threads.
            Failure failed = encode_region(view, region, settings, codec,
                                           plan_bands(width, rect.height, choices.scale, threads, run.cpus, codec),
                                           write, nullptr, &workspace);
            writer.end_image();
            return failed;
        };

        const Rect whole{0, 0, width, height};
        if (info.has_default_image) {
            Failure failed = encode(default_image.data(), whole);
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
            if (!still && !writer.begin_frame(magnified(rect, choices.scale), timing))
                return failure(FailedSide::output, writer.error());
            Failure failed = encode(canvas.pixels(), rect);
            if (!failed.ok())
                return failure(std::move(failed));
            if (frame + 1 < info.frames)
                previous->assign(canvas);
            if (run.on_frames)
                run.on_frames(frame + 1, info.frames);
        }
        if (!writer.finish())
            return failure(FailedSide::output, writer.error());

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
