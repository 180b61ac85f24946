// downscale.h: factors 2 and 3 made from 4x blocks by exact area averaging.
//
// Every source pixel's 4x4 block becomes a factor x factor block of the output: each output
// pixel averages the 4x pixels its area covers, a 4x pixel split between the output pixels it
// straddles in proportion to the area that falls in each. Along one axis, output pixel i of a
// block covers [4i/f, 4(i+1)/f) of the block's 4 pixels, so 4x pixel p weighs
// f * |[4i/f, 4(i+1)/f) ∩ [p, p+1)| in units of 1/f (AreaWeights, derived at compile time);
// a 4x pixel (p, q) weighs the product of its column's and its row's weights, and the sixteen
// products of one output pixel sum to 16. For factor 2 that is a 2x2 mean; for factor 3 the
// corner pixel takes 9/16 of its corner 4x pixel and 3/16 of each of two neighbours, 1/16 of
// the diagonal one.
//
// Rounding, integer only, halves up:
//   plain mode   each channel = floor((sum w*c + 8) / 16);
//   aware mode   alpha = floor((sum w*a + 8) / 16), colour = floor((2 sum w*a*c + A) / 2A)
//                with A = sum w*a, so a transparent pixel's colour never bleeds in; a result
//                whose alpha is 0 is written 0x00000000.
// A block of one colour stays that colour, and a block whose alphas are all one non-zero value
// averages exactly as in plain mode.
#ifndef LUMNEX_DOWNSCALE_H
#define LUMNEX_DOWNSCALE_H

#include <cstddef>

#include "band_scan.h"

namespace lumnex {

// Averages block_rows rows of blocks_per_row 4x4 blocks (4 * block_rows rows of
// 4 * blocks_per_row pixels at src) into factor * block_rows rows of factor * blocks_per_row
// pixels at dst; factor is 2 or 3. Strides in bytes; src and dst must not overlap. Reads and
// writes bytes, so neither needs alignment.
void average_blocks(const unsigned char *src, std::ptrdiff_t src_stride, unsigned char *dst, std::ptrdiff_t dst_stride,
                    int blocks_per_row, int block_rows, int factor, PixelLayout layout, bool aware);

} // namespace lumnex

#endif // LUMNEX_DOWNSCALE_H
