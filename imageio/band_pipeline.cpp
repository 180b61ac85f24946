#include "band_pipeline.h"

#include "factor_rules.h"

#include <lumnex/lumnex.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace lumnex_io {

namespace {

// Bands in flight (being made or waiting to be written), per worker. The writer takes them in
// order, so a worker that the system pauses holds the others back once the window is full;
// on a shared machine that happens often. Two a worker stalled the workers; from four on the
// time was flat while the memory grew (docs/performance.md, slots_per_worker). A waiting band
// holds only its compressed bytes.
constexpr unsigned slots_per_worker = 8;

// Whether factor is made by magnifying a result of the method again (16x; 8x, averaged from
// 16x), not only from the source (4x; 2x and 3x, averaged from 4x).
constexpr bool magnifies_a_result(uint32_t factor)
{
    const factor_rules::Entry &made = factor_rules::entry_of(factor);
    if (made.from == 1)
        return false;
    return made.how == factor_rules::Making::magnified || magnifies_a_result(made.from);
}

// What each of lumnex_magnify's threads takes for its working rows beside the band, for the
// factors made by magnifying a result again: measured at 1.6 MiB a thread at 8x for bands of
// 1 MiB, and too little to see at 2x (docs/performance.md).
uint64_t magnifier_scratch(uint32_t scale, uint64_t band_bytes)
{
    return magnifies_a_result(scale) ? std::max<uint64_t>(2 * band_bytes, uint64_t{2} << 20) : 0;
}

struct Slot {
    EncodedBand piece;
    bool ready = false; // compressed, not yet written
    uint64_t held = 0;  // what piece holds while ready
};

class Pipeline {
public:
    // rows_decoded: the image's rows from the first that may be read now, the others to come
    // through rows_decoded(). While some are to come, every band has a slot, so that the
    // workers go on while nothing is written; what the pieces hold stays within the plan.
    Pipeline(const RgbaView &image, const SourceRegion &region, const BandSettings &settings, BandCodec &codec,
             const BandPlan &plan, uint32_t rows_decoded)
        : image_(image), region_(region), settings_(settings), codec_(codec), plan_(plan),
          reach_(reach_of(settings.scale)),
          slots_(rows_decoded < image.height ? std::max(plan.slots, plan.bands) : plan.slots),
          rows_decoded_(rows_decoded)
    {
        bands_decoded_ = bands_decoded();
    }

    // With workers on other threads: each runs work(), and the calling thread write(), until
    // every band is done or something failed.
    void work();
    bool write(const ImageDataWriter &write, const std::function<void(uint32_t, uint32_t)> &on_rows);
    // With one worker: each band made and written in turn on the calling thread.
    bool run_alone(BandWorkspace &workspace, const ImageDataWriter &write,
                   const std::function<void(uint32_t, uint32_t)> &on_rows);
    void rows_decoded(uint32_t rows);

    void fail(Failure failed);
    const Failure &failure() const { return failure_; }

private:
    bool take_band(uint32_t &band);
    bool make(uint32_t band, BandWorkspace &workspace, EncodedBand &piece);
    bool put(uint32_t band, EncodedBand &piece, const ImageDataWriter &write,
             const std::function<void(uint32_t, uint32_t)> &on_rows);
    uint32_t first_row(uint32_t band) const { return region_.first_row + band * plan_.band_rows; }
    uint32_t end_row(uint32_t band) const { return std::min(region_.end_row, first_row(band) + plan_.band_rows); }
    // The image's rows the band's magnification reads: its own and the neighbours below them,
    // or, when the edges wrap, the last rows too.
    uint32_t rows_read(uint32_t band) const
    {
        if (settings_.edge == LUMNEX_EDGE_WRAP)
            return image_.height;
        return static_cast<uint32_t>(std::min<uint64_t>(image_.height, uint64_t{end_row(band)} + reach_));
    }
    // The bands whose rows are all decoded.
    uint32_t bands_decoded() const
    {
        uint32_t band = bands_decoded_;
        while (band < plan_.bands && rows_read(band) <= rows_decoded_)
            ++band;
        return band;
    }

