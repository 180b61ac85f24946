// png_files.h: PNG files for the tests of the lumnex program, and what their pixels must become.
//
// Two ways to make a PNG: a recipe written with libpng (any colour type, depth and interlace,
// with the RGBA pixels it stands for), and a PNG built chunk by chunk with zlib, so that any
// part can be made wrong on purpose (a CRC, a length, a dimension, the compressed stream, a
// missing or extra chunk). A strict reader decodes a whole file back, and lumnex_magnify of
// RGBA pixels gives what every output must equal.
#ifndef LUMNEX_TESTS_SUPPORT_PNG_FILES_H
#define LUMNEX_TESTS_SUPPORT_PNG_FILES_H

#include "support/program.h"

#include <lumnex/lumnex.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace lumnex_test {

struct Rgba {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes pixels; // 4 bytes a pixel, rows packed
    bool operator==(const Rgba &other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

// --- PNGs written with libpng ------------------------------------------------------------------

// A text chunk as libpng reads and writes it.
struct PngText {
    int compression = -1; // PNG_TEXT_COMPRESSION_NONE (tEXt), _zTXt, PNG_ITXT_COMPRESSION_NONE or _zTXt
    std::string key, text;
    std::string language, translated_key; // iTXt only
    bool operator==(const PngText &other) const
    {
        return compression == other.compression && key == other.key && text == other.text &&
               language == other.language && translated_key == other.translated_key;
    }
};

// A pHYs chunk.
struct PngResolution {
    uint32_t x = 0, y = 0;
    int unit = 0; // PNG_RESOLUTION_UNKNOWN or PNG_RESOLUTION_METER
    bool operator==(const PngResolution &other) const { return x == other.x && y == other.y && unit == other.unit; }
};

// A PNG to write: samples are given at the file's own depth, one value a channel.
struct PngRecipe {
    int colour_type = 6; // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlaced = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> samples;      // width*height*channels, or indices for a palette
    std::vector<uint8_t> palette;       // RGB triples
    std::vector<uint8_t> palette_alpha; // tRNS for a palette
    bool has_trns_colour = false;       // tRNS for grey or RGB
    uint16_t trns_grey = 0, trns_red = 0, trns_green = 0, trns_blue = 0;
    bool animated = false; // an acTL chunk before the image data
    bool srgb = false;
    bool gamma_and_chromaticities = false;
    std::vector<uint8_t> icc_profile;
    bool has_resolution = false;
    PngResolution resolution;
    std::vector<PngText> texts_before; // before the image data
    std::vector<PngText> texts_after;  // after it
};

int channels_of(int colour_type);
// A recipe of the given kind filled with blocky, pixel-art-like content and some noise.
PngRecipe make_recipe(int colour_type, int bit_depth, bool interlaced, bool with_trns, uint32_t width, uint32_t height,
                      uint32_t seed);
// The kinds of PNG input the program is tested on: every colour type and depth, with and without
// tRNS, some interlaced (cli/input_formats_test.cpp; cli/png_fixtures.cpp writes one file of each).
struct InputKind {
    const char *name;
    int colour_type;
    int bit_depth;
    bool interlaced;
    bool with_trns;
    friend void PrintTo(const InputKind &c, std::ostream *out) { *out << c.name; }
};
const std::vector<InputKind> &input_kinds();
// The 8-bit RGBA pixels a recipe stands for: the expansion every PNG reader agrees on.
Rgba expected_rgba(const PngRecipe &recipe);
Bytes encode_png(const PngRecipe &recipe);
void write_png(const std::string &path, const PngRecipe &recipe);
// An 8-bit RGBA image as a PNG (colour type 6).
void write_rgba_png(const std::string &path, const Rgba &image);
// A minimal valid ICC profile for RGB data, as libpng checks them.
Bytes tiny_rgb_icc_profile();

// --- PNGs built chunk by chunk -----------------------------------------------------------------

// One chunk; with bad_crc its stored CRC is off by one bit (a damaged chunk).
struct Chunk {
    std::string type;
    Bytes data;
    bool bad_crc = false;
};

// A PNG as its chunks, serialised on demand: easy to damage one part at a time.
struct Png {
    std::vector<Chunk> chunks;
    Bytes bytes() const;
    // The index of the first chunk of this type, or -1.
    int find(const std::string &type) const;
};

Bytes signature();
Bytes serialise(const Chunk &chunk);
Bytes ihdr_data(uint32_t width, uint32_t height, int bit_depth, int colour_type, bool interlaced = false);
Bytes zlib_compress(const Bytes &raw);

// An 8-bit image with rows of filter type 0: colour_type 2 (RGB, 3 bytes a pixel), 3 (palette,
// 1 byte a pixel; palette holds RGB triples) or 6 (RGBA). samples: width*height*channels bytes.
Png make_png(uint32_t width, uint32_t height, int colour_type, const Bytes &samples, const Bytes &palette = {});
// A small RGBA sprite with flat regions and transparency.
Png sprite_png();
// Noisy RGB: slow to compress and large when magnified, for batches that must take a while.
Png noise_rgb_png(uint32_t width, uint32_t height, uint32_t seed);
// A width x height RGBA image of one colour, compressed row by row without holding it whole.
Bytes flat_rgba_png(uint32_t width, uint32_t height);
// A zlib stream of raw_size zero bytes, made from one compressed megabyte repeated, so that a
// stream that inflates to gigabytes costs milliseconds to make.
Bytes zero_zlib_stream(uint64_t raw_size);
// The same for raw_size copies of byte.
Bytes filled_zlib_stream(uint64_t raw_size, uint8_t byte);

// --- Reading PNGs back -------------------------------------------------------------------------

// A whole PNG read strictly (every row, the chunks up to IEND, every CRC and the zlib
// checksum; a libpng warning and any byte after IEND count as failures) as 8-bit RGBA, with
// the header and the colour chunks. ok is false, with the reason in error, for anything short
// of a whole, valid file and nothing else.
struct Decoded {
    bool ok = false;
    std::string error;
    Rgba image;
    int colour_type = -1;
    int bit_depth = 0;
    bool srgb = false;
    int srgb_intent = -1;
    bool gamma = false;
    int32_t gamma_value = 0;
    bool chromaticities = false;
    int32_t white_x = 0;
    Bytes icc_profile;
    bool has_resolution = false;
    PngResolution resolution;
    std::vector<PngText> texts;           // in file order
    std::vector<std::string> chunk_types; // every chunk, in file order
};
// A failure of the current test, too, when the file is not a readable PNG.
Decoded decode_png(const std::string &path);
// check_crc false: damaged chunk CRCs are passed over, so that a check behind them shows.
Decoded decode_png_bytes(const Bytes &bytes, bool check_crc = true);

// --- What the outputs must be ------------------------------------------------------------------

// lumnex_magnify of RGBA pixels, by default with the program's defaults (clamp, alpha-aware,
// factor 4, no cells).
Rgba magnify(const Rgba &image, int edge = LUMNEX_EDGE_CLAMP, int alpha = LUMNEX_ALPHA_AWARE, int scale = 4,
             uint32_t cell_width = 0, uint32_t cell_height = 0);
// Cut-out and paste for the sheet and tiling tests.
Rgba crop(const Rgba &image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void paste(Rgba &target, const Rgba &piece, uint32_t x, uint32_t y);
Rgba tile(const Rgba &image, uint32_t across, uint32_t down);

} // namespace lumnex_test

#endif // LUMNEX_TESTS_SUPPORT_PNG_FILES_H
