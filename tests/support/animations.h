// animations.h: animated PNGs and GIFs made to order, for the tests and the fuzzers' seeds,
// and the chunk reader the tests need for the program's output.
//
// An APNG is built as a Png of chunks (png_files.h), each frame's image data made by libpng (a
// PNG of the frame's pixels in the file's colour type, depth and interlace, whose IDAT data
// becomes the frame's fdAT data), so that any chunk can be damaged afterwards. A GIF is written
// by giflib; gif_image_offsets finds each image descriptor in it, for tests that damage one.
// Pixels are 8-bit RGBA (Rgba), rows packed. Nothing here knows how the program composites or
// magnifies.
#ifndef LUMNEX_TESTS_SUPPORT_ANIMATIONS_H
#define LUMNEX_TESTS_SUPPORT_ANIMATIONS_H

#include "support/png_files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumnex_test {

Rgba filled(uint32_t width, uint32_t height, uint32_t rgba); // 0xRRGGBBAA
void put(Rgba &image, uint32_t x, uint32_t y, uint32_t rgba);
uint32_t at(const Rgba &image, uint32_t x, uint32_t y);

// ---- APNG

enum class Format { rgba8, rgb8, palette8, rgba16 };

struct Frame {
    uint32_t x = 0, y = 0;
    Rgba image;
    uint16_t delay_num = 10, delay_den = 100;
    uint8_t dispose = 0; // 0 none, 1 background, 2 previous
    uint8_t blend = 0;   // 0 source, 1 over
};

struct ApngRecipe {
    uint32_t width = 0, height = 0;
    Format format = Format::rgba8; // palette8: a PLTE and tRNS of every colour the images use
    bool interlaced = false;
    // The IDAT image is the first frame; otherwise it is default_image, outside the animation.
    bool default_is_frame = true;
    Rgba default_image;
    std::vector<Frame> frames;
    uint32_t plays = 0;
};

// IHDR, (PLTE, tRNS,) acTL, the frames (fcTL, then IDAT or fdAT), IEND.
Png apng_chunks(const ApngRecipe &recipe);
Bytes make_apng(const ApngRecipe &recipe);
// side x side frames of red and green checks of 4 pixels that move every frame, so that every
// frame changes everywhere: the worst case for an animation's output.
ApngRecipe moving_checks(uint32_t side, uint32_t frames);
// The index of the n-th chunk (from 0) of this type, or -1.
int find_chunk(const Png &png, const std::string &type, int n = 0);
void set_be32(Bytes &bytes, size_t at, uint32_t value);
uint32_t be32(const uint8_t *p);

// A PNG file's chunks, its CRCs checked; none when the bytes are not a whole PNG.
Png read_chunks(const Bytes &png);
// The fcTL chunks of a PNG file: the rectangle, delay and ops of each frame.
struct FrameControl {
    uint32_t sequence, width, height, x, y;
    uint16_t delay_num, delay_den;
    uint8_t dispose, blend;
};
std::vector<FrameControl> frame_controls(const Png &png);

// ---- WebP

// A WebP made by libwebp's animation encoder from the canvases a viewer must show, each for its
// delay in milliseconds (it stores each frame as the rectangle that changed, blended or not,
// disposed or not, as it finds smallest); loop: 0 for ever. One canvas gives a still WebP.
// lossless false: lossy frames of this quality.
Bytes make_webp(const std::vector<Rgba> &canvases, const std::vector<int> &delays_ms, int loop = 0,
                bool lossless = true, float quality = 75);

// Each RIFF chunk of a WebP past its 12-byte header, in file order, an ANMF followed by the
// chunks it nests (which start 16 bytes into its data): the offset of its FourCC and its size.
struct WebpChunk {
    std::string fourcc;
    size_t at = 0;
    uint32_t size = 0;
};
std::vector<WebpChunk> webp_chunks(const Bytes &webp);
void set_le(Bytes &bytes, size_t at, uint32_t value, int byte_count);

// ---- GIF

struct GifFrame {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    Bytes indices;       // width*height colour indices
    Bytes local_palette; // RGB triples (a power of two of them, 2 to 256); empty: the global one
    bool interlaced = false;
    bool control = true; // a graphic control extension before it
    int transparent = -1;
    int disposal = 0;
    uint16_t delay = 10; // hundredths of a second
};

struct GifRecipe {
    uint32_t width = 0, height = 0; // the logical screen
    Bytes global_palette;           // RGB triples (a power of two of them); empty: none
    int loop = -1;                  // NETSCAPE2.0 loop count; -1: no loop extension
    std::vector<GifFrame> frames;
};

Bytes make_gif(const GifRecipe &recipe);
// The offset of each image descriptor (its ',' byte), walking the GIF's blocks.
std::vector<size_t> gif_image_offsets(const Bytes &gif);

// ---- Small sprites

// A palette of 8 colours (RGB triples) and pixel-art frames drawn with it: a blocky background
// and a small sprite whose position depends on step.
Bytes eight_colours();
// Index patterns: a background (indices 1..7 in blocks, some index 0) and a 6x5 sprite.
Bytes background_indices(uint32_t width, uint32_t height);
Bytes sprite_indices(uint32_t step);
// The same as RGBA through a palette, index transparent (or -1) mapped to alpha 0.
Rgba through_palette(const Bytes &indices, uint32_t width, uint32_t height, const Bytes &palette, int transparent);

} // namespace lumnex_test

#endif
