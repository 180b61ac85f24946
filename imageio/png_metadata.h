// png_metadata.h: what a PNG says beside its pixels that the output carries over.
//
// Magnifying makes new pixels from old ones but does not change what the numbers mean, so the
// colour-space chunks (the sRGB intent, gAMA, cHRM and the ICC profile of iCCP) are written as
// they were read. Values are in PNG's own units (gamma and chromaticities times 100000).
//
// The resolution (pHYs) is kept as it is, not multiplied by 4: the magnified image is the same
// picture shown four times larger, on paper as on screen, as image editors keep the resolution
// when they enlarge; scaled, it would print at the old size, with the old pixels' blockiness
// drawn finer, which a pixel-art magnifier is not for. Its unit may be metres or none (an
// aspect ratio alone), kept either way.
//
// The text chunks (tEXt, zTXt, iTXt) are kept byte for byte, compressed ones never inflated,
// in the order they came, those from after the image data written before it with the others.
// Everything else is dropped: tRNS and PLTE (the output is RGB or RGBA, since the blends make
// new colours), sBIT, bKGD, hIST and sPLT (they describe the input's samples or palette),
// tIME (the output is a new image), eXIf (its sizes and thumbnail are the input's), oFFs,
// pCAL and sCAL (placement and physical scale of the input's pixel grid), and chunks unknown
// to the program (what they say about the pixels cannot be known).
#ifndef LUMNEX_IMAGEIO_PNG_METADATA_H
#define LUMNEX_IMAGEIO_PNG_METADATA_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumnex_png {

struct Chromaticities {
    int32_t white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y;
};

struct ColourChunks {
    bool has_srgb = false;
    int srgb_intent = 0;
    bool has_gamma = false;
    int32_t gamma = 0;
    bool has_chromaticities = false;
    Chromaticities chromaticities{};
    bool has_icc_profile = false;
    std::string icc_profile_name;
    std::vector<uint8_t> icc_profile;
};

struct Resolution {
    uint32_t x = 0, y = 0; // pixels per unit
    int unit = 0;          // 0: unknown (an aspect ratio), 1: the metre
};

// A chunk as it was in the file, without its length and CRC.
struct RawChunk {
    std::string type; // four letters
    std::vector<uint8_t> data;
};

struct PngMetadata {
    ColourChunks colour;
    bool has_resolution = false;
    Resolution resolution;
    std::vector<RawChunk> text; // tEXt, zTXt and iTXt, in file order
};

} // namespace lumnex_png

#endif
