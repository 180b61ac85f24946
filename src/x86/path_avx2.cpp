// path_avx2.cpp: the band scan's AVX2 path, chosen at run time (compiled with -mavx2, reached
// only through kAvx2Path once x86/dispatch.cpp has seen the processor support it). Eight pixels'
// codes per instruction; each block row is one register of four pixels, computed by
// multiply-adding neighbours in pairs with the weights of the block table.
//
// Everything here stays in an anonymous namespace except kAvx2Path, so that no inline function
// compiled for AVX2 can stand in for the baseline copy of another unit at link time; and no
// inline function of a shared header may be called here at run time, since an unoptimised build
// emits it out of line. The test build_rules_avx2_symbols checks the object with nm.
#include "x86/x86_paths.h"

#if LUMNEX_X86_64

#include <immintrin.h>

#include "row_codes_simd.h"
#include "row_yuv_simd.h"
#include "x86/blocks_avx2.h"

namespace lumnex {

namespace {

struct Avx2 {
    using Reg = __m256i;
    static constexpr int kLanes = 8;
    static Reg load(const uint32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static void store(uint32_t *p, Reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static Reg set1(uint32_t v) { return _mm256_set1_epi32(int(v)); }
    static Reg zero() { return _mm256_setzero_si256(); }
    static Reg bit_or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg bit_and(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg bit_xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    static Reg and_not(Reg a, Reg b) { return _mm256_andnot_si256(a, b); }
    static Reg equal(Reg a, Reg b) { return _mm256_cmpeq_epi32(a, b); }
    static Reg sub_sat_u8(Reg a, Reg b) { return _mm256_subs_epu8(a, b); }
    static bool all(Reg a) { return _mm256_movemask_epi8(a) == -1; }
    using FReg = __m256;
    static FReg to_float(Reg a) { return _mm256_cvtepi32_ps(a); }
    static Reg truncate(FReg a) { return _mm256_cvttps_epi32(a); }
    static FReg set1f(float v) { return _mm256_set1_ps(v); }
    static FReg add_f(FReg a, FReg b) { return _mm256_add_ps(a, b); }
    static FReg mul_f(FReg a, FReg b) { return _mm256_mul_ps(a, b); }
    static FReg div_f(FReg a, FReg b) { return _mm256_div_ps(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
    template <int N>
    static Reg shift_right(Reg a)
    {
        return _mm256_srli_epi32(a, N);
    }
    template <int N>
    static Reg shift_left(Reg a)
    {
        return _mm256_slli_epi32(a, N);
    }
};

} // namespace

const ScanPath kAvx2Path = {RowYuv<Avx2>::words<16>,      RowYuv<Avx2>::words<0>,
                            RowCodes<Avx2>::pairs<false>, RowCodes<Avx2>::pairs<true>,
                            RowCodes<Avx2>::codes<false>, RowCodes<Avx2>::codes<true>,
                            render_table<Avx2Blocks>(),   stream_fence_sse2};

} // namespace lumnex

#endif // LUMNEX_X86_64
