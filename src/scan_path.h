// scan_path.h: the pieces of the band scan (band_scan.cpp) that each instruction set does its own
// way, gathered in one table of functions per path: the portable scalar path (path_scalar.cpp)
// and those of the architecture folders (x86/: SSE2, the x86-64 baseline, and AVX2, chosen at
// run time); kernel_paths.def lists them. Every path gives the same bits; simd_path.h says which
// one runs.
//
// The scan works on rows of a strip and on runs of up to kRunPixels source pixels of one row.
//   1. For each pair of rows that are neighbours in the scan (a row and the one below it, as the
//      edges give them), it compares every pixel with its neighbours to the right, below, below
//      right and below left once (pairs_plain or pairs_aware): one pair word per column, whose
//      bits are laid out (PairLayout below) so that each outcome lands where the code words of
//      the pixels sharing it want it. A pair serves the row above it and the row below it.
//   2. For a run it assembles one code word per pixel (codes_plain or codes_aware) from the
//      pair words above and below the pixel's row: the difference pattern, the outcomes of all
//      four edge tests, and what the scan may skip (the kCode* bits). Four comparisons a pixel
//      are thus made, where a pixel's own neighbourhood names twelve.
//   3. It writes the pixels' blocks side by side (render): the weights of the code's entry in the
//      block table (block_table.h), or a fill where the code says the block is one colour,
//      straight to the destination: for outputs larger than the caches with non-temporal stores,
//      which spare memory the read of every destination line before it is written.
#ifndef LUMNEX_SCAN_PATH_H
#define LUMNEX_SCAN_PATH_H

#include <cstddef>
#include <cstdint>

#include "band_scan.h"
#include "block_table.h"
#include "case_table.h"
#include "common.h"
#include "scale.h"

namespace lumnex {

// A code word: bits 0-7 the pattern; bit 8 + t set when edge test t (kTest42 .. kTest84) finds
// its neighbours alike; and:
constexpr uint32_t kCodeAlikeShift = 8;
constexpr uint32_t kCodeFlat = 1u << 12;        // all nine neighbours are one 32-bit word
constexpr uint32_t kCodeMixedAlpha = 1u << 13;  // alpha-aware codes: the nine alphas differ
constexpr uint32_t kCodeTransparent = 1u << 14; // alpha-aware codes: all nine alphas are 0
constexpr uint32_t kCodeTestBits = 15u << kCodeAlikeShift;

constexpr int kRunPixels = 64;
constexpr std::ptrdiff_t kStageStride = kBlockRowBytes * kRunPixels; // bytes per staged block row

// Rows are padded: element 0 is the left neighbour of the strip's first pixel, so the
// neighbours of pixel i are elements i, i + 1 and i + 2 of each row. A row's pixels are held as
// words (alpha on top) beside their packed YUV words. Rows may be read up to kRowSlack elements
// past the strip's right neighbour.
constexpr int kRowSlack = 16; // a 512-bit vector of words, and one more

// The pair word of column x of an upper row U and a lower row L (padded elements) holds four
// comparisons: vertical U[x]-L[x], diagonal U[x]-L[x+1], anti-diagonal U[x+1]-L[x] and
// horizontal L[x]-L[x+1]. Each is seen by four pixels: from the lower row, by its element x
// ("self", whose neighbours U[x] .. L[x+1] are w[2] w[3] w[5] w[6]) and element x + 1 ("left":
// w[1] w[2] w[4] w[5]); from the upper row, by element x (w[5] w[6] w[8] w[9]) and element
// x + 1 (w[4] w[5] w[7] w[8]). Where a view's two neighbours are the centre and another, the
// outcome is that neighbour's pattern bit, and for the same neighbour bit 16 + pattern bit marks
// the two words unequal and bit 24 + pattern bit their alphas unequal; where they are an edge
// test's pair it is the test's bit 8 + t, set here when the pair differs. The four views fall
// on disjoint bits, so a pixel's code is its four views' bits, one mask each, side by side.
enum PairView { kLowerSelf, kLowerLeft, kUpperSelf, kUpperLeft };
constexpr int kPairCompared[4][2] = {{0, 2}, {0, 3}, {1, 2}, {2, 3}}; // of U[x] U[x+1] L[x] L[x+1]
constexpr int kPairViewNeighbour[4][4] = {{2, 3, 5, 6}, {1, 2, 4, 5}, {5, 6, 8, 9}, {4, 5, 7, 8}};
constexpr uint32_t kPairUnequalShift = 16;
constexpr uint32_t kPairAlphaShift = 24;

struct PairLayout {
    uint32_t differ[4];  // per comparison: the bits its difference sets
    uint32_t unequal[4]; // the bits its two words' inequality sets
    uint32_t alpha[4];   // the bits its two alphas' inequality sets
    uint32_t view[4];    // per view: every bit it owns
};

constexpr PairLayout pair_layout()
{
    PairLayout layout{};
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 4; ++c) {
            const int a = kPairViewNeighbour[v][kPairCompared[c][0]];
            const int b = kPairViewNeighbour[v][kPairCompared[c][1]];
            uint32_t differ = 0, unequal = 0, alpha = 0;
            if (a == 5 || b == 5) {
                const int bit = pattern_bit(a == 5 ? b : a);
                differ = 1u << bit;
                unequal = 1u << (kPairUnequalShift + bit);
                alpha = 1u << (kPairAlphaShift + bit);
            }
            for (int t = 0; t < 4; ++t)
                if ((kTestPair[t][0] == a && kTestPair[t][1] == b) || (kTestPair[t][0] == b && kTestPair[t][1] == a))
                    differ = 1u << (kCodeAlikeShift + t);
            layout.differ[c] |= differ;
            layout.unequal[c] |= unequal;
            layout.alpha[c] |= alpha;
            layout.view[v] |= differ | unequal | alpha;
        }
    return layout;
}
constexpr PairLayout kPairLayout = pair_layout();