    const RgbaView image_;
    const SourceRegion region_;
    const BandSettings settings_;
    BandCodec &codec_; // join is called on the writing thread only
    const BandPlan plan_;
    const uint32_t reach_;

    std::mutex lock_;
    std::condition_variable band_ready_; // the writer waits on it
    std::condition_variable room_;       // the workers wait on it
    std::vector<Slot> slots_;            // band k goes to slot k % size
    uint32_t next_band_ = 0;
    uint32_t written_ = 0;
    uint64_t waiting_held_ = 0; // what the pieces made and not yet written hold
    uint32_t rows_decoded_;     // of the image, from its first row
    uint32_t bands_decoded_ = 0;
    bool failed_ = false;
    Failure failure_;
};

void Pipeline::fail(Failure failed)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (failed_)
            return;
        failed_ = true;
        failure_ = std::move(failed);
    }
    room_.notify_all();
    band_ready_.notify_all();
}

bool Pipeline::take_band(uint32_t &band)
{
    std::unique_lock<std::mutex> guard(lock_);
    // The band the writer waits for is always taken; the others while the waiting pieces leave
    // room, so that poorly compressed bands make the workers wait instead of the memory grow.
    room_.wait(guard, [this] {
        return failed_ || next_band_ >= plan_.bands ||
               (next_band_ < written_ + slots_.size() && next_band_ < bands_decoded_ &&
                (next_band_ == written_ || waiting_held_ < plan_.waiting_bytes));
    });
    if (failed_ || next_band_ >= plan_.bands)
        return false;
    band = next_band_++;
    // Workers waiting for room would otherwise wait for good: the writer wakes one at a time.
    if (next_band_ == plan_.bands)
        room_.notify_all();
    return true;
}

void Pipeline::rows_decoded(uint32_t rows)
{
    uint32_t more = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        rows_decoded_ = rows;
        const uint32_t before = bands_decoded_;
        bands_decoded_ = bands_decoded();
        more = bands_decoded_ - before;
    }
    // A worker for each band that can now be made.
    if (more >= plan_.workers || rows == image_.height)
        room_.notify_all();
    else
        for (; more > 0; --more)
            room_.notify_one();
}

bool Pipeline::make(uint32_t band, BandWorkspace &workspace, EncodedBand &piece)
{
    if (workspace.encoder == nullptr)
        workspace.encoder = codec_.make_encoder();
    const size_t scale = settings_.scale;
    const size_t stride = size_t{LUMNEX_BYTES_PER_PIXEL} * scale * image_.width;
    const size_t rows_size = scale * plan_.band_rows * stride;
    if (workspace.rows_size < rows_size) {
        workspace.rows.reset();
        workspace.rows.reset(new uint8_t[rows_size]);
        workspace.rows_size = rows_size;
    }
    const uint32_t first = first_row(band), end = end_row(band);
    Failure magnified = magnify_band(image_, settings_, plan_.library_threads, first, end, workspace.rows.get(), stride,
                                     workspace.rows_size);
    if (!magnified.ok()) {
        fail(std::move(magnified));
        return false;
    }
    // The band's rows are whole; the region's columns are encoded.
    if (!workspace.encoder->encode(workspace.rows.get() + LUMNEX_BYTES_PER_PIXEL * scale * region_.first_column, stride,
                                   static_cast<uint32_t>(scale * (end - first)),
                                   static_cast<uint32_t>(scale * (region_.end_column - region_.first_column)),
                                   band == 0, band + 1 == plan_.bands, piece)) {
        fail(out_of_memory());
        return false;
    }
    return true;
}

