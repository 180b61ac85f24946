// A slow, independent model of the 4x magnifier, for tests, fuzzers and benchmarks to check
// hq4x_32 and lumnex_magnify against.
//
// It is written to be read, not to be fast: the rules, the rule choice and the formulas are kept
// as text and interpreted on every pixel, the blends are done channel by channel, and the other
// three quadrants of a block are the top-left rule applied to the reflected neighbourhood.
// Pixels are ARGB words (alpha in bits 24-31, blue in 0-7); images are w x h words, rows
// contiguous. Colours are compared through RGBtoYUV, which the caller fills first
// (init_rgb_to_yuv()). The model keeps no state and never writes YUV1 or YUV2, so it may run
// on any number of threads, alongside the library.
#ifndef LUMNEX_TESTS_MODEL_H
#define LUMNEX_TESTS_MODEL_H

#include <cstdint>
#include <vector>

namespace lumnex_model {

// How the neighbours beyond the image's border are taken: the border row or column repeated
// (what hq4x_32 does), or the opposite border's (a tileable texture).
enum class Edge { clamp, wrap };

// Magnifies w x h ARGB words (rows contiguous) four times, as hq4x_32 does (or with wrap-around
// neighbours); uses RGBtoYUV for comparisons (the caller fills it with init_rgb_to_yuv()).
// Returns 4w x 4h words, rows contiguous; empty when w or h is not positive.
std::vector<uint32_t> magnify(const uint32_t *src, int w, int h, Edge edge = Edge::clamp);

// A 4x image w x h (both multiples of 4) reduced to factor/4 of its size, factor 2 or 3, by
// area: each output pixel covers a square of 4/factor 4x pixels on a side, and every 4x pixel
// counts by the area of it inside that square, the areas summed in units of 1/factor^2 and
// divided by 16, rounded to nearest with halves up. With aware, colours are weighed by alpha
// as well, alpha is the plain average, and a pixel whose alpha averages to 0 is 0x00000000.
std::vector<uint32_t> area_average(const uint32_t *src, int w, int h, int factor, bool aware);

// The rule letter ('A'..'R') the top-left quadrant takes for a pattern.
char top_left_rule(int pattern);

// The difference pattern of the centre of a 3x3 neighbourhood w[1..9] (index 0 unused),
// and the edge tests (bit 0: 4-2, bit 1: 2-6, bit 2: 6-8, bit 3: 8-4) the pattern's block makes.
int pattern_of(const uint32_t w[10]);
int tests_made(int pattern);

} // namespace lumnex_model

#endif // LUMNEX_TESTS_MODEL_H
