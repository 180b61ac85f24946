// The libdeflate engine: the best level.
//
// libdeflate finds longer matches and better block splits than zlib's level 9, but compresses
// a whole buffer into a whole deflate stream, its last block marked final. A segment that is
// not the last is made joinable as gzjoin does with zlib streams: zlib's inflate, asked to stop
// at each block boundary (Z_BLOCK), gives the bit where the final block begins; that bit is
// cleared, and an empty stored block after the end puts the segment on a byte boundary, as a
// sync flush would. Inflating also checks the engine's output before it is written.
#include "deflate_engines.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace lumnex_io {

namespace {

class LibdeflateEngine final : public DeflateEngine {
public:
    explicit LibdeflateEngine(int level) : level_(level) {}
    ~LibdeflateEngine() override
    {
        libdeflate_free_compressor(compressor_);
        if (inflating_)
            inflateEnd(&inflater_);
    }

    bool begin() override
    {
        if (compressor_ == nullptr)
            compressor_ = libdeflate_alloc_compressor(level_);
        if (!inflating_)
            inflating_ = inflateInit2(&inflater_, -15) == Z_OK;
        input_.clear();
        return compressor_ != nullptr && inflating_;
    }

    bool write(const uint8_t *data, size_t size, SegmentBytes &) override
    {
        input_.insert(input_.end(), data, data + size);
        return true;
    }

    bool finish(bool last, SegmentBytes &out) override
    {
        const size_t bound = libdeflate_deflate_compress_bound(compressor_, input_.size());
        out.make_room(bound + 8);
        const size_t start = out.used;
        const size_t size =
            libdeflate_deflate_compress(compressor_, input_.data(), input_.size(), out.bytes.data() + start, bound);
        if (size == 0)
            return false;
        out.used = start + size;
        return last || make_joinable(out, start);
    }

private:
    // Clears the final-block bit of the stream at out.bytes[start, used) and ends it with an
    // empty stored block. False when the stream does not inflate to the input.
    bool make_joinable(SegmentBytes &out, size_t start)
    {
        if (inflateReset(&inflater_) != Z_OK)
            return false;
        uint8_t *stream = out.bytes.data() + start;
        const size_t size = out.used - start;
        inflater_.next_in = stream;
        inflater_.avail_in = static_cast<uInt>(size);
        uint64_t final_header = 0, end_bit = 0, inflated = 0;
        for (;;) {
            scratch_.resize(size_t{64} << 10);
            inflater_.next_out = scratch_.data();
            inflater_.avail_out = static_cast<uInt>(scratch_.size());
            const int status = inflate(&inflater_, Z_BLOCK);
            inflated += scratch_.size() - inflater_.avail_out;
            if (status != Z_OK && status != Z_STREAM_END)
                return false; // Z_BUF_ERROR: the stream stops short
            // data_type's low bits: the bits inflate has taken in but not used, which may be
            // more than a byte's (its slow path reads ahead), below 64.
            const uint64_t bit = 8 * (size - inflater_.avail_in) - (inflater_.data_type & 63);
            // At a block boundary: before the final block begins (64 clear), the next block may
            // be it; after it ends (64 set), the stream's last bit. Past that, inflate drops the
            // bits up to the byte boundary.
            if ((inflater_.data_type & 128) != 0) {
                if ((inflater_.data_type & 64) == 0)
                    final_header = bit;
                else
                    end_bit = bit;
            }
            if (status == Z_STREAM_END)
                break;
        }
        if (inflated != input_.size() || end_bit == 0)
            return false;
        stream[final_header / 8] &= static_cast<uint8_t>(~(1u << (final_header % 8)));
        // An empty stored block: 3 header bits of 0 (not final, stored), then up to the next
        // byte boundary, then LEN 0 and NLEN 0xffff.
        const uint64_t header_end = end_bit + 3;
        size_t used = start + static_cast<size_t>((header_end + 7) / 8);
        if (end_bit % 8 != 0)
            stream[end_bit / 8] &= static_cast<uint8_t>((1u << (end_bit % 8)) - 1);
        for (size_t i = static_cast<size_t>((end_bit + 7) / 8); i < used - start; ++i)
            stream[i] = 0;
        static const uint8_t empty_stored[4] = {0, 0, 0xff, 0xff};
        std::memcpy(out.bytes.data() + used, empty_stored, 4);
        out.used = used + 4;
        return true;
    }

    const int level_;
    libdeflate_compressor *compressor_ = nullptr;
    z_stream inflater_{};
    bool inflating_ = false;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> scratch_;
};

} // namespace

std::unique_ptr<DeflateEngine> make_libdeflate_engine(int level) { return std::make_unique<LibdeflateEngine>(level); }

} // namespace lumnex_io