bool Pipeline::put(uint32_t band, EncodedBand &piece, const ImageDataWriter &write,
                   const std::function<void(uint32_t, uint32_t)> &on_rows)
{
    codec_.join(band, plan_.bands, piece);
    Failure written = write(piece.bytes.data(), piece.bytes.size());
    if (!written.ok()) {
        fail(std::move(written));
        return false;
    }
    if (on_rows)
        on_rows(settings_.scale * end_row(band), settings_.scale * region_.end_row);
    return true;
}

void Pipeline::work()
{
    // A worker's thread: a failed allocation is handed to the writer as the band's failure.
    try {
        BandWorkspace workspace;
        for (uint32_t band; take_band(band);) {
            Slot &slot = slots_[band % slots_.size()];
            if (!make(band, workspace, slot.piece))
                return;
            {
                std::lock_guard<std::mutex> guard(lock_);
                slot.ready = true;
                slot.held = slot.piece.bytes.capacity();
                waiting_held_ += slot.held;
            }
            band_ready_.notify_one();
        }
    } catch (const std::bad_alloc &) {
        fail(out_of_memory());
    }
}

bool Pipeline::write(const ImageDataWriter &write, const std::function<void(uint32_t, uint32_t)> &on_rows)
{
    for (uint32_t band = 0; band < plan_.bands; ++band) {
        Slot &slot = slots_[band % slots_.size()];
        {
            std::unique_lock<std::mutex> guard(lock_);
            band_ready_.wait(guard, [&] { return failed_ || slot.ready; });
            if (failed_)
                return false;
        }
        if (!put(band, slot.piece, write, on_rows))
            return false;
        // Given back, before a worker may take the slot again: the next band's encoder makes
        // its piece afresh, at the size that band needs.
        std::vector<uint8_t>().swap(slot.piece.bytes);
        {
            std::lock_guard<std::mutex> guard(lock_);
            slot.ready = false;
            ++written_;
            waiting_held_ -= slot.held;
        }
        // One slot freed: one worker can go on. Waking them all after every band of a fast
        // engine kept the writer's core busy switching between them (docs/performance.md).
        room_.notify_one();
    }
    return true;
}

bool Pipeline::run_alone(BandWorkspace &workspace, const ImageDataWriter &write,
                         const std::function<void(uint32_t, uint32_t)> &on_rows)
{
    for (uint32_t band = 0; band < plan_.bands; ++band)
        if (!make(band, workspace, slots_[0].piece) || !put(band, slots_[0].piece, write, on_rows))
            return false;
    return true;
}

// Joins the workers however the writer leaves, stopping them first when it did not finish.
class Workers {
public:
    explicit Workers(Pipeline &pipeline) : pipeline_(pipeline) {}
    ~Workers()
    {
        if (!finished_)
            pipeline_.fail(failure_of(FailureCode::output, "stopped"));
        for (std::thread &thread : threads_)
            thread.join();
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // Returns the number started, which may fall short of count when the system refuses.
    size_t start(unsigned count)
    {
        try {
            while (threads_.size() < count)
                threads_.emplace_back([this] { pipeline_.work(); });
        } catch (const std::system_error &) {
        }
        return threads_.size();
    }
    void finished() { finished_ = true; }

private:
    Pipeline &pipeline_;
    std::vector<std::thread> threads_;
    bool finished_ = false;
};

} // namespace

