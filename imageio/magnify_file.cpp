#include "magnify_file.h"

#include "band_pipeline.h"
#include "factor_rules.h"
#include "file_formats.h"
#include "image_output.h"
#include "image_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lumnex_io {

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
        Failure failed = output.begin_image(out, job.has_timing ? &job.timing : nullptr);
        for (size_t piece = 0; failed.ok() && piece < job.pieces.size(); ++piece)
            failed = output.write(job.pieces[piece].data(), job.pieces[piece].size());
        if (failed.ok())
            failed = output.end_image();
        if (!failed.ok())
            return failed;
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
                const ImageDataWriter keep = [job](const uint8_t *data, size_t size) {
                    job->pieces.emplace_back(data, data + size);
                    return Failure{};
                };
                job->failed = encode_region(view, region, settings_, codec,
                                            plan_bands(width_, job->rect.height, settings_.scale, 1, cpus_, codec),
                                            keep, nullptr, &workspace);
            } catch (const std::bad_alloc &) {
                job->failed = out_of_memory();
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

// The one pipeline of every file, still or animated: reserve, read the first image, open the
// output, prepare and begin it, magnify each image into it, finish. The reader's next_image (or,
// for a still read in rows, start_rows and read_rows) is the one place the input is decoded.
MagnifyResult magnify_images(ImageReader &reader, const OutputOpener &open_output, const MagnifyChoices &choices,
                             const MagnifyRun &run)
{
    // What this file will hold, reserved before any of it is allocated: what the reader holds,
    // what the output holds and the bands in flight; with a budget, the budget says how many of
    // the threads the bands get. A reader that holds the file's bytes (WebP) has them reserved
    // from its head, before they are read, the output's colour type and animation not yet known:
    // the larger of each. With more than one thread, at the best level, an animation's frames of
    // a single band go to a FrameCrew of that many workers, whose jobs are reserved too: when the
    // output gains by it, and the canvas each job copies is no larger than a band of 1 MiB (a
    // 512x512 canvas), so that the copies cost little beside the bands. At the other levels a
    // small frame's compression takes less than reading it: the crew would add memory and gain
    // nothing (bench/animation.sh).
    unsigned threads = static_cast<unsigned>(std::max(1, run.threads));
    std::optional<MemoryBudget::Reservation> held;
    const FileFormat &output_format = file_format(choices.output_format);
    const auto crew_wanted = [&](const ImageOutput &output, uint32_t width, uint32_t height) {
        return choices.compression == Compression::best && output.make_codec() != nullptr &&
               uint64_t{LUMNEX_BYTES_PER_PIXEL} * width * height <= uint64_t{1} << 20;
    };
    const auto reserve = [&](uint32_t width, uint32_t height, bool with_alpha, bool animated) {
        if (run.memory == nullptr || held.has_value())
            return;
        const ImageCoding coding{plain_format(with_alpha), choices.compression, animated};
        const std::unique_ptr<ImageOutput> output = output_format.output(coding, choices.output_ending);
        BandCodec &codec = output->codec();
        const uint64_t fixed =
            reader.memory() + output->memory(choices.scale * width, choices.scale * height, animated);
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
    // Whether the output can hold an image this large, before any of it is decoded.
    const auto check_output_size = [&](uint32_t width, uint32_t height) {
        const ImageCoding coding{plain_format(true), choices.compression};
        return output_format.output(coding, choices.output_ending)
            ->check_size(choices.scale * width, choices.scale * height);
    };

    Failure read = reader.read_head();
    if (!read.ok())
        return failure(std::move(read));
    {
        const uint32_t width = reader.info().width, height = reader.info().height;
        const uint64_t canvas = uint64_t{width} * height;
        const FrameCounts one_frame{1, canvas, canvas};
        // A head that a later check refuses reserves nothing: that check comes first.
        if (canvas != 0 && check_size(width, height, choices, &one_frame).ok() && check_output_size(width, height).ok())
            reserve(width, height, true, true);
    }
    read = reader.read_structure();
    if (!read.ok())
        return failure(std::move(read));
    const ImageInfo &info = reader.info();
    const FrameCounts counts{info.frames, info.decoded_pixels, info.largest_frame_pixels};
    Failure refused = check_size(info.width, info.height, choices, info.animation_format ? &counts : nullptr);
    if (refused.ok())
        refused = check_output_size(info.width, info.height);
    if (!refused.ok())
        return failure(std::move(refused));

    const uint32_t width = info.width, height = info.height;
    const size_t stride = size_t{LUMNEX_BYTES_PER_PIXEL} * width;
    const bool animated = info.animated;
    reserve(width, height, info.with_alpha, animated);
    // Every image in the one colour type the header gives: the plain one (a still PNG's output
    // may choose a smaller one in prepare).
    const ImageCoding coding{plain_format(info.with_alpha), choices.compression, animated};
    std::unique_ptr<ImageOutput> output = output_format.output(coding, choices.output_ending);
    BandCodec &codec = output->codec();
    const BandSettings settings = band_settings(choices);
    const BandPlan whole_plan = plan_bands(width, height, choices.scale, threads, run.cpus, codec);
    std::vector<uint8_t> default_image;
    FrameTiming timing;
    // A still read a few rows at a time has its bands made on the workers as the rows come, and
    // written once the output has begun, with the metadata that may follow the image data:
    // the decoding on this thread and the bands on the others overlap. Not when prepare must
    // see the whole image first, nor with one worker, which has nothing to overlap with.
    std::optional<BandsAsDecoded> early_bands;
    if (info.has_default_image) {
        default_image.resize(stride * height);
        read = reader.read_default_image(default_image.data(), stride);
    } else if (!info.animation_format && reader.reads_rows() && !output->prepares_from_image() &&
               whole_plan.workers > 1) {
        read = reader.start_rows();
        if (read.ok())
            early_bands.emplace(RgbaView{reader.canvas().pixels(), stride, width, height}, settings, codec,
                                whole_plan);
        // Up to the rows the next band reads, so that each step lets one more band be made.
        const uint32_t reach = reach_of(choices.scale);
        for (uint64_t end = uint64_t{whole_plan.band_rows} + reach; read.ok(); end += whole_plan.band_rows) {
            const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(end, height));
            read = reader.read_rows(rows);
            if (!read.ok())
                break;
            early_bands->rows_decoded(rows);
            if (rows == height)
                break;
        }
    } else {
        read = reader.next_image(timing);
    }
    if (!read.ok())
        return failure(std::move(read));

    std::string open_error;
    ByteSink *sink = open_output(open_error);
    if (sink == nullptr)
        return failure(FailureCode::output, open_error);
    if (!info.animation_format) {
        Failure prepared = output->prepare(RgbaView{reader.canvas().pixels(), stride, width, height}, settings,
                                           whole_plan, info.metadata);
        if (!prepared.ok())
            return failure(std::move(prepared));
    }
    Failure begun = output->begin(*sink, choices.scale * width, choices.scale * height, info.metadata,
                                  animated ? info.frames : 0, info.plays);
    if (!begun.ok())
        return failure(std::move(begun));

    BandWorkspace workspace; // for the bands made on this thread, image after image
    const ImageDataWriter write = [&output](const uint8_t *data, size_t data_size) {
        return output->write(data, data_size);
    };
    // A still reports its rows as they are written; an animation its frames.
    const RowsProgress no_rows;
    const RowsProgress &on_rows = animated ? no_rows : run.on_rows;
    const unsigned crew_workers = animated && crew_wanted(*output, width, height)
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
    // frame_timing: the frame's, or null for an image outside the animation or a still's.
    auto encode = [&](const uint8_t *pixels, const Rect &rect, const FrameTiming *frame_timing) {
        // The bands of a region depend on its size alone: the bytes do not depend on threads.
        const BandPlan plan = rect.height == height
                                  ? whole_plan
                                  : plan_bands(width, rect.height, choices.scale, threads, run.cpus, codec);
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
        Failure begun_image = output->begin_image(magnified(rect, choices.scale), frame_timing);
        if (!begun_image.ok())
            return begun_image;
        const RgbaView view{pixels, stride, width, height};
        const SourceRegion region{rect.y, rect.y + rect.height, rect.x, rect.x + rect.width};
        Failure failed = early_bands ? early_bands->write(write, on_rows)
                                     : encode_region(view, region, settings, codec, plan, write, on_rows, &workspace);
        if (failed.ok())
            failed = output->end_image();
        if (failed.ok() && frame_timing != nullptr && animated)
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
        read = reader.next_image(timing);
        if (!read.ok())
            return failure(std::move(read));
    }
    // The canvas as the frame before left it: what each output frame need only change.
    std::unique_ptr<Canvas> previous(info.frames > 1 ? new Canvas(width, height) : nullptr);
    for (uint32_t frame = 0; frame < info.frames; ++frame) {
        if (frame > 0) {
            read = reader.next_image(timing);
            if (!read.ok())
                return failure(std::move(read));
        }
        const Canvas &canvas = reader.canvas();
        Rect rect = whole, changed = whole;
        if (frame > 0) {
            changed = changed_rectangle(*previous, canvas);
            // A frame that changes nothing still needs a rectangle: one block.
            rect = changed.empty()
                       ? Rect{0, 0, 1, 1}
                       : widen_for_magnifier(changed, width, height, choices.edge == LUMNEX_EDGE_WRAP,
                                             choices.cell_width, choices.cell_height, reach_of(choices.scale));
        }
        Failure failed = encode(canvas.pixels(), rect, animated ? &timing : nullptr);
        if (!failed.ok())
            return failure(std::move(failed));
        // The two canvases differ only where the frame changed: a copy of the whole canvas took
        // a tenth of a small-sprite animation's time.
        if (frame + 1 < info.frames && !changed.empty())
            previous->copy(changed, canvas.row(changed.y) + size_t{4} * changed.x, canvas.stride());
    }
    while (crew && !crew->empty()) {
        Failure failed = write_oldest();
        if (!failed.ok())
            return failure(std::move(failed));
    }
    Failure finished = output->finish();
    if (!finished.ok())
        return failure(std::move(finished));

    MagnifyResult result;
    result.input_width = width;
    result.input_height = height;
    result.with_alpha = info.with_alpha;
    result.frames = animated ? info.frames : 0;
    return result;
}

} // namespace

