#include "band_pipeline.h"

#include "deflate_segments.h"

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

struct Slot {
    DeflateSegment segment;
    bool ready = false; // compressed, not yet written
};

class Pipeline {
public:
    Pipeline(const RgbaView &image, const BandSettings &settings, bool with_alpha, uint32_t band_rows,
             unsigned workers, PngEncoder &encoder)
        : image_(image), settings_(settings), with_alpha_(with_alpha), band_rows_(band_rows),
          bands_((image.height + band_rows - 1) / band_rows), encoder_(encoder),
          slots_(slots_per_worker * workers)
    {
        settings_.threads = 1;
    }

    // Both run until every band is done or something failed; write runs on the calling thread.
    void work();
    bool write(const std::function<void(uint32_t, uint32_t)> &on_rows);

    void fail(FailedSide side, const std::string &message);
    const Failure &failure() const { return failure_; }

private:
    bool take_band(uint32_t &band);
    bool magnify_and_compress(uint32_t band, std::unique_ptr<uint8_t[]> &rows, BandCompressor &compressor);
    uint32_t first_row(uint32_t band) const { return band * band_rows_; }
    uint32_t end_row(uint32_t band) const { return std::min(image_.height, first_row(band) + band_rows_); }

    const RgbaView image_;
    BandSettings settings_;
    const bool with_alpha_;
    const uint32_t band_rows_;
    const uint32_t bands_;
    PngEncoder &encoder_;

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
        BandCompressor compressor;
        std::unique_ptr<uint8_t[]> rows;
        for (uint32_t band; take_band(band);) {
            if (!magnify_and_compress(band, rows, compressor))
                return;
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

bool Pipeline::magnify_and_compress(uint32_t band, std::unique_ptr<uint8_t[]> &rows, BandCompressor &compressor)
{
    const size_t stride = size_t{16} * image_.width;
    const size_t rows_size = size_t{4} * (band_rows_ + 1) * stride;
    if (rows == nullptr)
        rows.reset(new uint8_t[rows_size]);
    // The row above the band, for the Up filter of its first row, is the last of the block
    // row before it: magnified again here rather than waited for (one source row in band_rows).
    const uint32_t first = first_row(band), end = end_row(band);
    const uint32_t from = first == 0 ? 0 : first - 1;
    int status = magnify_band(image_, settings_, from, end, rows.get(), stride, rows_size);
    if (status != LUMNEX_OK) {
        fail(FailedSide::input, magnify_problem(status));
        return false;
    }
    const uint8_t *band_start = rows.get() + size_t{4} * (first - from) * stride;
    if (!compressor.compress(band_start, stride, 4 * (end - first), 4 * image_.width, with_alpha_,
                             first == 0 ? nullptr : band_start - stride, band == 0, band + 1 == bands_,
                             slots_[band % slots_.size()].segment)) {
        fail(FailedSide::input, "out of memory");
        return false;
    }
    return true;
}

bool Pipeline::write(const std::function<void(uint32_t, uint32_t)> &on_rows)
{
    uint32_t adler = 0;
    for (uint32_t band = 0; band < bands_; ++band) {
        Slot &slot = slots_[band % slots_.size()];
        {
            std::unique_lock<std::mutex> guard(lock_);
            band_ready_.wait(guard, [&] { return failed_ || slot.ready; });
            if (failed_)
                return false;
        }
        DeflateSegment &segment = slot.segment;
        adler = band == 0 ? segment.adler : combine_adler(adler, segment.adler, segment.filtered_size);
        if (band + 1 == bands_)
            append_adler(adler, segment.bytes);
        if (!encoder_.write_image_data(segment.bytes.data(), segment.bytes.size())) {
            fail(FailedSide::output, encoder_.error());
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            slot.ready = false;
            ++written_;
        }
        room_.notify_all();
        if (on_rows)
            on_rows(4 * end_row(band), 4 * image_.height);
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

Failure encode_bands_in_parallel(const RgbaView &image, const BandSettings &settings, bool with_alpha,
                                 uint32_t band_rows, unsigned workers, PngEncoder &encoder,
                                 const std::function<void(uint32_t, uint32_t)> &on_rows)
{
    // More workers than cores would only add magnified bands to memory (-j 4096 asks for as
    // many threads for a single file).
    const uint32_t bands = (image.height + band_rows - 1) / band_rows;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    workers = std::clamp<unsigned>(workers, 1, std::min<uint32_t>(bands, cores));
    Pipeline pipeline(image, settings, with_alpha, band_rows, workers, encoder);
    bool written = false;
    {
        Workers threads(pipeline);
        if (threads.start(workers) == 0)
            pipeline.fail(FailedSide::input, "cannot start threads");
        else
            written = pipeline.write(on_rows);
        threads.finished();
    }
    return written ? Failure{} : pipeline.failure();
}

} // namespace lumnex_png
