// The zlib engine, in every build: the fast and standard levels where ISA-L is not built in
// (deflate_zlib_levels.cpp), and the best level's second opinions on small bands
// (deflate_engine.h).
#include "deflate_engines.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

namespace lumnex_io {

namespace {

constexpr size_t output_window = size_t{16} << 10;

class ZlibEngine final : public DeflateEngine {
public:
    ZlibEngine(int level, int strategy, int memory_level, void *state_place)
        : level_(level), strategy_(strategy), memory_level_(memory_level)
    {
        if (state_place == nullptr) {
            owned_stream_ = std::make_unique<z_stream>();
            stream_ = owned_stream_.get();
        } else {
            stream_ = new (state_place) z_stream{};
        }
    }
    ~ZlibEngine() override
    {
        if (ready_)
            deflateEnd(stream_);
    }

    bool begin() override
    {
        if (!ready_)
            // Negative window bits: raw deflate, with no zlib header or trailer of its own.
            ready_ = deflateInit2(stream_, level_, Z_DEFLATED, -15, memory_level_, strategy_) == Z_OK;
        else if (deflateReset(stream_) != Z_OK)
            return false;
        return ready_;
    }

    bool write(const uint8_t *data, size_t size, SegmentBytes &out) override
    {
        stream_->next_in = const_cast<Bytef *>(data);
        stream_->avail_in = static_cast<uInt>(size);
        return run(Z_NO_FLUSH, out);
    }

    bool finish(bool last, SegmentBytes &out) override
    {
        stream_->avail_in = 0;
        return run(last ? Z_FINISH : Z_SYNC_FLUSH, out);
    }

private:
    // Runs deflate until it has taken all its input and, for a flush, written all its output.
    // Each call writes into the same fixed room, never what the segment's buffer happens to
    // have spare, and what it wrote is then appended: a flush that ends exactly where the room
    // does makes deflate write one more empty block when it is called again, so the room must
    // not depend on the buffers' history for the bytes to depend on the rows alone.
    bool run(int flush, SegmentBytes &out)
    {
        if (window_ == nullptr)
            window_.reset(new uint8_t[output_window]);
        for (;;) {
            stream_->next_out = window_.get();
            stream_->avail_out = static_cast<uInt>(output_window);
            int status = deflate(stream_, flush);
            const size_t written = output_window - stream_->avail_out;
            if (written != 0) {
                out.make_room(written);
                std::memcpy(out.bytes.data() + out.used, window_.get(), written);
                out.used += written;
            }
            if (status == Z_STREAM_ERROR)
                return false;
            bool done = flush == Z_FINISH ? status == Z_STREAM_END : stream_->avail_in == 0 && stream_->avail_out != 0;
            if (done)
                return true;
        }
    }

    const int level_, strategy_, memory_level_;
    std::unique_ptr<uint8_t[]> window_; // output_window bytes
    std::unique_ptr<z_stream> owned_stream_;
    z_stream *stream_; // owned_stream_, or where a test placed it
    bool ready_ = false;
};

} // namespace

std::unique_ptr<DeflateEngine> make_zlib_engine(int level, int strategy, int memory_level, void *state_place)
{
    return std::make_unique<ZlibEngine>(level, strategy, memory_level, state_place);
}

} // namespace lumnex_io
