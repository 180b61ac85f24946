/*
 * Compresses each band's rows into a piece of one zlib stream and chains the pieces' checksums.
 * Each encoder owns its compressor and a copy of the coding, while join updates the codec's single
 * running Adler-32, so it must be called once for each band, in band order.
 */
#include "png_band_codec.h"

namespace lumnex_io {

namespace {

class PngBandEncoder : public BandEncoder {
public:
    explicit PngBandEncoder(const ImageCoding &coding) : coding_(coding) {}

    bool encode(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, bool first, bool last,
                EncodedBand &out) override
    {
        // The segment compresses into the piece's own buffer, which keeps its room from one
        // band to the next.
        segment_.bytes.swap(out.bytes);
        const bool ok = compressor_.compress(rows, stride, count, width, coding_, first, last, segment_);
        segment_.bytes.swap(out.bytes);
        out.checksum = segment_.adler;
        // The length before compression, which is what combining Adler-32 values needs.
        out.encoded_size = segment_.filtered_size;
        return ok;
    }

private:
    const ImageCoding coding_;
    BandCompressor compressor_;
    DeflateSegment segment_;
};

} // namespace

std::unique_ptr<BandEncoder> PngBandCodec::make_encoder() const
{
    return std::make_unique<PngBandEncoder>(coding_);
}

void PngBandCodec::join(uint32_t band, uint32_t bands, EncodedBand &piece)
{
    adler_ = band == 0 ? piece.checksum : combine_adler(adler_, piece.checksum, piece.encoded_size);
    if (band + 1 == bands)
        append_adler(adler_, piece.bytes);
}

} // namespace lumnex_io
