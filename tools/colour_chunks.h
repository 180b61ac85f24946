// colour_chunks.h: the colour-space facts of a PNG that the output carries over unchanged.
//
// Magnifying makes new pixels from old ones but does not change what the numbers mean, so the
// sRGB intent, gAMA, cHRM and the embedded ICC profile (iCCP) read from the input are written
// to the output as they were. Values are in PNG's own units (gamma and chromaticities times
// 100000). A flag says whether each one is present.
#ifndef LUMNEX_TOOLS_COLOUR_CHUNKS_H
#define LUMNEX_TOOLS_COLOUR_CHUNKS_H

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

} // namespace lumnex_png

#endif
