// The zlib engine: the fast and standard levels where ISA-L is not built in.
//
// Levels 1-3 use zlib's fast matcher and take about half the time of level 6 on pixel art;
// level 2 is as fast as level 1 with smaller files ("4x PNG output, zlib ..." in
// docs/performance.md). Z_RLE is fastest on noise but makes pixel art several times larger;
// Z_FILTERED gains nothing.
#include "deflate_engines.h"

#include <zlib.h>

namespace lumnex_png {

const char *const streaming_engine_name = "zlib";

namespace {

class ZlibEngine final : public DeflateEngine {
public:
    explicit ZlibEngine(int level) : level_(level) {}
    ~ZlibEngine() override
    {
        if (ready_)
            deflateEnd(&stream_);
    }

    bool begin() override
    {
        if (!ready_)
            // Negative window bits: raw deflate, with no zlib header or trailer of its own.
            ready_ = deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        else if (deflateReset(&stream_) != Z_OK)
            return false;
        return ready_;
    }

    bool write(const uint8_t *data, size_t size, SegmentBytes &out) override
    {
        stream_.next_in = const_cast<Bytef *>(data);
        stream_.avail_in = static_cast<uInt>(size);
        return run(Z_NO_FLUSH, out);
    }

    bool finish(bool last, SegmentBytes &out) override
    {
        stream_.avail_in = 0;
        return run(last ? Z_FINISH : Z_SYNC_FLUSH, out);
    }

private:
    // Runs deflate until it has taken all its input and, for a flush, written all its output.
    bool run(int flush, SegmentBytes &out)
    {
        for (;;) {
            out.make_room(1024);
            stream_.next_out = out.bytes.data() + out.used;
            stream_.avail_out = static_cast<uInt>(out.bytes.size() - out.used);
            int status = deflate(&stream_, flush);
            out.used = out.bytes.size() - stream_.avail_out;
            if (status == Z_STREAM_ERROR)
                return false;
            bool done = flush == Z_FINISH ? status == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0;
            if (done)
                return true;
        }
    }

    const int level_;
    z_stream stream_{};
    bool ready_ = false;
};

} // namespace

std::unique_ptr<DeflateEngine> make_streaming_engine(Compression level)
{
    return std::make_unique<ZlibEngine>(level == Compression::fast ? 1 : 2);
}

} // namespace lumnex_png
