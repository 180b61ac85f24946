// deflate_segments.h: a band of output rows as an independent piece of the PNG's image data.
//
// A PNG's image data is one zlib stream (a 2-byte header, deflate data, the Adler-32 of the
// uncompressed bytes) of filtered rows. Like pigz does for gzip, the deflate data may be made
// of pieces compressed separately: each piece but the last ends with a sync flush, which
// closes it on a byte boundary, and the last ends the stream; concatenated, they decode as one.
// So each band of rows is filtered and raw-deflated on its own (BandCompressor::compress, on
// any thread), and the writer joins the pieces in order: zlib_header() before the first, the
// pieces' Adler-32 values combined (combine_adler) and written after the last (append_adler).
//
// A band is filtered on its own: its first row with Sub (each byte minus the one a pixel to its
// left), which needs nothing from the band before, and the others with Up. So the bytes of a
// segment depend on its rows alone, and the whole stream on the band layout alone, however
// many threads make the segments. The compression settings are those of deflate_settings.h.
#ifndef LUMNEX_IMAGEIO_DEFLATE_SEGMENTS_H
#define LUMNEX_IMAGEIO_DEFLATE_SEGMENTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumnex_png {

struct DeflateSegment {
    std::vector<uint8_t> bytes; // raw deflate data, the zlib header before it for the first
    uint32_t adler = 1;         // Adler-32 of the filtered bytes this segment compresses
    uint64_t filtered_size = 0; // their number
};

class BandCompressor {
public:
    BandCompressor();
    ~BandCompressor();
    BandCompressor(const BandCompressor &) = delete;
    BandCompressor &operator=(const BandCompressor &) = delete;

    // Replaces out's content with the segment for count rows of 4*width RGBA bytes, stride bytes
    // apart, written as RGBA or (with_alpha false, the fourth byte dropped) RGB. first puts the
    // zlib header before the data; last ends the stream. False only when zlib runs out of memory.
    bool compress(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, bool with_alpha, bool first,
                  bool last, DeflateSegment &out);

private:
    bool deflate_into(int flush, DeflateSegment &out);

    void *stream_ = nullptr; // z_stream, kept opaque so that users need not include zlib.h
    bool ready_ = false;
    size_t used_ = 0;               // bytes of the segment being made so far
    std::vector<uint8_t> filtered_; // one filtered row
};

// The zlib header that deflate itself would write with deflate_settings.h.
void zlib_header(uint8_t header[2]);
// The Adler-32 of a sequence whose first part has first (an Adler-32) and whose second part,
// second_size bytes long, has second.
uint32_t combine_adler(uint32_t first, uint32_t second, uint64_t second_size);
// Appends the 4-byte stream trailer (big-endian Adler-32).
void append_adler(uint32_t adler, std::vector<uint8_t> &bytes);

} // namespace lumnex_png

#endif
