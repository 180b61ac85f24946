// row_codes_simd.h: the pair words of a row pair and the code words of a run (scan_path.h),
// several pixels per instruction. Included by the SIMD path units only, each with its own vector
// type V:
//   V::Reg, V::kLanes (32-bit lanes), V::load(const uint32_t *) (unaligned), V::store(uint32_t *,
//   Reg), V::set1(uint32_t), V::zero(), V::bit_or / bit_and / bit_xor, V::and_not(a, b) = ~a & b,
//   V::equal(a, b) (32-bit lanes, all ones where equal), V::sub_sat_u8(a, b), V::all(Reg) (true
//   when every bit is set).
// Each unit keeps V in an anonymous namespace, so every instance stays inside its unit and is
// compiled for that unit's instruction set only.
#ifndef LUMNEX_ROW_CODES_SIMD_H
#define LUMNEX_ROW_CODES_SIMD_H

#include "pixel_kernels.h"
#include "scan_path.h"

namespace lumnex {

template <class V>
struct RowCodes {
    using Reg = typename V::Reg;

    // |a - b| in every byte.
    static Reg byte_gap(Reg a, Reg b) { return V::bit_or(V::sub_sat_u8(a, b), V::sub_sat_u8(b, a)); }

    // All ones where two packed YUV words are alike: no byte gap above its threshold
    // (LUMNEX_YUV_THRESHOLDS); the top byte is never read (its threshold 255 leaves nothing).
    static Reg yuv_alike(Reg a, Reg b)
    {
        return V::equal(V::sub_sat_u8(byte_gap(a, b), V::set1(0xFF000000u | LUMNEX_YUV_THRESHOLDS)), V::zero());
    }

    // The pair words of count columns (scan_path.h). Columns whose four pixels are one word -
    // large areas of one colour - skip the comparisons: all of theirs come out alike.
    template <bool Aware>
    static void pairs(const color_t *upper_px, const uint32_t *upper_yuv, const color_t *lower_px,
                      const uint32_t *lower_yuv, int count, uint32_t *words)
    {
        const Reg alpha = V::set1(0xFF000000u);
        for (int x = 0; x < count; x += V::kLanes) {
            const Reg px[4] = {V::load(upper_px + x), V::load(upper_px + x + 1), V::load(lower_px + x),
                               V::load(lower_px + x + 1)};
            Reg equal[4];
            Reg all = V::equal(px[0], px[0]);
            for (int c = 0; c < 4; ++c) {
                equal[c] = V::equal(px[kPairCompared[c][0]], px[kPairCompared[c][1]]);
                all = V::bit_and(all, equal[c]);
            }
            if (V::all(all)) {
                V::store(words + x, V::zero());
                continue;
            }
            const Reg yuv[4] = {V::load(upper_yuv + x), V::load(upper_yuv + x + 1), V::load(lower_yuv + x),
                                V::load(lower_yuv + x + 1)};
            Reg clear[4]; // alpha 0
            if (Aware)
                for (int p = 0; p < 4; ++p)
                    clear[p] = V::equal(V::bit_and(px[p], alpha), V::zero());
            Reg word = V::zero();
            for (int c = 0; c < 4; ++c) {
                const int a = kPairCompared[c][0], b = kPairCompared[c][1];
                Reg alike = yuv_alike(yuv[a], yuv[b]);
                if (Aware) {
                    // AwareAlpha::differ: alike when the alphas are at most 48 apart and either
                    // alpha is 0 or the YUV words are alike.
                    const Reg gap =
                        V::sub_sat_u8(byte_gap(px[a], px[b]), V::set1(uint32_t(AwareAlpha::kAlphaThreshold) << 24));
                    const Reg near = V::equal(V::bit_and(gap, alpha), V::zero());
                    alike = V::bit_and(near, V::bit_or(V::bit_or(clear[a], clear[b]), alike));
                    const Reg same_alpha = V::equal(V::bit_and(V::bit_xor(px[a], px[b]), alpha), V::zero());
                    word = V::bit_or(word, V::and_not(same_alpha, V::set1(kPairLayout.alpha[c])));
                }
                word = V::bit_or(word, V::and_not(alike, V::set1(kPairLayout.differ[c])));
                word = V::bit_or(word, V::and_not(equal[c], V::set1(kPairLayout.unequal[c])));
            }
            V::store(words + x, word);
        }
    }

    // The code words of a run from its pair words (scan_path.h).
    template <bool Aware>
    static void codes(const uint32_t *above, const uint32_t *below, const color_t *centre, int count, uint32_t *out)
    {
        for (int i = 0; i < count; i += V::kLanes) {
            const Reg from_above = V::bit_or(V::bit_and(V::load(above + i + 1), V::set1(kPairLayout.view[kLowerSelf])),
                                             V::bit_and(V::load(above + i), V::set1(kPairLayout.view[kLowerLeft])));
            const Reg from_below = V::bit_or(V::bit_and(V::load(below + i + 1), V::set1(kPairLayout.view[kUpperSelf])),
                                             V::bit_and(V::load(below + i), V::set1(kPairLayout.view[kUpperLeft])));
            const Reg views = V::bit_or(from_above, from_below);
            const Reg flat = V::equal(V::bit_and(views, V::set1(0xFFu << kPairUnequalShift)), V::zero());
            Reg code = V::bit_xor(V::bit_and(views, V::set1(0xFFu | kCodeTestBits)), V::set1(kCodeTestBits));
            code = V::bit_or(code, V::bit_and(flat, V::set1(kCodeFlat)));
            if (Aware) {
                const Reg uniform = V::equal(V::bit_and(views, V::set1(0xFFu << kPairAlphaShift)), V::zero());
                const Reg clear = V::equal(V::bit_and(V::load(centre + i), V::set1(0xFF000000u)), V::zero());
                code = V::bit_or(code, V::and_not(uniform, V::set1(kCodeMixedAlpha)));
                code = V::bit_or(code, V::bit_and(V::bit_and(uniform, clear), V::set1(kCodeTransparent)));
            }
            V::store(out + i, code);
        }
    }
};

} // namespace lumnex

#endif // LUMNEX_ROW_CODES_SIMD_H