BandPlan plan_bands(uint32_t width, uint32_t height, uint32_t scale, unsigned threads, unsigned cpus,
                    const BandCodec &codec)
{
    BandPlan plan;
    // The scale RGBA output rows of one source row.
    const uint64_t row_bytes = uint64_t{LUMNEX_BYTES_PER_PIXEL} * scale * scale * width;
    plan.band_rows = static_cast<uint32_t>(std::clamp<uint64_t>(codec.band_bytes(row_bytes * height) / row_bytes, 1, height));
    plan.bands = (height + plan.band_rows - 1) / plan.band_rows;
    plan.band_bytes = row_bytes * plan.band_rows;
    plan.piece_bytes = codec.held_while_waiting(plan.band_bytes);
    plan.encoder_bytes = codec.held_by_encoder(plan.band_bytes);
    const uint64_t scratch = magnifier_scratch(scale, plan.band_bytes);
    // More workers than CPUs would only add magnified bands to memory (-j 4096 asks for as
    // many threads for a single file). Each worker holds its band, encoder and piece, and
    // leaves as much again to the pieces waiting to be written: at 8:1, as a magnified sheet
    // compresses, that is slots_per_worker of them.
    const uint64_t per_worker = plan.band_bytes + plan.encoder_bytes + 2 * plan.piece_bytes + scratch;
    const uint64_t most_workers =
        std::min<uint64_t>({plan.bands, cpus != 0 ? cpus : threads, std::max<uint64_t>(1, band_memory_budget / per_worker)});
    plan.workers = static_cast<unsigned>(std::clamp<uint64_t>(threads, 1, most_workers));
    plan.slots = static_cast<unsigned>(
        std::clamp<uint64_t>(uint64_t{slots_per_worker} * plan.workers, plan.workers, std::max(plan.bands, plan.workers)));
    // One worker makes and writes each band in turn: nothing waits.
    plan.waiting_bytes = plan.workers == 1 ? 0 : uint64_t{plan.workers} * plan.piece_bytes;
    // Threads the bands cannot use go to the magnifier inside each band.
    plan.library_threads = static_cast<int>(std::max(1u, threads / plan.workers));
    plan.magnifier_bytes = uint64_t{plan.workers} * static_cast<unsigned>(plan.library_threads) * scratch;
    return plan;
}

Failure encode_region(const RgbaView &image, const SourceRegion &region, const BandSettings &settings, BandCodec &codec,
                      const BandPlan &plan, const ImageDataWriter &write, const RowsProgress &on_rows,
                      BandWorkspace *workspace)
{
    Pipeline pipeline(image, region, settings, codec, plan, image.height);
    bool written = false;
    if (plan.workers == 1) {
        // On the calling thread a failed allocation goes on to magnify_file, which makes it the
        // file's failure; only the workers' threads catch their own.
        std::optional<BandWorkspace> own; // when the caller keeps none
        written = pipeline.run_alone(workspace != nullptr ? *workspace : own.emplace(), write, on_rows);
    } else {
        Workers threads(pipeline);
        if (threads.start(plan.workers) == 0)
            pipeline.fail(failure_of(FailureCode::resources, "cannot start threads"));
        else
            written = pipeline.write(write, on_rows);
        threads.finished();
    }
    return written ? Failure{} : pipeline.failure();
}

struct BandsAsDecoded::Run {
    Run(const RgbaView &image, const BandSettings &settings, BandCodec &codec, const BandPlan &plan)
        : pipeline(image, SourceRegion{0, image.height, 0, image.width}, settings, codec, plan, 0), threads(pipeline)
    {
    }
    Pipeline pipeline;
    Workers threads;
};

BandsAsDecoded::BandsAsDecoded(const RgbaView &image, const BandSettings &settings, BandCodec &codec,
                               const BandPlan &plan)
    : run_(std::make_unique<Run>(image, settings, codec, plan)), workers_(plan.workers)
{
    // The decoding thread is one of the file's threads until the image is read: one worker
    // fewer, so that it keeps a CPU of the plan's to itself (with a worker on every CPU, the
    // decoding, which the bands wait for, ran about half the time).
    if (run_->threads.start(workers_ - 1) == 0)
        run_->pipeline.fail(failure_of(FailureCode::resources, "cannot start threads"));
}

BandsAsDecoded::~BandsAsDecoded() = default;

void BandsAsDecoded::rows_decoded(uint32_t rows) { run_->pipeline.rows_decoded(rows); }

Failure BandsAsDecoded::write(const ImageDataWriter &write, const RowsProgress &on_rows)
{
    run_->threads.start(workers_);
    const bool written = run_->pipeline.write(write, on_rows);
    run_->threads.finished();
    return written ? Failure{} : run_->pipeline.failure();
}

} // namespace lumnex_io
