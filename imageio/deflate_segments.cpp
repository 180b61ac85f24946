#include "deflate_segments.h"

#include "deflate_settings.h"

#include <zlib.h>

#include <algorithm>

namespace lumnex_png {

namespace {

constexpr uint8_t filter_sub = 1; // PNG filter type 1: each byte minus the one a pixel to its left
constexpr uint8_t filter_up = 2;  // PNG filter type 2: each byte minus the byte above it

// Room added to a segment each time deflate fills it: a band of pixel art compresses to a few
// tens of KiB, and every segment waiting to be written keeps its room.
constexpr size_t output_step = size_t{16} << 10;

z_stream *as_stream(void *stream) { return static_cast<z_stream *>(stream); }

// One filtered row: the filter type, then each byte minus the one above (above given) or the
// one a pixel to the left (above null). Plain loops, one for each layout and filter, with no
// test inside: testing per byte was several times slower (docs/performance.md).
void filter_row(const uint8_t *__restrict row, const uint8_t *__restrict above, uint32_t width, bool with_alpha,
                uint8_t *__restrict out)
{
    // width is at least 1: the first pixel has nothing to its left, which Sub takes as zeros.
    if (above == nullptr) {
        *out++ = filter_sub;
        if (with_alpha) {
            for (size_t i = 0; i < 4; ++i)
                out[i] = row[i];
            for (size_t i = 4; i < size_t{4} * width; ++i)
                out[i] = static_cast<uint8_t>(row[i] - row[i - 4]);
            return;
        }
        for (size_t c = 0; c < 3; ++c)
            out[c] = row[c];
        for (size_t x = 1; x < width; ++x) {
            out[3 * x] = static_cast<uint8_t>(row[4 * x] - row[4 * x - 4]);
            out[3 * x + 1] = static_cast<uint8_t>(row[4 * x + 1] - row[4 * x - 3]);
            out[3 * x + 2] = static_cast<uint8_t>(row[4 * x + 2] - row[4 * x - 2]);
        }
        return;
    }
    *out++ = filter_up;
    if (with_alpha) {
        for (size_t i = 0; i < size_t{4} * width; ++i)
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        return;
    }
    for (size_t x = 0; x < width; ++x) {
        out[3 * x] = static_cast<uint8_t>(row[4 * x] - above[4 * x]);
        out[3 * x + 1] = static_cast<uint8_t>(row[4 * x + 1] - above[4 * x + 1]);
        out[3 * x + 2] = static_cast<uint8_t>(row[4 * x + 2] - above[4 * x + 2]);
    }
}

} // namespace

BandCompressor::BandCompressor()
{
    auto *stream = new z_stream{};
    stream_ = stream;
    // Negative window bits: raw deflate, with no zlib header or trailer of its own.
    ready_ = deflateInit2(stream, deflate_level, Z_DEFLATED, -deflate_window_bits, deflate_memory_level,
                          deflate_strategy) == Z_OK;
}

BandCompressor::~BandCompressor()
{
    if (ready_)
        deflateEnd(as_stream(stream_));
    delete as_stream(stream_);
}

bool BandCompressor::compress(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, bool with_alpha,
                              bool first, bool last, DeflateSegment &out)
{
    if (!ready_ || deflateReset(as_stream(stream_)) != Z_OK)
        return false;
    out.bytes.clear();
    out.adler = adler32(0, nullptr, 0);
    out.filtered_size = 0;
    used_ = 0;
    if (first) {
        out.bytes.resize(2);
        zlib_header(out.bytes.data());
        used_ = 2;
    }
    const size_t filtered_size = 1 + size_t{with_alpha ? 4u : 3u} * width;
    filtered_.resize(filtered_size);
    z_stream *stream = as_stream(stream_);
    bool ok = true;
    for (uint32_t y = 0; ok && y < count; ++y) {
        const uint8_t *row = rows + y * stride;
        filter_row(row, y == 0 ? nullptr : row - stride, width, with_alpha, filtered_.data());
        out.adler = static_cast<uint32_t>(adler32_z(out.adler, filtered_.data(), filtered_size));
        out.filtered_size += filtered_size;
        stream->next_in = filtered_.data();
        stream->avail_in = static_cast<uInt>(filtered_size);
        ok = deflate_into(Z_NO_FLUSH, out);
    }
    // A sync flush ends the segment with an empty stored block, so it stops on a byte
    // boundary and the next segment's first block can follow it directly.
    ok = ok && deflate_into(last ? Z_FINISH : Z_SYNC_FLUSH, out);
    out.bytes.resize(used_);
    return ok;
}

// Runs deflate until it has taken all its input and, for a flush, written all its output.
// While a segment is being made, out.bytes is all room and used_ the part deflate has filled,
// so that growing it clears only the new room.
bool BandCompressor::deflate_into(int flush, DeflateSegment &out)
{
    z_stream *stream = as_stream(stream_);
    for (;;) {
        if (out.bytes.size() - used_ < output_step / 4) {
            // Grown by a quarter at a time rather than doubled, so that a segment holds little
            // more room than it needs (a waiting segment counts in the bands' memory).
            out.bytes.reserve(used_ + std::max(output_step, used_ / 4));
            out.bytes.resize(out.bytes.capacity());
        }
        stream->next_out = out.bytes.data() + used_;
        stream->avail_out = static_cast<uInt>(out.bytes.size() - used_);
        int status = deflate(stream, flush);
        used_ = out.bytes.size() - stream->avail_out;
        if (status == Z_STREAM_ERROR)
            return false;
        bool done = flush == Z_FINISH ? status == Z_STREAM_END : stream->avail_in == 0 && stream->avail_out != 0;
        if (done)
            return true;
    }
}

void zlib_header(uint8_t header[2])
{
    // As deflate writes it: method 8 with a 2^15 window, and a level hint in FLEVEL.
    const unsigned level_hint = deflate_level < 2 ? 0 : deflate_level < 6 ? 1 : deflate_level == 6 ? 2 : 3;
    unsigned value = ((8u + ((deflate_window_bits - 8u) << 4)) << 8) | (level_hint << 6);
    value += 31 - value % 31;
    header[0] = static_cast<uint8_t>(value >> 8);
    header[1] = static_cast<uint8_t>(value);
}

uint32_t combine_adler(uint32_t first, uint32_t second, uint64_t second_size)
{
    // A segment is a band of a few MiB, far inside z_off_t's range.
    return static_cast<uint32_t>(adler32_combine(first, second, static_cast<z_off_t>(second_size)));
}

void append_adler(uint32_t adler, std::vector<uint8_t> &bytes)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(adler >> shift));
}

} // namespace lumnex_png
