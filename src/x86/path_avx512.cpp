// path_avx512.cpp: the band scan's AVX-512 path (AVX-512F, BW and VL), chosen at run time like
// AVX2 (compiled with those three, reached only through kAvx512Path once x86/dispatch.cpp has
// seen the processor support them). Sixteen pixels' codes and YUV words per instruction; the
// blocks are the AVX2 writer's (blocks_avx2.h), compiled here for AVX-512.
//
// The rules of path_avx2.cpp hold here too: everything but kAvx512Path in an anonymous
// namespace, no inline function of a shared header called at run time; the test
// build_rules_avx512_symbols checks the object with nm.
#include "x86/x86_paths.h"

#if LUMNEX_X86_64

#include <immintrin.h>

#include "row_codes_simd.h"
#include "row_yuv_simd.h"
#include "x86/blocks_avx2.h"

namespace lumnex {

namespace {

struct Avx512 {
    using Reg = __m512i;
    static constexpr int kLanes = 16;
    static Reg load(const uint32_t *p) { return _mm512_loadu_si512(p); }
    static void store(uint32_t *p, Reg v) { _mm512_storeu_si512(p, v); }
    static Reg set1(uint32_t v) { return _mm512_set1_epi32(int(v)); }
    static Reg zero() { return _mm512_setzero_si512(); }
    static Reg bit_or(Reg a, Reg b) { return _mm512_or_si512(a, b); }
    static Reg bit_and(Reg a, Reg b) { return _mm512_and_si512(a, b); }
    static Reg bit_xor(Reg a, Reg b) { return _mm512_xor_si512(a, b); }
    static Reg and_not(Reg a, Reg b) { return _mm512_andnot_si512(a, b); }
    // All ones where equal, from the comparison's mask (movm needs AVX-512DQ; this is F).
    static Reg equal(Reg a, Reg b) { return _mm512_maskz_set1_epi32(_mm512_cmpeq_epi32_mask(a, b), -1); }
    static Reg sub_sat_u8(Reg a, Reg b) { return _mm512_subs_epu8(a, b); }
    static bool all(Reg a) { return _mm512_cmpneq_epi32_mask(a, _mm512_set1_epi32(-1)) == 0; }
    using FReg = __m512;
    static FReg to_float(Reg a) { return _mm512_cvtepi32_ps(a); }
    static Reg truncate(FReg a) { return _mm512_cvttps_epi32(a); }
    static FReg set1f(float v) { return _mm512_set1_ps(v); }
    static FReg add_f(FReg a, FReg b) { return _mm512_add_ps(a, b); }
    static FReg mul_f(FReg a, FReg b) { return _mm512_mul_ps(a, b); }
    static FReg div_f(FReg a, FReg b) { return _mm512_div_ps(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm512_sub_epi32(a, b); }
    template <int N>
    static Reg shift_right(Reg a)
    {
        return _mm512_srli_epi32(a, N);
    }
    template <int N>
    static Reg shift_left(Reg a)
    {
        return _mm512_slli_epi32(a, N);
    }
};

} // namespace

const ScanPath kAvx512Path = {RowYuv<Avx512>::words<16>,      RowYuv<Avx512>::words<0>,
                              RowCodes<Avx512>::pairs<false>, RowCodes<Avx512>::pairs<true>,
                              RowCodes<Avx512>::codes<false>, RowCodes<Avx512>::codes<true>,
                              render_table<Avx2Blocks>(),     stream_fence_sse2};

} // namespace lumnex

#endif // LUMNEX_X86_64
