// x86_paths.h: which of the x86 paths this build compiles, and the tables the x86 units share.
// Included only by the units in this folder.
//
// The SSE2, AVX2 and AVX-512 paths exist on x86-64, where SSE2 is the baseline. A WebAssembly build with
// SIMD128 (emscripten with -msse2 -msimd128) has the SSE2 path too, through emscripten's SSE2
// headers, and chooses it at build time: WebAssembly has no run-time feature test.
#ifndef LUMNEX_X86_PATHS_H
#define LUMNEX_X86_PATHS_H

#include <cstddef>

#include "scan_path.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__EMSCRIPTEN__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define LUMNEX_X86_64 1
#else
#define LUMNEX_X86_64 0
#endif
#if LUMNEX_X86_64 || (defined(__EMSCRIPTEN__) && defined(__SSE2__) && defined(__wasm_simd128__))
#define LUMNEX_SSE2_PATH 1
#else
#define LUMNEX_SSE2_PATH 0
#endif

namespace lumnex {

#if LUMNEX_X86_64
extern const ScanPath kAvx2Path;
extern const ScanPath kAvx512Path;
#endif
#if LUMNEX_SSE2_PATH
extern const ScanPath kSse2Path;
// The fence after a band's non-temporal stores, for every x86 path.
void stream_fence_sse2();
// The alpha-aware mode's alpha-weighted block (a BlockFn, scan_path.h) with the four channels of
// a pixel blended at once in single precision (aware_sse2.cpp), for the SSE2 and AVX2 paths.
// With stream, its rows go out by non-temporal stores (16-byte-aligned rows).
void aware_block_sse2(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                      unsigned char *block, std::ptrdiff_t stride, bool stream);
#endif

#if LUMNEX_SSE2_PATH
// One block row of 16 bytes: with Stream a non-temporal store, which wants the row 16-byte aligned.
// Inline in every x86 unit, each compiling its own copy for its own instruction set, so it stays
// file-local (static).
template <bool Stream>
static inline void store_row(unsigned char *at, __m128i row)
{
    if constexpr (Stream)
        _mm_stream_si128(reinterpret_cast<__m128i *>(at), row);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), row);
}

// A block of one colour, likewise.
template <bool Stream>
static inline void fill_block(unsigned char *block, std::ptrdiff_t stride, color_t colour)
{
    const __m128i v = _mm_set1_epi32(int(colour));
    for (int r = 0; r < kScale; ++r)
        store_row<Stream>(block + r * stride, v);
}
#endif

} // namespace lumnex

#endif // LUMNEX_X86_PATHS_H
