#include "animation_magnify.h"

#include "apng_reader.h"
#include "band_pipeline.h"
#include "factor_rules.h"
#include "gif_reader.h"
#include "image_output.h"
#include "webp_reader.h"

#include <lumnex/lumnex.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lumnex_png {

namespace {

Rect magnified(const Rect &rect, uint32_t scale)
{
    return Rect{scale * rect.x, scale * rect.y, scale * rect.width, scale * rect.height};
}

// An image to be encoded whole by a FrameCrew's worker: a copy of the canvas it is cut from (the
// magnifier reads the neighbours), and the pieces the worker made of it, in order.
struct FrameJob {
    std::vector<uint8_t> canvas;
    Rect rect;
    bool has_timing = false;
    FrameTiming timing;
    std::vector<std::vector<uint8_t>> pieces;
    Failure failed;
    bool done = false;
};

// The small frames of an animation (those of a single band, which the band pipeline would make
// on one thread) encoded each whole on a worker of its own, several at once, while the calling
// thread reads the next frames and writes the finished ones in order. Each worker encodes with
// a codec of its own and the plan of one worker, so the pieces, and the file's bytes, are those
// of one thread. Memory: each job in flight holds a canvas and its frame's pieces, each worker
// its band and encoder (jobs_bytes).
class FrameCrew {
public:
    FrameCrew(const ImageOutput &output, unsigned workers, const RgbaView &canvas_shape, const BandSettings &settings,
              unsigned cpus)
        : width_(canvas_shape.width), height_(canvas_shape.height), stride_(canvas_shape.stride), settings_(settings),
          cpus_(cpus), most_in_flight_(2 * workers)
    {
        for (unsigned i = 0; i < workers; ++i)
            codecs_.push_back(output.make_codec());
        try {
            for (unsigned i = 0; i < workers; ++i)
                threads_.emplace_back([this, i] { work(*codecs_[i]); });
        } catch (const std::system_error &) {
            // Fewer workers: the jobs wait a little longer.
        }
    }
    ~FrameCrew()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        job_waiting_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
    }
    FrameCrew(const FrameCrew &) = delete;
    FrameCrew &operator=(const FrameCrew &) = delete;

    bool started() const { return !threads_.empty(); }
    bool full() const { return in_flight_.size() >= most_in_flight_; }
    bool empty() const { return in_flight_.empty(); }
    // Whether the oldest job in flight is an animation's frame (not the image outside it).
    bool oldest_is_frame() const { return in_flight_.front()->has_timing; }

    // What most_in_flight jobs and the workers hold, for a canvas of width x height whose
    // single-band frames the plan one (plan_bands with one thread) makes.
    static uint64_t jobs_bytes(unsigned workers, size_t canvas_bytes, const BandPlan &one)
    {
        return uint64_t{2} * workers * (canvas_bytes + one.band_bytes) + uint64_t{workers} * one.memory();
    }

    // Copies the canvas and hands the frame to a worker; not when full().
    void submit(const uint8_t *canvas, const Rect &rect, const FrameTiming *timing)
    {
        std::unique_ptr<FrameJob> job;
        if (!spare_.empty()) {
            job = std::move(spare_.back());
            spare_.pop_back();
        } else {
            job = std::make_unique<FrameJob>();
        }
        job->canvas.assign(canvas, canvas + stride_ * height_);
        job->rect = rect;
        job->has_timing = timing != nullptr;
        if (timing != nullptr)
            job->timing = *timing;
        job->pieces.clear();
        job->failed = Failure{};
        job->done = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            pending_.push_back(job.get());
        }
        in_flight_.push_back(std::move(job));
        job_waiting_.notify_one();
    }

    // Writes the oldest frame in flight through output once its worker is done.
    Failure write_oldest(ImageOutput &output, uint32_t scale)
    {
        FrameJob &job = *in_flight_.front();
        {
            std::unique_lock<std::mutex> guard(lock_);
            job_done_.wait(guard, [&] { return job.done; });
        }
        if (!job.failed.ok())
            return job.failed;
        const Rect out{scale * job.rect.x, scale * job.rect.y, scale * job.rect.width, scale * job.rect.height};
        if (!output.begin_image(out, job.has_timing ? &job.timing : nullptr))
            return failure_of(FailedSide::output, output.error());
        for (const std::vector<uint8_t> &piece : job.pieces)
            if (!output.write(piece.data(), piece.size()))
                return failure_of(FailedSide::output, output.error());
        if (!output.end_image())
            return failure_of(FailedSide::output, output.error());
        std::vector<std::vector<uint8_t>>().swap(job.pieces);
        spare_.push_back(std::move(in_flight_.front()));
        in_flight_.pop_front();
        return Failure{};
    }

