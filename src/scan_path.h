// scan_path.h: the pieces of the band scan (band_scan.cpp) that each instruction set does its own
// way, gathered in one table of functions per path: the portable scalar path (path_scalar.cpp)
// and those of the architecture folders (x86/: SSE2, the x86-64 baseline, and AVX2, chosen at
// run time); kernel_paths.def lists them. Every path gives the same bits; simd_path.h says which
// one runs.
//
// The scan works on runs of up to kRunPixels source pixels of one row. For such a run it
//   1. computes one code word per pixel (codes_plain or codes_aware): the difference pattern,
//      the outcomes of all four edge tests, and what the scan may skip (the kCode* bits);
//   2. writes the pixels' blocks side by side (render): the weights of the code's entry in the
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

constexpr int kRunPixels = 64;
constexpr std::ptrdiff_t kStageStride = kBlockRowBytes * kRunPixels; // bytes per staged block row

// Three padded source rows: element 0 is the left neighbour of the run's first pixel, so the
// neighbours of pixel i are elements i, i + 1 and i + 2 of each row. px holds the pixels as
// words (alpha on top), yuv their packed YUV words. Rows may be read up to kRowSlack elements
// past the run's right neighbour.
struct RowSet {
    const color_t *px[3]; // above, centre row, below
    const uint32_t *yuv[3];
};
constexpr int kRowSlack = 16; // a 512-bit vector of words, and one more

// Code words for count pixels (count <= kRunPixels); codes may be written up to kRowSlack
// elements past count, and the buffer holds defined values there.
using CodesFn = void (*)(const RowSet &rows, int count, uint32_t *codes);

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
    CodesFn codes_plain; // comparisons of the YUV words alone, as hq4x_32 makes them
    CodesFn codes_aware; // the alpha-aware mode's comparisons (pixel_kernels.h)
    RenderTable render;
    // Orders a band's non-temporal stores before what follows; nullptr on a path without them.
    void (*stream_fence)();
};

extern const ScanPath kScalarPath; // the architecture folders declare their own

} // namespace lumnex

#endif // LUMNEX_SCAN_PATH_H
