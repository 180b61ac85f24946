// png_decoder.h: reads one PNG into 8-bit RGBA pixels.
//
// Every PNG colour type and depth is accepted: palette (with or without tRNS), grey, grey+alpha,
// RGB and RGBA at 1 to 16 bits, interlaced or not. Palette and grey are expanded, tRNS becomes
// alpha, 16-bit samples keep their high byte, and a missing alpha is 255. An animated PNG
// (one with an acTL chunk) is refused, since keeping only its first frame would silently lose
// the animation. Use: read_header(), look at the header and decide (the size limit is the
// caller's), then read_pixels() once. After a false return, error() is one plain sentence
// fragment such as "not a PNG file" or "truncated PNG file (the data ends early)".
#ifndef LUMNEX_TOOLS_PNG_DECODER_H
#define LUMNEX_TOOLS_PNG_DECODER_H

#include "byte_stream.h"
#include "colour_chunks.h"
#include "libpng_glue.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumnex_png {

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    // An alpha channel or a tRNS chunk: decided by the file's declarations, not its pixels.
    bool has_transparency = false;
    ColourChunks colour;
};

class PngDecoder {
public:
    explicit PngDecoder(ByteSource &source);
    ~PngDecoder();
    PngDecoder(const PngDecoder &) = delete;
    PngDecoder &operator=(const PngDecoder &) = delete;

    bool read_header();
    const PngHeader &header() const { return header_; }
    // Writes height rows of 4*width bytes, stride bytes apart, starting at rgba.
    bool read_pixels(uint8_t *rgba, size_t stride);
    const std::string &error() const { return error_; }

    // libpng's unknown-chunk callback reaches the decoder through this; not for other callers.
    struct Callbacks;

private:
    bool start();
    bool read_info();
    bool read_colour_chunks(void *png_struct, void *png_info);
    bool read_rows(uint8_t *rgba, size_t stride);
    void fail_from_libpng();

    ByteSource &source_;
    LibpngLink link_;
    void *png_ = nullptr;  // png_structp, kept opaque so that users need not include png.h
    void *info_ = nullptr; // png_infop
    void *end_info_ = nullptr; // png_infop of the chunks after the image data
    bool animated_ = false;
    int palette_size_ = 0; // entries of PLTE for a palette image, else 0
    uint32_t palette_rgba_[256] = {}; // R, G, B, A bytes of each entry, in memory order
    PngHeader header_;
    std::string error_;
};

} // namespace lumnex_png

#endif
