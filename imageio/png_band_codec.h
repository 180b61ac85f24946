// png_band_codec.h: PNG image data made band by band, as pigz makes gzip data.
//
// A PNG's image data is one zlib stream of filtered rows. Each band is filtered and raw-deflated
// on its own (deflate_segments.h: Sub for its first row, Up for the others, the piece ended by a
// sync flush or, for the last, the end of the stream), so that pieces made on any thread join by
// concatenation; the first piece starts with the zlib header, and join puts the Adler-32 of the
// whole, combined from the pieces', after the last. The output is RGBA, or RGB when with_alpha is false
// (each pixel's fourth byte dropped). The compression settings are those of deflate_settings.h.
#ifndef LUMNEX_IMAGEIO_PNG_BAND_CODEC_H
#define LUMNEX_IMAGEIO_PNG_BAND_CODEC_H

#include "band_codec.h"

#include <cstdint>
#include <memory>

namespace lumnex_png {

class PngBandCodec : public BandCodec {
public:
    explicit PngBandCodec(bool with_alpha) : with_alpha_(with_alpha) {}
    std::unique_ptr<BandEncoder> make_encoder() const override;
    // A waiting piece keeps its compressed bytes, at most about a band's magnified bytes.
    uint64_t held_while_waiting(uint64_t band_bytes) const override { return band_bytes; }
    void join(uint32_t band, uint32_t bands, EncodedBand &piece) override;

private:
    const bool with_alpha_;
    uint32_t adler_ = 1; // of the pieces joined so far
};

} // namespace lumnex_png

#endif
