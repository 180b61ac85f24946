#include "band_pipeline.h"

#include <lumnex/lumnex.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace lumnex_png {

namespace {

// Bands in flight (being made or waiting to be written), per worker. The writer takes them in
// order, so a worker that the system pauses holds the others back once the window is full;
// on a shared machine that happens often. Two a worker stalled the workers; from four on the
// time was flat while the memory grew (docs/performance.md, slots_per_worker). A waiting band
// holds only its compressed bytes.
constexpr unsigned slots_per_worker = 8;

uint32_t band_count(const SourceRegion &region, uint32_t band_rows)
{
    return (region.end_row - region.first_row + band_rows - 1) / band_rows;
}

// Joins the segments of one zlib stream as they are written in order: the Adler-32 values
// combined, and the stream's trailer after the last.
class StreamJoiner {
public:
    explicit StreamJoiner(uint32_t bands) : bands_(bands) {}
    // Appends the trailer to the last segment's bytes, so call it before writing them.
    void add(uint32_t band, DeflateSegment &segment)
    {
        adler_ = band == 0 ? segment.adler : combine_adler(adler_, segment.adler, segment.filtered_size);
        if (band + 1 == bands_)
            append_adler(adler_, segment.bytes);
    }

private:
    const uint32_t bands_;
    uint32_t adler_ = 0;
};

struct Slot {
    DeflateSegment segment;
    bool ready = false; // compressed, not yet written
};

class Pipeline {
public:
    Pipeline(const RgbaView &image, const SourceRegion &region, const BandSettings &settings,
             bool with_alpha, uint32_t band_rows, unsigned workers)
        : image_(image), region_(region), settings_(settings), with_alpha_(with_alpha),
          band_rows_(band_rows), bands_(band_count(region, band_rows)), slots_(slots_per_worker * workers)
    {
        settings_.threads = 1;
    }

    // Both run until every band is done or something failed; write runs on the calling thread.
    void work();
    bool write(const ImageDataWriter &writer, const RowsProgress &on_rows);

    void fail(FailedSide side, const std::string &message);
    const Failure &failure() const { return failure_; }

private:
    bool take_band(uint32_t &band);

    const RgbaView image_;
    const SourceRegion region_;
    BandSettings settings_;
    const bool with_alpha_;
    const uint32_t band_rows_;
    const uint32_t bands_;

    std::mutex lock_;
    std::condition_variable band_ready_; // the writer waits on it
    std::condition_variable room_;       // the workers wait on it
    std::vector<Slot> slots_;            // band k goes to slot k % size
    uint32_t next_band_ = 0;
    uint32_t written_ = 0;
    bool failed_ = false;
    Failure failure_;
};

void Pipeline::fail(FailedSide side, const std::string &message)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (failed_)
            return;
        failed_ = true;
        failure_ = failure_of(side, message);
    }
    room_.notify_all();
    band_ready_.notify_all();
}

bool Pipeline::take_band(uint32_t &band)
{
    std::unique_lock<std::mutex> guard(lock_);
    room_.wait(guard, [this] { return failed_ || next_band_ >= bands_ || next_band_ < written_ + slots_.size(); });
    if (failed_ || next_band_ >= bands_)
        return false;
    band = next_band_++;
    return true;
}

void Pipeline::work()
{
    try {
        BandEncoder encoder;
        for (uint32_t band; take_band(band);) {
            Failure failed = encoder.encode(image_, region_, settings_, with_alpha_, band_rows_, band,
                                            slots_[band % slots_.size()].segment);
            if (!failed.ok()) {
                fail(failed.failed, failed.message);
                return;
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                slots_[band % slots_.size()].ready = true;
            }
            band_ready_.notify_one();
        }
    } catch (const std::bad_alloc &) {
        fail(FailedSide::input, "out of memory");
    }
}

bool Pipeline::write(const ImageDataWriter &writer, const RowsProgress &on_rows)
{
    StreamJoiner joiner(bands_);
    for (uint32_t band = 0; band < bands_; ++band) {
        Slot &slot = slots_[band % slots_.size()];
        {
            std::unique_lock<std::mutex> guard(lock_);
            band_ready_.wait(guard, [&] { return failed_ || slot.ready; });
            if (failed_)
                return false;
        }
        DeflateSegment &segment = slot.segment;
        joiner.add(band, segment);
        std::string error;
        if (!writer(segment.bytes.data(), segment.bytes.size(), error)) {
            fail(FailedSide::output, error);
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            slot.ready = false;
            ++written_;
        }
        room_.notify_all();
        if (on_rows)
            on_rows(4 * std::min(region_.end_row, region_.first_row + (band + 1) * band_rows_),
                    4 * region_.end_row);
    }
    return true;
}

