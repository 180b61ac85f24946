// band_codec.h: what the band pipeline hands each magnified band to, so that it knows no format.
//
// The pipeline (band_pipeline.h) cuts the output into bands, magnifies them on its workers and
// writes them in band order. A codec turns one band of magnified RGBA rows into its piece of the
// file's image data (a BandEncoder, one a worker, on the worker's thread) and joins the pieces on
// the writing thread as they are written in order (join: a trailer after the last, say). The
// pipeline's memory plan asks the codec what a band waiting to be written holds. The bytes of a
// piece may depend on its own rows alone, so that the image data is the same however many
// workers make the pieces. png_band_codec.h is the PNG codec.
//
// A codec object serves one stream at a time: join is called for bands 0, 1, ... of a stream,
// band 0 starting it afresh, and never from two threads at once. make_encoder and
// held_while_waiting are const and may be called from any thread.
#ifndef LUMNEX_IMAGEIO_BAND_CODEC_H
#define LUMNEX_IMAGEIO_BAND_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumnex_io {

struct EncodedBand {
    std::vector<uint8_t> bytes; // the band's piece of the image data, written as it is once joined
    uint32_t checksum = 0;      // of the bytes the piece encodes, for a codec whose stream ends with one
    uint64_t encoded_size = 0;  // their number
};

class BandEncoder {
public:
    virtual ~BandEncoder() = default;
    // Replaces out's content with the piece for count rows of 4*width RGBA bytes, stride bytes
    // apart; first and last say whether the band starts or ends the stream. False only when out
    // of memory.
    virtual bool encode(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, bool first, bool last,
                        EncodedBand &out) = 0;
};

class BandCodec {
public:
    virtual ~BandCodec() = default;
    virtual std::unique_ptr<BandEncoder> make_encoder() const = 0;
    // The magnified RGBA bytes a band should hold, for an output of image_bytes. 1 MiB: small enough that a 512x512 sheet makes
    // 16 bands for the cores to share and that each worker holds about 1 MiB, large enough that
    // the empty deflate window each band starts with and its Sub-filtered first row cost little.
    // Half and twice this size measured the same within the noise (docs/performance.md,
    // parallel_band_bytes). A codec that gains from longer pieces asks for more.
    virtual uint64_t band_bytes(uint64_t /*image_bytes*/) const { return uint64_t{1} << 20; }
    // At most what an encoded band holds while it waits to be written, for a band whose
    // magnified rows take band_bytes.
    virtual uint64_t held_while_waiting(uint64_t band_bytes) const = 0;
    // What an encoder holds beside the band it encodes and its piece, at most: measured, so
    // that the memory budget grants the threads a file can really afford.
    virtual uint64_t held_by_encoder(uint64_t band_bytes) const = 0;
    // Band band of bands, in order, just before it is written: piece may gain bytes.
    virtual void join(uint32_t band, uint32_t bands, EncodedBand &piece) = 0;
};

} // namespace lumnex_io

#endif
