// aware_sse2.cpp: the alpha-aware mode's alpha-weighted blocks for the SSE2 and AVX2 paths (and
// WebAssembly's SIMD128 through emscripten's SSE2 headers): the four channels of a pixel blended
// at once in single precision. aware_block (cases_aware.cpp) is the integer form they equal; the
// tests hold them to it.
#include "x86/x86_paths.h"

#if LUMNEX_SSE2_PATH

#include <emmintrin.h>

#include "block_table.h"
#include "x86/sse2_truncate.h"

namespace lumnex {

// The alpha-weighted blend of lumnex.h, with the weights scaled to a sum of 16 (row_weights.h,
// which changes neither quotient): for weights W_k over the neighbours w[k] with alphas a_k,
//   den = sum W_k a_k,  alpha = floor(den / 16),  channel = floor(sum W_k a_k c_k / den),
// and the word 0 when alpha is 0. In single precision this is exact: every product and sum is
// a whole number below 16 * 255 * 255 < 2^24; the quotients are below 256, where rounding moves
// a quotient by at most 2^-17, less than the 1/den >= 1/4080 that separates a quotient that is not
// whole from the next whole number; and den / 16 divides by a power of two. Where the alphas are
// all equal the weighting cancels and this is the plain blend, as AwareAlpha's shortcut says.
void aware_block_sse2(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                      unsigned char *block, std::ptrdiff_t stride, bool stream)
{
    // clang-format off
    const color_t w[10] = {0,
                           centre[up - 1], centre[up], centre[up + 1],
                           centre[-1], centre[0], centre[1],
                           centre[down - 1], centre[down], centre[down + 1]};
    // clang-format on
    // w[k] as the lanes (a c0, a c1, a c2, a): its channel bytes from the bottom, premultiplied by
    // its alpha, which is the top lane.
    __m128 premultiplied[10];
    const __m128i zero = _mm_setzero_si128();
    for (int k = 1; k <= 9; ++k) {
        const __m128i bytes = _mm_cvtsi32_si128(int(w[k]));
        const __m128 lanes = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
        const float alpha = float(w[k] >> 24);
        premultiplied[k] = _mm_mul_ps(lanes, _mm_setr_ps(alpha, alpha, alpha, 1.0f));
    }
    const __m128 top = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
    const __m128 sixteen = _mm_and_ps(top, _mm_set1_ps(16.0f));
    for (int r = 0; r < kScale; ++r) {
        __m128i quotients[kScale];
        for (int c = 0; c < kScale; ++c) {
            const int p = r * kScale + c;
            __m128 sum = _mm_setzero_ps();
            for (int n = 0; n < 4; ++n)
                sum = _mm_add_ps(
                    sum, _mm_mul_ps(_mm_set1_ps(float(weights[4 * p + n])), premultiplied[slot_neighbour(p, n)]));
            // sum / (den, den, den, 16), den being the top lane of the sum. Where den is 0 the
            // colour lanes come out as the invalid integer, which the packing saturates to 0.
            const __m128 den = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 3, 3, 3));
            quotients[c] = truncate_to_int32(_mm_div_ps(sum, _mm_or_ps(_mm_andnot_ps(top, den), sixteen)));
        }
        const __m128i packed =
            _mm_packus_epi16(_mm_packs_epi32(quotients[0], quotients[1]), _mm_packs_epi32(quotients[2], quotients[3]));
        // A pixel whose alpha is 0 is the word 0.
        const __m128i opaque = _mm_cmpgt_epi32(_mm_srli_epi32(packed, 24), zero);
        if (stream)
            store_row<true>(block + r * stride, _mm_and_si128(packed, opaque));
        else
            store_row<false>(block + r * stride, _mm_and_si128(packed, opaque));
    }
}

} // namespace lumnex

#endif // LUMNEX_SSE2_PATH
