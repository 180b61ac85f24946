// row_codes_simd.h: the code words of a run of pixels (scan_path.h), several pixels per
// instruction. Included by the SIMD path units only, each with its own vector type V:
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

    // The nine pixels (px) and table entries (yuv) around each of kLanes centres, w[1] .. w[9];
    // the entries are loaded only for runs that are not flat.
    struct Window {
        Reg px[10], yuv[10];
        Reg flat; // all nine pixels one word
        Window(const RowSet &rows, int i)
        {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    px[1 + 3 * r + c] = V::load(rows.px[r] + i + c);
            flat = V::equal(px[5], px[5]);
            for (int k = 1; k <= 9; ++k)
                if (k != 5)
                    flat = V::bit_and(flat, V::equal(px[k], px[5]));
        }
        void load_yuv(const RowSet &rows, int i)
        {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    yuv[1 + 3 * r + c] = V::load(rows.yuv[r] + i + c);
        }
    };

    // The code of a flat pixel: pattern 0, every test alike.
    static constexpr uint32_t kFlatCode = kCodeFlat | 15u << kCodeAlikeShift;

    // Neighbour k's bit in the pattern, as data: a call of pattern_bit() here would, in an
    // unoptimised build, be an out-of-line copy compiled for this unit's instruction set.
    struct PatternBits {
        uint32_t of[10];
    };
    static constexpr PatternBits pattern_bits()
    {
        PatternBits bits{};
        for (int k = 1; k <= 9; ++k)
            bits.of[k] = k == 5 ? 0 : 1u << pattern_bit(k);
        return bits;
    }
    static constexpr PatternBits kPatternBits = pattern_bits();

    template <class Alike>
    static Reg code_of(const Window &w, Alike alike)
    {
        Reg code = V::zero();
        for (int k = 1; k <= 9; ++k)
            if (k != 5)
                code = V::bit_or(code, V::and_not(alike(5, k), V::set1(kPatternBits.of[k])));
        for (int t = 0; t < 4; ++t)
            code = V::bit_or(code,
                             V::bit_and(alike(kTestPair[t][0], kTestPair[t][1]), V::set1(1u << (kCodeAlikeShift + t))));
        return V::bit_or(code, V::bit_and(w.flat, V::set1(kCodeFlat)));
    }

    // Flat runs - large areas of one colour - skip the comparisons.
    static void plain(const RowSet &rows, int count, uint32_t *codes)
    {
        for (int i = 0; i < count; i += V::kLanes) {
            Window w(rows, i);
            if (V::all(w.flat)) {
                V::store(codes + i, V::set1(kFlatCode));
                continue;
            }
            w.load_yuv(rows, i);
            V::store(codes + i, code_of(w, [&w](int a, int b) { return yuv_alike(w.yuv[a], w.yuv[b]); }));
        }
    }

    // The alpha-aware comparison (AwareAlpha::differ): alike when the alphas are at most 48
    // apart and either alpha is 0 or the YUV words are alike.
    static void aware(const RowSet &rows, int count, uint32_t *codes)
    {
        constexpr uint32_t kAlphaThreshold = AwareAlpha::kAlphaThreshold;
        const Reg alpha = V::set1(0xFF000000u);
        for (int i = 0; i < count; i += V::kLanes) {
            Window w(rows, i);
            if (V::all(w.flat)) {
                const Reg clear = V::equal(V::bit_and(w.px[5], alpha), V::zero());
                V::store(codes + i, V::bit_or(V::set1(kFlatCode), V::bit_and(clear, V::set1(kCodeTransparent))));
                continue;
            }
            w.load_yuv(rows, i);
            Reg clear[10]; // alpha 0
            Reg any_alpha = V::zero(), alpha_gap = V::zero();
            for (int k = 1; k <= 9; ++k) {
                clear[k] = V::equal(V::bit_and(w.px[k], alpha), V::zero());
                any_alpha = V::bit_or(any_alpha, w.px[k]);
                alpha_gap = V::bit_or(alpha_gap, V::bit_xor(w.px[k], w.px[5]));
            }
            const auto alike = [&](int a, int b) {
                const Reg gap = V::sub_sat_u8(byte_gap(w.px[a], w.px[b]), V::set1(kAlphaThreshold << 24));
                const Reg near = V::equal(V::bit_and(gap, alpha), V::zero());
                return V::bit_and(near, V::bit_or(V::bit_or(clear[a], clear[b]), yuv_alike(w.yuv[a], w.yuv[b])));
            };
            Reg code = code_of(w, alike);
            const Reg uniform = V::equal(V::bit_and(alpha_gap, alpha), V::zero());
            code = V::bit_or(code, V::and_not(uniform, V::set1(kCodeMixedAlpha)));
            code = V::bit_or(code,
                             V::bit_and(V::equal(V::bit_and(any_alpha, alpha), V::zero()), V::set1(kCodeTransparent)));
            V::store(codes + i, code);
        }
    }
};

} // namespace lumnex

#endif // LUMNEX_ROW_CODES_SIMD_H