Failure check_size(uint32_t image_width, uint32_t image_height, const MagnifyChoices &options,
                   const FrameCounts *animation)
{
    const uint64_t width = image_width, height = image_height; // each below 2^31
    const uint64_t scale = options.scale, area = scale * scale;
    if (width == 0 || height == 0)
        return failure_of(FailureCode::input, "image has no pixels");
    const bool larger_frame = animation != nullptr && animation->largest_frame_pixels > width * height;
    if (larger_frame && animation->largest_frame_pixels > options.max_output_pixels / area) {
        // A GIF frame larger than the canvas: decoded row by row, but each of its pixels read.
        const uint64_t pixels = animation->largest_frame_pixels; // below 2^32
        return failure_of(FailureCode::input,
                          "output would have a frame of " + std::to_string(area * pixels) +
                              " pixels (frames larger than the canvas count at their own size; the canvas is " +
                              size_text(width, height) + "), more than the limit of " +
                              std::to_string(options.max_output_pixels) + " (--max-pixels)");
    }
    if (animation != nullptr && animation->decoded_pixels > options.max_total_output_pixels / area) {
        // decoded_pixels saturates at UINT64_MAX; area * decoded > limit, without the product.
        const uint64_t decoded = animation->decoded_pixels;
        const bool fits = decoded <= UINT64_MAX / area;
        return failure_of(FailureCode::input,
                          "output would be " + std::to_string(animation->frames) + " frames of " +
                              size_text(scale * width, scale * height) +
                              (fits ? ", " + std::to_string(area * decoded) + " pixels in all" : std::string()) +
                              (larger_frame ? " (frames larger than the canvas count at their own size)" : "") +
                              ", more than the limit of " + std::to_string(options.max_total_output_pixels) +
                              " (--max-total-pixels)");
    }
    if (area * width > options.max_output_pixels / height) {
        // area*width*height may not fit 64 bits; comparing this way needs no product.
        bool fits = width <= UINT64_MAX / area / height;
        return failure_of(FailureCode::input,
                          std::string(animation != nullptr ? "output frames" : "output") + " would be " +
                              size_text(scale * width, scale * height) +
                              (fits ? " = " + std::to_string(area * width * height) : std::string()) + " pixels" +
                              (animation != nullptr ? " each" : "") + ", more than the limit of " +
                              std::to_string(options.max_output_pixels) + " (--max-pixels)");
    }
    if (scale * width > INT32_MAX || scale * height > INT32_MAX)
        return failure_of(FailureCode::input, "image of " + size_text(width, height) + " is too large to magnify");
    // A band is at least one source row, whose output rows and their compressed copy are held
    // at once: up to 128 bytes a source pixel of width at 4x. Past the widest input that alone
    // passes 512 MiB.
    if (width > widest_input(options.scale))
        return failure_of(
            FailureCode::input,
            "image is " + std::to_string(width) + " pixels wide, more than the " +
                std::to_string(widest_input(options.scale)) + " that can be magnified a row at a time" +
                (widest_input(options.scale) < widest_input(LUMNEX_SCALE) ? " at " + std::to_string(scale) + "x" : ""));
    const BandSettings settings = band_settings(options);
    Failure refused = check_band_settings(image_width, image_height, settings);
    if (!refused.ok())
        refused.message += " (" + size_text(width, height) + " pixels in " +
                           size_text(options.cell_width, options.cell_height) + " cells)";
    return refused;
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
            return failure(FailureCode::input, "not a " + input_formats_text("or") + " file");
        std::unique_ptr<ImageReader> reader = format->reader(file);
        return magnify_images(*reader, open_output, choices, run);
    } catch (const std::bad_alloc &) {
        return failure(out_of_memory());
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
