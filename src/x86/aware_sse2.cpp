// aware_sse2.cpp: the alpha-aware mode's alpha-weighted cases for the SSE2 and AVX2 paths (and
// WebAssembly's SIMD128 through emscripten's SSE2 headers): the four channels of a pixel blended
// at once in single precision. AwareAlpha (pixel_kernels.h) is the integer form they equal; the
// tests hold them to it.
#include "x86/x86_paths.h"

#if LUMNEX_SSE2_PATH

#include <utility>

#include "case_table.h"
#include "pixel_kernels.h"
#include "row_weights.h"
#include "x86/sse2_truncate.h"

namespace lumnex {

namespace {

// A case's sixteen blends and its neighbourhood are worth inlining into it, which the compiler
// would not always do by itself for 157 cases.
#if defined(__GNUC__)
#define LUMNEX_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define LUMNEX_ALWAYS_INLINE inline
#endif

// The alpha-weighted blend of lumnex.h, with the weights scaled to a sum of 16 (row_weights.h,
// which changes neither quotient): for weights W_k over the neighbours w[k] with alphas a_k,
//   den = sum W_k a_k,  alpha = floor(den / 16),  channel = floor(sum W_k a_k c_k / den),
// and the word 0 when alpha is 0. In single precision this is exact: every product and sum is
// a whole number below 16 * 255 * 255 < 2^24; the quotients are below 256, where rounding moves
// a quotient by at most 2^-17, less than the 1/den >= 1/4080 that separates a quotient that is not
// whole from the next whole number; and den / 16 divides by a power of two. Where the alphas are
// all equal the weighting cancels and this is the plain blend, as AwareAlpha's shortcut says.
struct AwareFloatBlender {
    // w[k] as the lanes (a c0, a c1, a c2, a): its channel bytes from the bottom, premultiplied by
    // its alpha, which is the top lane.
    struct Neighbourhood {
        __m128 premultiplied[10];
        LUMNEX_CASE_CODE LUMNEX_ALWAYS_INLINE Neighbourhood(const color_t *centre, std::ptrdiff_t up,
                                                            std::ptrdiff_t down)
        {
            // clang-format off
            const color_t w[10] = {0,
                                   centre[up - 1], centre[up], centre[up + 1],
                                   centre[-1], centre[0], centre[1],
                                   centre[down - 1], centre[down], centre[down + 1]};
            // clang-format on
            const __m128i zero = _mm_setzero_si128();
            for (int k = 1; k <= 9; ++k) {
                const __m128i bytes = _mm_cvtsi32_si128(int(w[k]));
                const __m128 lanes = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
                const float alpha = float(w[k] >> 24);
                premultiplied[k] = _mm_mul_ps(lanes, _mm_setr_ps(alpha, alpha, alpha, 1.0f));
            }
        }
    };

    template <unsigned Code, int K>
    LUMNEX_CASE_CODE LUMNEX_ALWAYS_INLINE static void add_term(__m128 &sum, const Neighbourhood &n)
    {
        constexpr int weight = scaled_weight(decode(Code), K);
        if constexpr (weight != 0)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(float(weight)), n.premultiplied[K]));
    }

    template <unsigned Code, int... K>
    LUMNEX_CASE_CODE LUMNEX_ALWAYS_INLINE static __m128 weighted_sum(const Neighbourhood &n,
                                                                     std::integer_sequence<int, K...>)
    {
        __m128 sum = _mm_setzero_ps();
        (add_term<Code, K>(sum, n), ...);
        return sum;
    }

    template <unsigned Code>
    LUMNEX_CASE_CODE LUMNEX_ALWAYS_INLINE static color_t blend(const Neighbourhood &n)
    {
        const __m128 sum = weighted_sum<Code>(n, std::make_integer_sequence<int, 10>{});
        // sum / (den, den, den, 16), den being the top lane of the sum.
        const __m128 den = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 top = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
        const __m128 divisor = _mm_or_ps(_mm_andnot_ps(top, den), _mm_and_ps(top, _mm_set1_ps(16.0f)));
        // Where den is 0 the colour lanes come out as the invalid integer, which the packing
        // saturates to 0.
        const __m128i q = truncate_to_int32(_mm_div_ps(sum, divisor));
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
        const color_t word = color_t(_mm_cvtsi128_si32(packed));
        return word < 0x01000000u ? 0 : word;
    }
};

} // namespace

const CaseFn *const kMixedAlphaCasesSse2 = kCaseTable<PixelCases<AwareFloatBlender>>.data();

} // namespace lumnex

#endif // LUMNEX_SSE2_PATH
