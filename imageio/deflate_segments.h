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
// many threads make the segments. The compressor is the engine of the coding's level
// (deflate_engine.h). At the best level the band's rows are packed into the coding's format
// (pixel_format.h) and filtered four ways: Up on every row, None on every row, each row's
// least-magnitude filter (row_filters.h), and Up on a row that repeats the one above with None on
// the others. Sprite sheets magnified came out smallest with None or the last, textures with the
// per-row choice; so each way is compressed with a quick engine and the smallest made with the
// best one (deflate_engine.h). A small band of a still whose segment comes out small is also
// compressed by zlib's level 9, in the ways and strategies that ever won there
// (make_small_band_engines), and the smallest segment of all kept; an animation's frames have a
// quicker best engine and no such trials (make_frame_engine).
#ifndef LUMNEX_IMAGEIO_DEFLATE_SEGMENTS_H
#define LUMNEX_IMAGEIO_DEFLATE_SEGMENTS_H

#include "deflate_engine.h"
#include "image_coding.h"
#include "pixel_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumnex_io {

struct DeflateSegment {
    std::vector<uint8_t> bytes; // raw deflate data, the zlib header before it for the first
    uint32_t adler = 1;         // Adler-32 of the filtered bytes this segment compresses
    uint64_t filtered_size = 0; // their number
};

class BandCompressor {
public:
    BandCompressor() = default;
    BandCompressor(const BandCompressor &) = delete;
    BandCompressor &operator=(const BandCompressor &) = delete;

    // Replaces out's content with the segment for count rows of 4*width RGBA bytes, stride bytes
    // apart, written in coding's format. first puts the zlib header before the data; last ends
    // the stream. False only when the engine runs out of memory.
    bool compress(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, const ImageCoding &coding,
                  bool first, bool last, DeflateSegment &out);

private:
    bool compress_plain(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, bool with_alpha, bool last,
                        SegmentBytes &bytes, DeflateSegment &out);
    bool compress_best(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, const ImageCoding &coding,
                       bool first, bool last, SegmentBytes &bytes, DeflateSegment &out);

    // The packed rows filtered one way (deflate_segments.cpp) into engine; returns their Adler-32.
    uint32_t filter_band(int way, size_t row_size, unsigned bpp, uint32_t count, DeflateEngine &engine,
                         SegmentBytes &bytes, std::vector<uint8_t> &scratch);

    std::unique_ptr<DeflateEngine> engine_;
    std::unique_ptr<DeflateEngine> ranking_;    // best: ranks the ways of filtering a still's band
    std::unique_ptr<DeflateEngine> frame_ranking_;                   // best: an animation frame's
    std::vector<std::unique_ptr<DeflateEngine>> small_band_engines_; // best: second opinions
    std::unique_ptr<DeflateEngine> large_output_engine_;             // best: a large output's bands
    std::unique_ptr<DeflateEngine> frame_engine_;                    // best: an animation's frames
    Compression level_ = Compression::standard; // engine_'s
    std::vector<uint8_t> filtered_;             // one filtered row
    std::vector<uint8_t> packed_;               // the band's rows packed (best)
    SegmentBytes trial_;                        // a candidate segment (best)
};

// The zlib header that deflate itself would write for a 32 KiB window and level.
void zlib_header(uint8_t header[2], Compression level);
// The Adler-32 of a sequence whose first part has first (an Adler-32) and whose second part,
// second_size bytes long, has second.
uint32_t combine_adler(uint32_t first, uint32_t second, uint64_t second_size);
// Appends the 4-byte stream trailer (big-endian Adler-32).
void append_adler(uint32_t adler, std::vector<uint8_t> &bytes);

} // namespace lumnex_io

#endif
