// The ISA-L engine (igzip): the fast and standard levels where the build has ISA-L.
//
// igzip level 2 writes files as small as zlib's level 2 at several times its speed; level 0
// is a little faster again with larger files; level 3 is slower and larger on 4x outputs
// (docs/performance.md). Its medium buffers were as fast as its default ones and hold less
// (each worker has an engine). The window is ISA-L's largest, 32 KiB.
// igzip picks its routines by the processor's features when the library loads; see man lumnex
// (the bytes across machines) for what that means.
//
// Levels 1 and 2 are primed at the start of each segment (prime below): without that their
// bytes depend on where the isal_zstream lies in memory.
#include "deflate_engines.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace lumnex_io {

const char *const streaming_engine_name = "ISA-L igzip";

namespace {

constexpr size_t output_window = size_t{16} << 10;

// The bytes given on their own to start a level-1/2 segment: more than igzip's finish routine
// keeps back as its last literals (LAST_BYTES_COUNT, 3), so it hashes some of them.
constexpr size_t prime_size = 8;

class IsalEngine final : public DeflateEngine {
public:
    IsalEngine(Compression level, void *state_place)
        : level_(level == Compression::fast ? 0 : 2), level_buf_size_(level_ == 0 ? 0 : ISAL_DEF_LVL2_MEDIUM)
    {
        if (state_place == nullptr) {
            owned_stream_ = std::make_unique<isal_zstream>();
            stream_ = owned_stream_.get();
        } else {
            stream_ = new (state_place) isal_zstream{};
        }
    }

    bool begin() override
    {
        if (level_buf_size_ != 0 && level_buf_ == nullptr)
            level_buf_.reset(new (std::nothrow) uint8_t[level_buf_size_]);
        if (level_buf_size_ != 0 && level_buf_ == nullptr)
            return false;
        isal_deflate_init(stream_);
        stream_->level = level_;
        stream_->level_buf = level_buf_.get();
        stream_->level_buf_size = static_cast<uint32_t>(level_buf_size_);
        stream_->gzip_flag = IGZIP_DEFLATE; // raw deflate: the writer adds the zlib wrapper
        stream_->hist_bits = 15;
        return true;
    }

    bool write(const uint8_t *data, size_t size, SegmentBytes &out) override
    {
        if (!prime(data, size, out))
            return false;
        stream_->next_in = const_cast<uint8_t *>(data);
        stream_->avail_in = static_cast<uint32_t>(size);
        stream_->flush = NO_FLUSH;
        stream_->end_of_stream = 0;
        while (stream_->avail_in != 0)
            if (!run(out))
                return false;
        return true;
    }

    bool finish(bool last, SegmentBytes &out) override
    {
        stream_->avail_in = 0;
        return flush(last, out);
    }

private:
    // ISA-L's level-1/2 bodies (isal_deflate_icf_body_lvl1/lvl2, igzip_icf_body_h1_gr_bt.asm,
    // every x86-64 version) take a path of their own, .write_first_byte, for the first bytes of
    // a stream with no history yet. It files the third byte's position under
    // `shr tmp2, 16; compute_hash hash2, tmp2`, but on that path tmp2 (rcx) was never loaded
    // with the data: it still holds the isal_zstream pointer. So position 2 lands in a hash
    // bucket chosen by the stream's address (crc32c of address >> 16), a later lookup there
    // finds it instead of an empty bucket, and a match comes out 2 apart: the same pixels, but
    // bytes that change with address randomisation and with the thread whose engine takes a
    // band. It is in every ISA-L release up to 2.32 at least; the level-0 body and ISA-L's C
    // version load the data and are right.
    //
    // The way around it: the segment's first bytes are given on their own with a sync flush,
    // which runs igzip's finish routine instead; that one hashes them from the data and starts
    // the history (has_hist), so the faulty path is never taken. A segment gains a stored block
    // of those bytes and an empty one. Repeated while the history has not started, in case a
    // write is shorter than prime_size. The test DeflateEngineAddress is what keeps this right.
    bool prime(const uint8_t *&data, size_t &size, SegmentBytes &out)
    {
        while (level_ != 0 && size != 0 && stream_->internal_state.has_hist == IGZIP_NO_HIST) {
            const size_t part = std::min(size, prime_size);
            stream_->next_in = const_cast<uint8_t *>(data);
            stream_->avail_in = static_cast<uint32_t>(part);
            if (!flush(false, out))
                return false;
            data += part;
            size -= part;
        }
        return true;
    }

    // Compresses what is left of the input and ends with a sync flush, or for the last, ends
    // the stream. Done when a call leaves room unused: all flushed, or the stream ended.
    bool flush(bool last, SegmentBytes &out)
    {
        stream_->flush = last ? NO_FLUSH : SYNC_FLUSH;
        stream_->end_of_stream = last ? 1 : 0;
        for (;;) {
            if (!run(out))
                return false;
            if (last ? stream_->internal_state.state == ZSTATE_END
                     : stream_->avail_in == 0 && stream_->avail_out != 0)
                return true;
        }
    }

    // igzip's blocks end where its output room runs out, so each call writes into the same
    // room, never what the segment's buffer happens to have spare, and what it wrote is then
    // appended to the segment.
    bool run(SegmentBytes &out)
    {
        if (window_ == nullptr)
            window_.reset(new uint8_t[output_window]);
        stream_->next_out = window_.get();
        stream_->avail_out = static_cast<uint32_t>(output_window);
        int status = isal_deflate(stream_);
        const size_t written = output_window - stream_->avail_out;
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
    std::unique_ptr<isal_zstream> owned_stream_;
    isal_zstream *stream_; // owned_stream_, or where a test placed it
};

} // namespace

size_t streaming_state_size() { return sizeof(isal_zstream); }

std::unique_ptr<DeflateEngine> make_streaming_engine(Compression level, void *state_place)
{
    return std::make_unique<IsalEngine>(level, state_place);
}

} // namespace lumnex_io
