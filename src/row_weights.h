// row_weights.h: a formula (case_table.h) as weights, for the block table (block_table.h), whose
// entries every path blends by multiply-adds instead of calling one blend per pixel.
//
// Every formula is a weighted sum of two or three neighbours whose weights add up to 2^s,
// divided by 2^s and truncated, channel by channel. Scaled to a sum of 16 the weights give the
// same results, since floor(k*x / (k*2^s)) = floor(x / 2^s); so one form serves the seven blends
// and the copy alike:  pixel = (sum over k of weight_k * w[k]) >> 4, per channel, in 16 bits
// (at most 16 * 255). The equality shortcut of the two-colour blends changes no result, so the
// block writers leave it out.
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

} // namespace lumnex

#endif // LUMNEX_ROW_WEIGHTS_H