// Joins the workers however the writer leaves, stopping them first when it did not finish.
class Workers {
public:
    explicit Workers(Pipeline &pipeline) : pipeline_(pipeline) {}
    ~Workers()
    {
        if (!finished_)
            pipeline_.fail(FailedSide::output, "stopped");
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

Failure BandEncoder::encode(const RgbaView &image, const SourceRegion &region, const BandSettings &settings,
                            bool with_alpha, uint32_t band_rows, uint32_t band, DeflateSegment &segment)
{
    const size_t stride = size_t{16} * image.width;
    const size_t rows_size = size_t{4} * (band_rows + 1) * stride;
    if (rows_size_ < rows_size) {
        rows_.reset();
        rows_.reset(new uint8_t[rows_size]);
        rows_size_ = rows_size;
    }
    // The row above the band, for the Up filter of its first row, is the last of the block
    // row before it: magnified again here rather than waited for (one source row in band_rows).
    const uint32_t first = region.first_row + band * band_rows;
    const uint32_t end = std::min(region.end_row, first + band_rows);
    const bool first_band = band == 0;
    const uint32_t from = first_band ? first : first - 1;
    BandSettings one_thread = settings;
    one_thread.threads = 1;
    int status = magnify_band(image, one_thread, from, end, rows_.get(), stride, rows_size_);
    if (status != LUMNEX_OK)
        return failure_of(FailedSide::input, magnify_problem(status));
    const uint8_t *band_start = rows_.get() + size_t{4} * (first - from) * stride + size_t{16} * region.first_column;
    const bool last_band = end == region.end_row;
    if (!compressor_.compress(band_start, stride, 4 * (end - first), 4 * (region.end_column - region.first_column),
                              with_alpha, first_band ? nullptr : band_start - stride, first_band, last_band,
                              segment))
        return failure_of(FailedSide::input, "out of memory");
    return Failure{};
}

Failure encode_region(const RgbaView &image, const SourceRegion &region, const BandSettings &settings,
                      bool with_alpha, uint32_t band_rows, unsigned workers, BandEncoder &serial,
                      const ImageDataWriter &write, const RowsProgress &on_rows)
{
    // More workers than cores would only add magnified bands to memory (-j 4096 asks for as
    // many threads for a single file). The count of cores is read from the system each time, so
    // it is asked only when there is a choice to make (an animation of tiny frames asks often).
    const uint32_t bands = band_count(region, band_rows);
    if (workers > 1 && bands > 1)
        workers = std::clamp<unsigned>(workers, 1, std::min<uint32_t>(bands, std::max(1u, std::thread::hardware_concurrency())));
    else
        workers = 1;
    if (workers == 1) {
        StreamJoiner joiner(bands);
        DeflateSegment segment;
        for (uint32_t band = 0; band < bands; ++band) {
            Failure failed = serial.encode(image, region, settings, with_alpha, band_rows, band, segment);
            if (!failed.ok())
                return failed;
            joiner.add(band, segment);
            std::string error;
            if (!write(segment.bytes.data(), segment.bytes.size(), error))
                return failure_of(FailedSide::output, error);
            if (on_rows)
                on_rows(4 * std::min(region.end_row, region.first_row + (band + 1) * band_rows), 4 * region.end_row);
        }
        return Failure{};
    }
    Pipeline pipeline(image, region, settings, with_alpha, band_rows, workers);
    bool written = false;
    {
        Workers threads(pipeline);
        if (threads.start(workers) == 0)
            pipeline.fail(FailedSide::input, "cannot start threads");
        else
            written = pipeline.write(write, on_rows);
        threads.finished();
    }
    return written ? Failure{} : pipeline.failure();
}

Failure encode_bands_in_parallel(const RgbaView &image, const BandSettings &settings, bool with_alpha,
                                 uint32_t band_rows, unsigned workers, PngEncoder &encoder,
                                 const RowsProgress &on_rows)
{
    const SourceRegion whole{0, image.height, 0, image.width};
    BandEncoder serial;
    auto write = [&encoder](const uint8_t *data, size_t size, std::string &error) {
        if (encoder.write_image_data(data, size))
            return true;
        error = encoder.error();
        return false;
    };
    return encode_region(image, whole, settings, with_alpha, band_rows, workers, serial, write, on_rows);
}

} // namespace lumnex_png