constexpr bool pair_views_partition()
{
    uint32_t seen = 0;
    for (uint32_t view : kPairLayout.view) {
        if ((seen & view) != 0)
            return false;
        seen |= view;
    }
    return seen == (0xFFu | kCodeTestBits | 0xFFu << kPairUnequalShift | 0xFFu << kPairAlphaShift);
}
static_assert(pair_views_partition(), "each pattern bit and edge test must come from exactly one view");

// The pair words of count columns, x = 0 .. count - 1, of the upper row (upper_px, upper_yuv)
// over the lower one; reads the rows' elements 0 .. count and their slack, and may write words
// up to kRowSlack past count.
using PairsFn = void (*)(const color_t *upper_px, const uint32_t *upper_yuv, const color_t *lower_px,
                         const uint32_t *lower_yuv, int count, uint32_t *words);

// Code words for count pixels (count <= kRunPixels) of a row from the pair words of the pair
// above it (above) and below it (below), pixel i's views being words i + 1 (self) and i (left);
// centre holds the pixels themselves. Reads up to kRowSlack elements past count + 1; codes may
// be written up to kRowSlack elements past count, and the buffer holds defined values there.
using CodesFn = void (*)(const uint32_t *above, const uint32_t *below, const color_t *centre, int count,
                         uint32_t *codes);

// The blocks of count pixels, pixel i's at out + kBlockRowBytes * i with rows stride bytes
// apart: centre points at the first pixel in the centre row, whose rows above and below are up
// and down elements away. Returns the index of the last pixel whose code is not kCodeFlat, or -1.
using RenderFn = int (*)(const uint32_t *codes, int count, const color_t *centre, std::ptrdiff_t up,
                         std::ptrdiff_t down, unsigned char *out, std::ptrdiff_t stride);

// One block from its entry of the block table (block_table.h): the neighbours of the pixel at
// centre (w[1] = centre[up - 1] .. w[9] = centre[down + 1]) weighed by weights.
using BlockFn = void (*)(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                         unsigned char *block, std::ptrdiff_t stride);

