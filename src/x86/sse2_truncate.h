// sse2_truncate.h: the SSE2 path's float-to-integer truncation, for the lanes it converts: whole
// or fractional quotients in [0, 2^24), or NaN where a blend's alpha weights are all 0.
//
// Emscripten's SSE2 headers emulate _mm_cvttps_epi32 one lane at a time (an lrint and a range
// test per lane), which in the WebAssembly build made every colour conversion and every
// alpha-weighted blend a loop of scalar calls. WebAssembly's saturating conversion is one
// instruction and gives the same integers on these lanes; a NaN becomes 0 where x86 gives
// 0x80000000, and the blends' saturating packs turn both into 0.
#ifndef LUMNEX_X86_SSE2_TRUNCATE_H
#define LUMNEX_X86_SSE2_TRUNCATE_H

#include <emmintrin.h>
#if defined(__EMSCRIPTEN__)
#include <wasm_simd128.h>
#endif

namespace lumnex {

inline __m128i truncate_to_int32(__m128 lanes)
{
#if defined(__EMSCRIPTEN__)
    return (__m128i)wasm_i32x4_trunc_sat_f32x4((v128_t)lanes);
#else
    return _mm_cvttps_epi32(lanes);
#endif
}

} // namespace lumnex

#endif // LUMNEX_X86_SSE2_TRUNCATE_H
