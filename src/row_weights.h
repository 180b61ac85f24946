// row_weights.h: a block's plan (case_table.h) as weights, for the SIMD cases, which compute a
// whole block row at once instead of one blend per pixel.
//
// Every formula is a weighted sum of two or three neighbours whose weights add up to 2^s,
// divided by 2^s and truncated, channel by channel. Scaled to a sum of 16 the weights give the
// same results, since floor(k*x / (k*2^s)) = floor(x / 2^s); so one form serves the seven blends
// and the copy alike:  pixel = (sum over k of weight_k * w[k]) >> 4, per channel, in 16 bits
// (at most 16 * 255). The equality shortcut of the two-colour blends changes no result, so the
// SIMD cases leave it out.
#ifndef LUMNEX_ROW_WEIGHTS_H
#define LUMNEX_ROW_WEIGHTS_H

#include "case_table.h"

namespace lumnex {

// The weight of neighbour k in formula f, scaled to a sum of 16.
constexpr int scaled_weight(Formula f, int k)
{
    const BlendWeights w = blend_weights(f.blend);
    const int scale = 16 >> w.shift;
    return scale * ((f.a == k ? int(w.w1) : 0) + (f.b == k ? int(w.w2) : 0) + (f.c == k ? int(w.w3) : 0));
}

// Neighbour k's weight in pixel (row, column) of a block, on one outcome of the pixel's test
// (both outcomes are the same for a pixel without one).
constexpr int pixel_weight(const BlockPlan &plan, int row, int column, bool alike, int k)
{
    const PixelPlan &px = plan.pixel[row * 4 + column];
    return scaled_weight(alike ? px.alike : px.differ, k);
}

// The bit of the pixel's test in the scan's alike bits, or 0 for a pixel without one.
constexpr int pixel_test_bit(const BlockPlan &plan, int row, int column)
{
    const EdgeTest t = plan.pixel[row * 4 + column].test;
    return t == kNoTest ? 0 : 1 << t;
}

// Rows 0-1 of a block are the top quadrants, whose rules name w[1] .. w[6] only; rows 2-3 name
// w[4] .. w[9] only. Checked for every pattern by blocks_use_own_rows below.
constexpr bool names_only(const Formula &f, int lowest, int highest)
{
    const auto in = [&](int k) { return k >= lowest && k <= highest; };
    return in(f.a) && (f.blend == kCopy || in(f.b)) && (f.c == 0 || in(f.c));
}

constexpr bool blocks_use_own_rows()
{
    for (int pattern = 0; pattern < 256; ++pattern) {
        const BlockPlan plan = block_plan(pattern);
        for (int p = 0; p < 16; ++p) {
            const int lowest = p < 8 ? 1 : 4, highest = p < 8 ? 6 : 9;
            if (!names_only(plan.pixel[p].alike, lowest, highest) || !names_only(plan.pixel[p].differ, lowest, highest))
                return false;
        }
    }
    return true;
}

} // namespace lumnex

#endif // LUMNEX_ROW_WEIGHTS_H