// The alpha-aware mode's alpha-weighted block in its portable integer form (cases_aware.cpp),
// for the blocks whose nine alphas differ. Where they are equal the aware comparisons and blends
// are exactly the plain ones (or give 0, when that alpha is 0), so such a block is the plain
// block of its entry, written by the path's own fast code; on sprites the silhouette blocks are
// a small share.
void aware_block(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                 unsigned char *block, std::ptrdiff_t stride);

// The render loop every path shares. Blocks provides, each with a template argument Stream
// (non-temporal stores to 16-byte-aligned block rows, or ordinary ones),
//   Blocks::write<Stream>(centre, up, down, weights, block, stride)   the plain blend (a BlockFn)
//   Blocks::aware<Stream>(...)                                          the alpha-weighted one
//   Blocks::fill<Stream>(block, stride, colour)                         a block of one colour
// and must be a type of the path's own unit (in an unnamed namespace), so that each path,
// compiled for its own instruction set, gets its own instance. No call is dispatched per pixel:
// the code word picks the block's weights from the table. With Aware, the loop is the
// alpha-aware mode's: a block whose nine alphas differ is written by Blocks::aware, and one
// whose alphas are all 0 is written as 0.
template <class Blocks, bool Aware, bool Stream>
inline int render_blocks(const uint32_t *codes, int count, const color_t *centre, std::ptrdiff_t up,
                         std::ptrdiff_t down, unsigned char *out, std::ptrdiff_t stride)
{
    int last = -1;
    for (int i = 0; i < count; ++i) {
        const uint32_t code = codes[i];
        unsigned char *block = out + kBlockRowBytes * i;
        // Mixed alphas are neither flat nor transparent.
        if (Aware && (code & kCodeTransparent) != 0) {
            Blocks::template fill<Stream>(block, stride, 0);
        } else if (code & kCodeFlat) {
            Blocks::template fill<Stream>(block, stride, centre[i]);
        } else {
            const uint8_t *weights = kBlockTable.entry[kBlockTable.index[code & kBlockIndexMask]].weight;
            if (Aware && (code & kCodeMixedAlpha) != 0)
                Blocks::template aware<Stream>(centre + i, up, down, weights, block, stride);
            else
                Blocks::template write<Stream>(centre + i, up, down, weights, block, stride);
        }
        if (!(code & kCodeFlat))
            last = i;
    }
    return last;
}

// A path's four render loops, fn[alpha-aware][non-temporal stores].
struct RenderTable {
    RenderFn fn[2][2];
};

template <class Blocks>
constexpr RenderTable render_table()
{
    return {{{render_blocks<Blocks, false, false>, render_blocks<Blocks, false, true>},
             {render_blocks<Blocks, true, false>, render_blocks<Blocks, true, true>}}};
}

struct ScanPath {
    // The packed YUV words of count pixels (yuv_conversion.h), for lumnex_magnify, which converts
    // colours itself instead of reading RGBtoYUV. One function per word layout: red in bits 16-23
    // (ARGB words) or in bits 0-7 (RGBA bytes held as the word A B G R). Each may read and write
    // up to kRowSlack elements past count.
    YuvFn yuv_argb;      // red in bits 16-23
    YuvFn yuv_abgr;      // red in bits 0-7
    PairsFn pairs_plain; // comparisons of the YUV words alone, as hq4x_32 makes them
    PairsFn pairs_aware; // the alpha-aware mode's comparisons (pixel_kernels.h)
    CodesFn codes_plain;
    CodesFn codes_aware; // with the alpha-aware mode's kCodeMixedAlpha and kCodeTransparent
    RenderTable render;
    // Orders a band's non-temporal stores before what follows; nullptr on a path without them.
    void (*stream_fence)();
};

extern const ScanPath kScalarPath; // the architecture folders declare their own

} // namespace lumnex

#endif // LUMNEX_SCAN_PATH_H
