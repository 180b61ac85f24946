// What the lumnex_magnify tests add to the shared images (support/images.h): random images,
// the hq4x_32 oracle, calls of lumnex_magnify into packed buffers, RGBA8 byte images, and
// buffers fenced by guard pages.
//
// The oracle helpers call hq4x_32 and Diff, which write the process-wide scratch words: call
// them from one thread only.
#ifndef LUMNEX_TESTS_API_SUPPORT_H
#define LUMNEX_TESTS_API_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <lumnex/lumnex.h>

#include "support/images.h"

using lumnex_test::blank_image;
using lumnex_test::first_difference;
using lumnex_test::from_art;
using lumnex_test::hex;
using lumnex_test::Image;

// The factors of LUMNEX_FACTORS (lumnex.h), in its order, each with how it is made, so that the
// tests go over every factor the library lists.
struct ListedFactor {
    int factor;
    bool averaged; // false: magnified
    int from;      // 1: the source
};
const std::vector<ListedFactor> &listed_factors();
// The listed factors but the default one; those made by an average.
std::vector<int> other_factors();
std::vector<int> averaged_factors();

// Pixels drawn uniformly from the palette by a fixed-seed generator (the same image every run).
Image random_image(int width, int height, const std::vector<uint32_t> &palette, uint32_t seed);

// Colours spaced so that, against a centre of grey 0x80, about half of the neighbours are alike:
// greys 32 Y-steps apart (neighbouring greys alike, greys two steps apart differ), a colour that
// differs from grey 0x80 only in U, one that differs only in V, and grey 0x80 at half alpha
// (the same RGB, so alike, but a different word).
const std::vector<uint32_t> &mixed_palette();

// The reference: hq4x_32 (which needs the colour table filled: done here). One thread only.
Image hq4x(const Image &source);

// The difference pattern of pixel (x, y) with the border repeated (bit 0 for the upper left
// neighbour w1 ... bit 7 for w9), by Diff; and the four edge tests 4-2, 2-6, 6-8, 8-4 (bits 0-3).
// One thread only (Diff writes the scratch words).
int clamped_pattern(const Image &image, int x, int y);
int clamped_edge_tests(const Image &image, int x, int y);

// The image repeated nx times across and ny times down; and a rectangle cut out of an image.
Image tiled(const Image &source, int nx, int ny);
Image crop(const Image &source, int x, int y, int width, int height);

// lumnex_options with the given modes and every row.
lumnex_options make_options(int layout = LUMNEX_LAYOUT_ARGB32, int edge = LUMNEX_EDGE_CLAMP,
                            int alpha = LUMNEX_ALPHA_PLAIN, int threads = 1);

// lumnex_magnify of the source rows [first_row, last_row) with packed strides, in the layout that
// options names (an RGBA8 call gets the bytes of to_rgba8 and its result is read back the same
// way). Returns the band, scale (4 unless set) times width wide; a call that does not return LUMNEX_OK is a test failure
// and gives an empty image.
Image magnify(const Image &source, const lumnex_options &options);

// R, G, B, A bytes per pixel, in memory order; and back.
std::vector<uint8_t> to_rgba8(const Image &image);
Image from_rgba8(const std::vector<uint8_t> &bytes, int width, int height);

// The ARGB word with its alpha byte replaced.
inline uint32_t with_alpha(uint32_t colour, uint32_t alpha) { return (colour & 0x00FFFFFFu) | alpha << 24; }

// A read-write mapping of `bytes` bytes with a PROT_NONE page on each side. at_end places the
// data so that its last byte is the last byte before the upper guard page (a write or read one
// byte past the end faults); otherwise its first byte follows the lower guard page directly.
class GuardedBuffer {
public:
    GuardedBuffer(std::size_t bytes, bool at_end);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    unsigned char *data() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    unsigned char *mapping_ = nullptr;
    std::size_t mapping_bytes_ = 0;
    unsigned char *data_ = nullptr;
    std::size_t bytes_ = 0;
};

#endif // LUMNEX_TESTS_API_SUPPORT_H
