// band_pipeline.h: magnifies and compresses an image a band of rows at a time, on one thread
// or several, and writes the bands in order, in bounded memory and with the same bytes however
// many threads there are.
//
// Compressing a 4x output on one thread takes many times longer than the library takes to make
// it (docs/performance.md), so the image is encoded the way pigz compresses: the output is cut
// into bands of plan.band_rows source rows, and each worker takes the next band, magnifies it
// and hands it to the codec's encoder (band_codec.h; for PNG, png_band_codec.h: filtered and
// raw-deflated into a piece of one zlib stream). The calling thread has the codec join the
// pieces and writes them in band order through the writer (IDAT chunks for a still). The band
// layout depends on the image's size alone (plan_bands), and each piece on its band's rows
// alone, so the bytes are the same for any number of workers, on any machine with the same
// deflate engine (deflate_engine.h).
//
// Memory stays bounded: each worker holds one magnified band, its encoder and the piece it is
// encoding (what the last two hold, the codec says), and the encoded pieces waiting to be
// written in order hold at most plan.waiting_bytes together: a worker takes a band only while
// they hold less (or when the writer waits for that very band), and each piece's bytes are
// given back once written, so what is held is what the pieces really take, not a guess at it.
// At most plan.slots bands are in flight. The plan keeps what the workers hold within
// band_memory_budget (at least one worker, for images so wide that a single band passes it),
// whatever the number of threads asked for.
//
// encode_region does it for a rectangle of the image (the whole of a still, an animation
// frame's changed part, see magnify_file.h): the region's source rows are magnified whole,
// with their neighbours from the whole image, and only its columns are compressed; each piece of
// the stream goes to a writer (an IDAT or fdAT chunk, or rows of a WebP's picture). Its plan is plan_bands(image width, region height): the
// bands span whole rows. A BandWorkspace kept by the caller serves the bands made on the
// calling thread, from one region to the next, so that an animation of many small frames does
// not set up its encoder for each.
//
// The writer's file must have begun and is finished by the caller. on_rows, when
// set, is called on the calling thread after each band is written. Returns the failure, if any.
#ifndef LUMNEX_IMAGEIO_BAND_PIPELINE_H
#define LUMNEX_IMAGEIO_BAND_PIPELINE_H

#include "band_codec.h"
#include "band_magnifier.h"
#include "failure.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumnex_io {

// What the workers' bands and the segments in flight may hold together.
constexpr uint64_t band_memory_budget = uint64_t{128} << 20;

struct BandPlan {
    uint32_t band_rows = 1; // source rows in a band (the last may have fewer)
    uint32_t bands = 1;
    uint64_t band_bytes = 0; // RGBA output of a full band
    unsigned workers = 1;    // bands magnified and compressed at once
    unsigned slots = 1;      // bands in flight, being made or waiting to be written
    int library_threads = 1; // the threads each worker's lumnex_magnify may use
    uint64_t piece_bytes = 0;   // what an encoded band holds, at most (the codec says)
    uint64_t encoder_bytes = 0;   // what a worker's encoder holds beside its band (the codec says)
    uint64_t waiting_bytes = 0;   // what the encoded bands waiting to be written may hold together
    uint64_t magnifier_bytes = 0; // the working rows of every thread of the magnifier
    // At most what the bands hold: each worker's band, encoder and piece, the waiting pieces and
    // the magnifier's working rows.
    uint64_t memory() const
    {
        return uint64_t{workers} * (band_bytes + encoder_bytes + piece_bytes) + waiting_bytes + magnifier_bytes;
    }
};

// The bands of a width x height image, magnified scale times with up to threads threads in all.
// The band layout depends on width, height and scale alone; the workers on threads, the CPUs the caller
// may use (0: as many as threads), band_memory_budget and what the codec's bands hold.
BandPlan plan_bands(uint32_t width, uint32_t height, uint32_t scale, unsigned threads, unsigned cpus,
                    const BandCodec &codec);

using RowsProgress = std::function<void(uint32_t rows_done, uint32_t rows_total)>;

// Source rows [first_row, end_row) and columns [first_column, end_column), none empty.
struct SourceRegion {
    uint32_t first_row = 0, end_row = 0;
    uint32_t first_column = 0, end_column = 0;
};

// Takes the next piece of the zlib stream, or returns why it cannot (its failure ends the region).
using ImageDataWriter = std::function<Failure(const uint8_t *data, size_t size)>;

// A worker's buffers: one magnified band and the codec's encoder (made on first use).
struct BandWorkspace {
    std::unique_ptr<BandEncoder> encoder;
    std::unique_ptr<uint8_t[]> rows;
    size_t rows_size = 0;
};

// plan: plan_bands(image.width, region height, settings.scale, threads, cpus, codec). workspace, when given, is
// used for the bands made on the calling thread, and must have been used with this codec only.
// A failed allocation on the calling thread throws std::bad_alloc, for magnify_file to catch;
// one on a worker's thread, which no exception may leave, is returned as FailureCode::memory.
Failure encode_region(const RgbaView &image, const SourceRegion &region, const BandSettings &settings, BandCodec &codec,
                      const BandPlan &plan, const ImageDataWriter &write, const RowsProgress &on_rows,
                      BandWorkspace *workspace = nullptr);

// A still's bands made while its image is still being decoded, from its first row down, so
// that the cores magnify and compress while one thread decodes: a worker takes the next band
// once its rows and the neighbours its magnification reads are decoded (all of them when the
// edges wrap). The pieces wait until the caller, the image decoded and the output begun, writes
// them in order; while they wait they hold no more than encode_region's waiting pieces may,
// and the workers wait when that is full. Until the image is decoded the decoding thread stands
// for one of the plan's workers, which starts when write is called. The bands, the pieces and the bytes written are
// encode_region's for the whole image with the same plan; made for plan.workers > 1 (with one,
// nothing would run beside the decoding). Destroyed before write, it stops the workers, and
// nothing has been written.
class BandsAsDecoded {
public:
    // image: the canvas being decoded, none of its rows read before rows_decoded says so.
    BandsAsDecoded(const RgbaView &image, const BandSettings &settings, BandCodec &codec, const BandPlan &plan);
    ~BandsAsDecoded();
    BandsAsDecoded(const BandsAsDecoded &) = delete;
    BandsAsDecoded &operator=(const BandsAsDecoded &) = delete;

    // The image's rows [0, rows) are final; rows never decreases.
    void rows_decoded(uint32_t rows);
    // Once every row is decoded: writes the bands in order as encode_region does, waiting for
    // those not yet made, and returns the failure, if any (a worker's among them).
    Failure write(const ImageDataWriter &write, const RowsProgress &on_rows);

private:
    struct Run;
    std::unique_ptr<Run> run_;
    unsigned workers_;
};

} // namespace lumnex_io

#endif
