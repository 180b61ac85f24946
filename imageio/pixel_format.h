// pixel_format.h: the PNG colour type an output is written in, and the packing of magnified
// RGBA rows into it.
//
// The program writes 8-bit RGB, or RGBA when the input declares transparency. The best level
// may write the same pixels in less: a palette (with tRNS for its non-opaque entries) when the
// output has at most 256 colours, grey or grey+alpha when every pixel is grey, no alpha when
// every pixel is opaque; decoded, they give back exactly the RGBA pixels. A palette of at most
// 2, 4 or 16 colours takes 1, 2 or 4 bits a pixel, and so does grey whose every value that
// depth holds exactly (a multiple of 255, 85 or 17), whichever is fewer bits (grey on a tie:
// it needs no PLTE). ColourSurvey looks
// at the magnified rows (the output is made once for the survey, once for writing) and
// chooses. A palette is sorted (non-opaque entries first, so that tRNS stops at the last of
// them; then by value), so the file's bytes do not depend on the order the survey saw bands in.
#ifndef LUMNEX_TOOLS_PIXEL_FORMAT_H
#define LUMNEX_TOOLS_PIXEL_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumnex_io {

enum class PixelLayout { rgba, rgb, grey_alpha, grey, palette };

struct PixelFormat {
    PixelLayout layout = PixelLayout::rgb;
    // For palette: the colours as R, G, B, A bytes, at most 256.
    std::vector<std::array<uint8_t, 4>> palette;
    // Bits a sample: 8, or 1, 2 or 4 for palette and grey.
    unsigned bit_depth = 8;

    // Bytes a pixel, as PNG's filters count them: 1 for the sub-byte depths.
    unsigned bytes_per_pixel() const;
    // Bytes of a row of width pixels, the last byte padded with zero bits.
    size_t row_bytes(uint32_t width) const;
    bool has_alpha() const { return layout == PixelLayout::rgba || layout == PixelLayout::grey_alpha; }
    // The PNG colour type (PNG_COLOR_TYPE_*).
    int png_colour_type() const;
    // Entries of tRNS: up to the last palette entry that is not opaque.
    size_t transparent_entries() const;
};

// The format the program writes at the fast and standard levels.
PixelFormat plain_format(bool with_alpha);

// What the magnified pixels are, gathered band by band on any threads (one survey each) and
// merged.
class ColourSurvey {
public:
    // count rows of width RGBA pixels, stride bytes apart.
    void add(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width);
    void merge(const ColourSurvey &other);
    // The smallest format for these pixels. allow_grey false when a grey colour type is not
    // allowed (an ICC profile for colour), with_alpha: whether the plain format has alpha.
    PixelFormat choose(bool with_alpha, bool allow_grey) const;

private:
    bool insert(uint32_t colour);

    bool opaque_ = true;
    bool grey_ = true;
    bool many_colours_ = false; // more than 256: no palette
    // An open-addressed set of up to 256 colours (R | G << 8 | B << 16 | A << 24), 0 = empty
    // slot, with zero_seen for the colour 0.
    std::array<uint32_t, 512> colours_{};
    unsigned count_ = 0;
    bool zero_seen_ = false;
};

// Packs rows of RGBA into a format's samples, pixel by pixel.
class PixelPacker {
public:
    explicit PixelPacker(const PixelFormat &format);
    // width RGBA pixels into format.row_bytes(width) bytes.
    void pack(const uint8_t *rgba, uint32_t width, uint8_t *out) const;

private:
    uint8_t index_of(uint32_t colour) const;
    // width samples of format_.bit_depth < 8 bits, sample_at(x) each, packed into bytes.
    template <typename SampleAt> void pack_bits(uint32_t width, uint8_t *out, SampleAt sample_at) const;

    const PixelFormat &format_;
    std::array<uint32_t, 512> keys_{}; // colour + 1 of each palette entry, open-addressed
    std::array<uint8_t, 512> indices_{};
};

} // namespace lumnex_io

#endif
