// row_yuv_simd.h: the packed YUV words of a row of pixels (yuv_conversion.h), several pixels per
// instruction. Included by the SIMD path units only, each with its own vector type V, which has
// what row_codes_simd.h asks for and
//   V::FReg (kLanes floats), V::to_float(Reg), V::truncate(FReg) (towards zero), V::set1f(float),
//   V::add_f / mul_f / div_f, V::sub(a, b) (32-bit lanes), V::shift_right<N>(Reg) (logical,
//   32-bit lanes), V::shift_left<N>(Reg).
// The arithmetic is single precision, which is exact for this conversion: yuv_conversion.h
// proves it at compile time, and the tests compare every colour with init_rgb_to_yuv's table.
#ifndef LUMNEX_ROW_YUV_SIMD_H
#define LUMNEX_ROW_YUV_SIMD_H

#include "scan_path.h"
#include "yuv_conversion.h"

namespace lumnex {

template <class V>
struct RowYuv {
    using Reg = typename V::Reg;
    using FReg = typename V::FReg;
    static_assert(V::kLanes - 1 <= kRowSlack, "a row's last vector would pass its slack");

    // min(floor(n / d), 255) for component C of kReducedYuv.
    template <int C>
    static Reg component(FReg r, FReg g, FReg b)
    {
        constexpr ReducedComponent k = kReducedYuv[C];
        const FReg n = V::add_f(V::add_f(V::add_f(V::mul_f(r, V::set1f(float(k.r))), V::mul_f(g, V::set1f(float(k.g)))),
                                         V::mul_f(b, V::set1f(float(k.b)))),
                                V::set1f(float(k.k)));
        const Reg q = V::truncate(V::div_f(n, V::set1f(float(k.d))));
        return V::sub(q, V::template shift_right<8>(q)); // 256 -> 255
    }

    // YuvFn (scan_path.h), red at bit RedShift and blue at bit 16 - RedShift.
    template <int RedShift>
    static void words(const color_t *px, int count, uint32_t *yuv)
    {
        const Reg byte = V::set1(0xFF);
        for (int i = 0; i < count; i += V::kLanes) {
            const Reg c = V::load(px + i);
            const FReg r = V::to_float(V::bit_and(V::template shift_right<RedShift>(c), byte));
            const FReg g = V::to_float(V::bit_and(V::template shift_right<8>(c), byte));
            const FReg b = V::to_float(V::bit_and(V::template shift_right<16 - RedShift>(c), byte));
            const Reg word = V::bit_or(V::bit_or(V::template shift_left<16>(component<0>(r, g, b)),
                                                 V::template shift_left<8>(component<1>(r, g, b))),
                                       component<2>(r, g, b));
            V::store(yuv + i, word);
        }
    }
};

} // namespace lumnex

#endif // LUMNEX_ROW_YUV_SIMD_H
