// path_sse2.cpp: the band scan's SSE2 path, the x86-64 baseline - four pixels' codes per
// instruction, and each block pixel's four channels formed by two multiply-adds.
#include "x86/x86_paths.h"

#if LUMNEX_SSE2_PATH

#include <emmintrin.h>

#include <cstring>

#include "row_codes_simd.h"
#include "row_yuv_simd.h"
#include "sse2_truncate.h"

namespace lumnex {

namespace {

struct Sse2 {
    using Reg = __m128i;
    static constexpr int kLanes = 4;
    static Reg load(const uint32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static void store(uint32_t *p, Reg v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static Reg set1(uint32_t v) { return _mm_set1_epi32(int(v)); }
    static Reg zero() { return _mm_setzero_si128(); }
    static Reg bit_or(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg bit_and(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg bit_xor(Reg a, Reg b) { return _mm_xor_si128(a, b); }
    static Reg and_not(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
    static Reg equal(Reg a, Reg b) { return _mm_cmpeq_epi32(a, b); }
    static Reg sub_sat_u8(Reg a, Reg b) { return _mm_subs_epu8(a, b); }
    static bool all(Reg a) { return _mm_movemask_epi8(a) == 0xFFFF; }
    using FReg = __m128;
    static FReg to_float(Reg a) { return _mm_cvtepi32_ps(a); }
    static Reg truncate(FReg a) { return truncate_to_int32(a); }
    static FReg set1f(float v) { return _mm_set1_ps(v); }
    static FReg add_f(FReg a, FReg b) { return _mm_add_ps(a, b); }
    static FReg mul_f(FReg a, FReg b) { return _mm_mul_ps(a, b); }
    static FReg div_f(FReg a, FReg b) { return _mm_div_ps(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm_sub_epi32(a, b); }
    template <int N>
    static Reg shift_right(Reg a)
    {
        return _mm_srli_epi32(a, N);
    }
    template <int N>
    static Reg shift_left(Reg a)
    {
        return _mm_slli_epi32(a, N);
    }
};

// A block from its table entry, one pixel per multiply-add pair: the neighbours in pairs of
// 16-bit channels (centre beside the vertical edge neighbour, horizontal edge beside the corner),
// so that one pmaddwd forms wc * centre + wv * vertical for the four channels of a pixel.
struct Sse2Blocks {
    static __m128i pair(color_t a, color_t b)
    {
        const __m128i zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(a)), zero),
                                  _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(b)), zero));
    }

    // One pixel's four channels in 32-bit lanes; its weights (c, v, h, k) are 16-bit lanes
    // 4 * Half .. 4 * Half + 3 of weights.
    template <int Half>
    static __m128i pixel(__m128i weights, __m128i centre_vertical, __m128i horizontal_corner)
    {
        const __m128i cv = _mm_shuffle_epi32(weights, Half == 0 ? 0x00 : 0xAA);
        const __m128i hk = _mm_shuffle_epi32(weights, Half == 0 ? 0x55 : 0xFF);
        return _mm_add_epi32(_mm_madd_epi16(centre_vertical, cv), _mm_madd_epi16(horizontal_corner, hk));
    }

    template <bool Stream>
    static void write(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                      unsigned char *block, std::ptrdiff_t stride)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i centre_vertical[2] = {pair(centre[0], centre[up]), pair(centre[0], centre[down])};
        const __m128i horizontal_corner[2][2] = {
            {pair(centre[-1], centre[up - 1]), pair(centre[1], centre[up + 1])},
            {pair(centre[-1], centre[down - 1]), pair(centre[1], centre[down + 1])}};
        for (int r = 0; r < kScale; ++r) {
            const int half = r / 2;
            const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i *>(weights + kBlockRowBytes * r));
            const __m128i left = _mm_unpacklo_epi8(row, zero), right = _mm_unpackhi_epi8(row, zero);
            const __m128i cv = centre_vertical[half];
            const __m128i p0 = pixel<0>(left, cv, horizontal_corner[half][0]);
            const __m128i p1 = pixel<1>(left, cv, horizontal_corner[half][0]);
            const __m128i p2 = pixel<0>(right, cv, horizontal_corner[half][1]);
            const __m128i p3 = pixel<1>(right, cv, horizontal_corner[half][1]);
            // The sums are at most 16 * 255, so the signed packing keeps them.
            const __m128i lo = _mm_srli_epi16(_mm_packs_epi32(p0, p1), 4);
            const __m128i hi = _mm_srli_epi16(_mm_packs_epi32(p2, p3), 4);
            store_row<Stream>(block + r * stride, _mm_packus_epi16(lo, hi));
        }
    }

    template <bool Stream>
    static void aware(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                      unsigned char *block, std::ptrdiff_t stride)
    {
        aware_block_sse2(centre, up, down, weights, block, stride, Stream);
    }

    template <bool Stream>
    static void fill(unsigned char *block, std::ptrdiff_t stride, color_t colour)
    {
        fill_block<Stream>(block, stride, colour);
    }
};

} // namespace

void stream_fence_sse2() { _mm_sfence(); }

const ScanPath kSse2Path = {RowYuv<Sse2>::words<16>,      RowYuv<Sse2>::words<0>,
                            RowCodes<Sse2>::pairs<false>, RowCodes<Sse2>::pairs<true>,
                            RowCodes<Sse2>::codes<false>, RowCodes<Sse2>::codes<true>,
                            render_table<Sse2Blocks>(),   stream_fence_sse2};

} // namespace lumnex

#endif // LUMNEX_SSE2_PATH
