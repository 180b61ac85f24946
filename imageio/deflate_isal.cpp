// The ISA-L engine (igzip): the fast and standard levels where the build has ISA-L.
//
// igzip level 2 writes files as small as zlib's level 2 at several times its speed; level 0
// is a little faster again with larger files; level 3 is slower and larger on 4x outputs
// (docs/performance.md). Its medium buffers were as fast as its default ones and hold less
// (each worker has an engine). The window is ISA-L's largest, 32 KiB.
// igzip picks its routines by the processor's features when the library loads; see README
// ("Reproducible output") for what that means for the bytes.
#include "deflate_engines.h"

#include <isa-l/igzip_lib.h>

#include <cstring>
#include <memory>

namespace lumnex_io {

const char *const streaming_engine_name = "ISA-L igzip";

namespace {

constexpr size_t output_window = size_t{16} << 10;

class IsalEngine final : public DeflateEngine {
public:
    explicit IsalEngine(Compression level)
        : level_(level == Compression::fast ? 0 : 2), level_buf_size_(level_ == 0 ? 0 : ISAL_DEF_LVL2_MEDIUM)
    {
    }

    bool begin() override
    {
        if (level_buf_size_ != 0 && level_buf_ == nullptr)
            level_buf_.reset(new (std::nothrow) uint8_t[level_buf_size_]);
        if (level_buf_size_ != 0 && level_buf_ == nullptr)
            return false;
        isal_deflate_init(&stream_);
        stream_.level = level_;
        stream_.level_buf = level_buf_.get();
        stream_.level_buf_size = static_cast<uint32_t>(level_buf_size_);
        stream_.gzip_flag = IGZIP_DEFLATE; // raw deflate: the writer adds the zlib wrapper
        stream_.hist_bits = 15;
        return true;
    }

    bool write(const uint8_t *data, size_t size, SegmentBytes &out) override
    {
        stream_.next_in = const_cast<uint8_t *>(data);
        stream_.avail_in = static_cast<uint32_t>(size);
        stream_.flush = NO_FLUSH;
        stream_.end_of_stream = 0;
        while (stream_.avail_in != 0)
            if (!run(out))
                return false;
        return true;
    }

    bool finish(bool last, SegmentBytes &out) override
    {
        stream_.avail_in = 0;
        stream_.flush = last ? NO_FLUSH : SYNC_FLUSH;
        stream_.end_of_stream = last ? 1 : 0;
        // Done when a call leaves room unused: all flushed, or for the last, the stream ended.
        for (;;) {
            if (!run(out))
                return false;
            if (last ? stream_.internal_state.state == ZSTATE_END : stream_.avail_out != 0)
                return true;
        }
    }

private:
    // igzip's blocks end where its output room runs out, so each call writes into the same
    // room, never what the segment's buffer happens to have spare, and what it wrote is then
    // appended to the segment.
    bool run(SegmentBytes &out)
    {
        if (window_ == nullptr)
            window_.reset(new uint8_t[output_window]);
        stream_.next_out = window_.get();
        stream_.avail_out = static_cast<uint32_t>(output_window);
        int status = isal_deflate(&stream_);
        const size_t written = output_window - stream_.avail_out;
        if (written != 0) { // an empty segment may have no buffer yet
            out.make_room(written);
            std::memcpy(out.bytes.data() + out.used, window_.get(), written);
            out.used += written;
        }
        return status == COMP_OK;
    }

    const uint32_t level_;
    const size_t level_buf_size_;
    std::unique_ptr<uint8_t[]> level_buf_;
    std::unique_ptr<uint8_t[]> window_; // output_window bytes
    isal_zstream stream_{};
};

} // namespace

std::unique_ptr<DeflateEngine> make_streaming_engine(Compression level) { return std::make_unique<IsalEngine>(level); }

} // namespace lumnex_io
