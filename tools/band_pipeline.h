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
// The encoder must have begun (PngEncoder::begin) and is finished by the caller. on_rows, when
// set, is called on the calling thread after each band is written. Returns the failure, if any.
#ifndef LUMNEX_TOOLS_BAND_PIPELINE_H
#define LUMNEX_TOOLS_BAND_PIPELINE_H

#include "band_magnifier.h"
#include "failure.h"
#include "png_encoder.h"

#include <cstdint>
#include <functional>

namespace lumnex_png {

Failure encode_bands_in_parallel(const RgbaView &image, const BandSettings &settings, bool with_alpha,
                                 uint32_t band_rows, unsigned workers, PngEncoder &encoder,
                                 const std::function<void(uint32_t rows_done, uint32_t rows_total)> &on_rows);

} // namespace lumnex_png

#endif
