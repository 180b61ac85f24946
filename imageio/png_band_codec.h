// png_band_codec.h: PNG image data made band by band, as pigz makes gzip data.
//
// A PNG's image data is one zlib stream of filtered rows. Each band is filtered and raw-deflated
// on its own (deflate_segments.h: Sub for its first row, Up for the others, the piece ended by a
// sync flush or, for the last, the end of the stream), so that pieces made on any thread join by
// concatenation; the first piece starts with the zlib header, and join puts the Adler-32 of the
// whole, combined from the pieces', after the last. The coding says the rows' format (RGBA, RGB,
// or at the best level any lossless format the image fits, pixel_format.h) and the level, whose
// engine compresses the pieces (deflate_engine.h).
#ifndef LUMNEX_IMAGEIO_PNG_BAND_CODEC_H
#define LUMNEX_IMAGEIO_PNG_BAND_CODEC_H

#include "band_codec.h"
#include "deflate_segments.h"

#include <cstdint>
#include <memory>

namespace lumnex_io {

class PngBandCodec : public BandCodec {
public:
    // coding must outlive the codec; its format may still be settled (the best level's survey
    // of the output, output_survey.h) before the first band is encoded.
    explicit PngBandCodec(const ImageCoding &coding) : coding_(coding) {}
    std::unique_ptr<BandEncoder> make_encoder() const override;
    // At best, bands of 4 MiB for an output of at most 32 MiB: each segment starts with an empty
    // window, and the best level packs a band into as little as an eighth of its bytes (a 4-bit
    // palette); freeciv trident's grid.png came out 2.6% smaller than with 1 MiB bands. At most
    // 8 such bands, so the workers' bands, the encoders' copies and the waiting pieces stay
    // within band_memory_budget; a larger output keeps 1 MiB bands for its cores.
    uint64_t band_bytes(uint64_t image_bytes) const override
    {
        const uint64_t large = uint64_t{4} << 20;
        if (coding_.compression == Compression::best && image_bytes <= 8 * large)
            return large;
        return BandCodec::band_bytes(image_bytes);
    }
    // A piece keeps its compressed bytes, at most about a band's magnified bytes (a band of
    // noise does not compress).
    uint64_t held_while_waiting(uint64_t band_bytes) const override { return band_bytes; }
    // Measured (docs/performance.md): zlib's and igzip's streams take under 1 MiB; the best
    // level keeps the band packed, the engine's copy of it filtered and the ranking trial's
    // output, each at most a band, and libdeflate's level 11 touches 7.4 MiB of its own (and
    // the ranking engine's level 6 0.4 MiB, as does 7, the same compressor) compressing a band
    // of 1 MiB.
    uint64_t held_by_encoder(uint64_t band_bytes) const override
    {
        constexpr uint64_t mib = uint64_t{1} << 20;
        return coding_.compression == Compression::best ? 3 * band_bytes + 8 * mib : mib;
    }
    void join(uint32_t band, uint32_t bands, EncodedBand &piece) override;

private:
    const ImageCoding &coding_;
    uint32_t adler_ = 1; // of the pieces joined so far
};

} // namespace lumnex_io

#endif
