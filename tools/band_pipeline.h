// band_pipeline.h: magnifies and compresses an image a band of rows at a time, on one thread
// or several, and writes the bands in order, in bounded memory and with the same bytes however
// many threads there are.
//
// zlib on one thread takes many times longer to compress a 4x output than the library takes to
// make it (docs/performance.md), so the image is encoded the way pigz compresses: the output is
// cut into bands of plan.band_rows source rows, and each worker takes the next band, magnifies
// it, filters and raw-deflates it into a segment of its own (deflate_segments.h). The calling
// thread writes the segments in band order as IDAT chunks through the encoder, the zlib header
// before the first and the combined Adler-32 after the last, so the PNG holds one ordinary zlib
// stream. The band layout depends on the image's size alone (plan_bands), and each segment on
// its band's rows alone, so the bytes are the same for any number of workers, on any machine
// with the same zlib.
//
// Memory stays bounded: each worker holds one magnified band, and at most plan.slots bands are
// in flight, the compressed ones waiting to be written in order. The plan keeps the workers and
// the slots within band_memory_budget together (at least one of each, for images so wide that
// a single band passes it), whatever the number of threads asked for.
//
// The encoder must have begun (PngEncoder::begin) and is finished by the caller. on_rows, when
// set, is called on the calling thread after each band is written. Returns the failure, if any.
#ifndef LUMNEX_TOOLS_BAND_PIPELINE_H
#define LUMNEX_TOOLS_BAND_PIPELINE_H

#include "band_magnifier.h"
#include "failure.h"
#include "png_encoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumnex_png {

// What the workers' bands and the segments in flight may hold together.
constexpr uint64_t band_memory_budget = uint64_t{128} << 20;

struct BandPlan {
    uint32_t band_rows = 1; // source rows in a band (the last may have fewer)
    uint32_t bands = 1;
    uint64_t band_bytes = 0; // RGBA output of a full band
    unsigned workers = 1;    // bands magnified and compressed at once
    unsigned slots = 1;      // bands in flight, being made or waiting to be written
    int library_threads = 1; // the threads each worker's lumnex_magnify may use
    // At most what the bands hold: each worker's band and each slot's segment.
    uint64_t memory() const { return uint64_t{workers + slots} * band_bytes; }
};

// The bands of a width x height image, magnified with up to threads threads in all. The
// band layout depends on width and height alone; the workers on threads, the usable CPUs
// (cpu_count.h) and band_memory_budget.
BandPlan plan_bands(uint32_t width, uint32_t height, unsigned threads);

Failure encode_bands(const RgbaView &image, const BandSettings &settings, bool with_alpha, const BandPlan &plan,
                     PngEncoder &encoder, const std::function<void(uint32_t rows_done, uint32_t rows_total)> &on_rows);

} // namespace lumnex_png

#endif
