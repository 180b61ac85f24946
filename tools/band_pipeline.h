// band_pipeline.h: magnifies and compresses bands of an image on several threads, and writes
// them in order, in bounded memory.
//
// zlib on one thread takes many times longer to compress a 4x output than the library takes to
// make it (docs/performance.md), so a large image is encoded the way pigz compresses: the output is cut
// into bands of band_rows source rows, and each worker takes the next band, magnifies it
// (one library thread; the workers are the parallelism), filters and raw-deflates it into a
// segment of its own (deflate_segments.h). The calling thread writes the segments in band order
// as IDAT chunks through the encoder, the zlib header before the first and the combined
// Adler-32 after the last, so the PNG holds one ordinary zlib stream. Memory stays bounded:
// each worker holds one magnified band, and at most eight bands per worker are in flight, the
// compressed ones waiting to be written in order.
//
// encode_region does the same for a rectangle of the image (an animation frame's changed part,
// see animation_magnify.h): the region's source rows are magnified whole, with their neighbours
// from the whole image, and only its columns are compressed; each piece of the stream goes to
// a writer (an IDAT or fdAT chunk). With one worker, or one band, it all happens on the calling
// thread, in a BandEncoder the caller keeps from one region to the next. The bytes are the same
// whatever the number of workers.
//
// The encoder must have begun (PngEncoder::begin) and is finished by the caller. on_rows, when
// set, is called on the calling thread after each band is written. Returns the failure, if any.
#ifndef LUMNEX_TOOLS_BAND_PIPELINE_H
#define LUMNEX_TOOLS_BAND_PIPELINE_H

#include "band_magnifier.h"
#include "deflate_segments.h"
#include "failure.h"
#include "png_encoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumnex_png {

// Source rows [first_row, end_row) and columns [first_column, end_column), none empty.
struct SourceRegion {
    uint32_t first_row = 0, end_row = 0;
    uint32_t first_column = 0, end_column = 0;
};

// Takes the next piece of the zlib stream, or returns false with the reason in error.
using ImageDataWriter = std::function<bool(const uint8_t *data, size_t size, std::string &error)>;
using RowsProgress = std::function<void(uint32_t rows_done, uint32_t rows_total)>;

// One band at a time: magnified into rows of its own, then compressed into a segment. Keeps
// its buffers and its compressor from one band to the next.
class BandEncoder {
public:
    // Band number band of region, band_rows source rows a band.
    Failure encode(const RgbaView &image, const SourceRegion &region, const BandSettings &settings,
                   bool with_alpha, uint32_t band_rows, uint32_t band, DeflateSegment &segment);

private:
    BandCompressor compressor_;
    std::unique_ptr<uint8_t[]> rows_;
    size_t rows_size_ = 0;
};

Failure encode_region(const RgbaView &image, const SourceRegion &region, const BandSettings &settings,
                      bool with_alpha, uint32_t band_rows, unsigned workers, BandEncoder &serial,
                      const ImageDataWriter &write, const RowsProgress &on_rows);

// The whole image, as IDAT chunks of the encoder.
Failure encode_bands_in_parallel(const RgbaView &image, const BandSettings &settings, bool with_alpha,
                                 uint32_t band_rows, unsigned workers, PngEncoder &encoder,
                                 const RowsProgress &on_rows);

} // namespace lumnex_png

#endif