private:
    void work(BandCodec &codec)
    {
        BandWorkspace workspace;
        for (;;) {
            FrameJob *job = nullptr;
            {
                std::unique_lock<std::mutex> guard(lock_);
                job_waiting_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
                if (stopping_)
                    return;
                job = pending_.front();
                pending_.pop_front();
            }
            try {
                const RgbaView view{job->canvas.data(), stride_, width_, height_};
                const SourceRegion region{job->rect.y, job->rect.y + job->rect.height, job->rect.x,
                                          job->rect.x + job->rect.width};
                const ImageDataWriter keep = [job](const uint8_t *data, size_t size, std::string &) {
                    job->pieces.emplace_back(data, data + size);
                    return true;
                };
                job->failed = encode_region(view, region, settings_, codec,
                                            plan_bands(width_, job->rect.height, settings_.scale, 1, cpus_, codec), keep,
                                            nullptr, &workspace);
            } catch (const std::bad_alloc &) {
                job->failed = failure_of(FailedSide::input, "out of memory");
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                job->done = true;
            }
            job_done_.notify_all();
        }
    }

    const uint32_t width_, height_;
    const size_t stride_;
    const BandSettings settings_;
    const unsigned cpus_;
    const size_t most_in_flight_;
    std::vector<std::unique_ptr<BandCodec>> codecs_;
    std::vector<std::thread> threads_;
    std::deque<std::unique_ptr<FrameJob>> in_flight_; // in frame order; the calling thread's
    std::vector<std::unique_ptr<FrameJob>> spare_;    // written, their buffers kept
    std::mutex lock_;
    std::condition_variable job_waiting_, job_done_;
    std::deque<FrameJob *> pending_; // not yet taken by a worker
    bool stopping_ = false;
};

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
        // With more than one thread, at the best level, frames of a single band go to a
        // FrameCrew of that many workers, whose jobs are reserved too: when the output gains by
        // it, and the canvas each job copies is no larger than a band of 1 MiB (a 512x512
        // canvas), so that the copies cost little beside the bands. At the other levels a small
        // frame's compression takes less than reading it: the crew would add memory and gain
        // nothing (bench/animation.sh).
        const auto crew_wanted = [&](const ImageOutput &output, uint32_t width, uint32_t height) {
            return choices.compression == Compression::best && output.make_codec() != nullptr &&
                   uint64_t{LUMNEX_BYTES_PER_PIXEL} * width * height <= uint64_t{1} << 20;
        };
        std::optional<MemoryBudget::Reservation> held;
        const auto reserve = [&](uint32_t width, uint32_t height, bool with_alpha, bool animated, uint64_t input_bytes) {
            if (run.memory == nullptr || held.has_value())
                return;
            const ImageCoding coding{plain_format(with_alpha), choices.compression};
            const std::unique_ptr<ImageOutput> output = make_image_output(choices.output_format, coding);
            BandCodec &codec = output->codec();
            const uint64_t fixed = 2 * input_bytes + 5 * uint64_t{LUMNEX_BYTES_PER_PIXEL} * width * height +
                                   output->memory(choices.scale * width, choices.scale * height, animated);
            const bool crew = animated && crew_wanted(*output, width, height);
            const BandPlan one = plan_bands(width, height, choices.scale, 1, run.cpus, codec);
            held.emplace(run.memory->reserve(
                [&](unsigned n) {
                    return fixed + plan_bands(width, height, choices.scale, n, run.cpus, codec).memory() +
                           (crew && n > 1 ? FrameCrew::jobs_bytes(n, uint64_t{LUMNEX_BYTES_PER_PIXEL} * width * height, one)
                                          : 0);
                },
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
        const unsigned crew_workers = !still && crew_wanted(*output, width, height)
                                          ? std::min(threads, run.cpus != 0 ? std::max(1u, run.cpus) : threads)
                                          : 1;
        std::optional<FrameCrew> crew;
        if (crew_workers > 1)
            crew.emplace(*output, crew_workers, RgbaView{nullptr, stride, width, height}, settings, run.cpus);
        uint32_t frames_written = 0;
        auto written_one = [&] {
            ++frames_written;
            if (run.on_frames)
                run.on_frames(frames_written, info.frames);
        };
        auto write_oldest = [&] {
            const bool frame = crew->oldest_is_frame();
            Failure failed = crew->write_oldest(*output, choices.scale);
            if (failed.ok() && frame)
                written_one();
            return failed;
        };
        // timing: the frame's, or null for an image outside the animation.
        auto encode = [&](const uint8_t *pixels, const Rect &rect, const FrameTiming *frame_timing) {
            const BandPlan plan = plan_bands(width, rect.height, choices.scale, threads, run.cpus, codec);
            if (crew && crew->started() && plan.bands == 1) {
                if (crew->full()) {
                    Failure failed = write_oldest();
                    if (!failed.ok())
                        return failed;
                }
                crew->submit(pixels, rect, frame_timing);
                return Failure{};
            }
            // The frames before this one are written first.
            while (crew && !crew->empty()) {
                Failure failed = write_oldest();
                if (!failed.ok())
                    return failed;
            }
            if (!output->begin_image(magnified(rect, choices.scale), frame_timing))
                return failure_of(FailedSide::output, output->error());
            const RgbaView view{pixels, stride, width, height};
            const SourceRegion region{rect.y, rect.y + rect.height, rect.x, rect.x + rect.width};
            // The bands of a region depend on its size alone: the bytes do not depend on threads.
            Failure failed = encode_region(view, region, settings, codec, plan, write, nullptr, &workspace);
            if (failed.ok() && !output->end_image())
                return failure_of(FailedSide::output, output->error());
            if (failed.ok() && frame_timing != nullptr && !still)
                written_one();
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
            if (still && run.on_frames)
                run.on_frames(frame + 1, info.frames);
        }
        while (crew && !crew->empty()) {
            Failure failed = write_oldest();
            if (!failed.ok())
                return failure(std::move(failed));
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
