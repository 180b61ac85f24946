// blocks_avx2.h: the AVX2 block writer (Avx2Blocks, for render_blocks in scan_path.h), shared by
// the units compiled for AVX2 or more: path_avx2.cpp and path_avx512.cpp.
//
// It lives in an unnamed namespace on purpose: every unit that includes it gets its own copy,
// compiled for that unit's instruction set, and nothing of it is visible at link time (the nm
// checks of tests/build_rules). Include it from such units only, after <immintrin.h>.
#ifndef LUMNEX_X86_BLOCKS_AVX2_H
#define LUMNEX_X86_BLOCKS_AVX2_H

#include <immintrin.h>

#include "block_table.h"
#include "x86/x86_paths.h"

namespace lumnex {

namespace {

// A block from its table entry, a block row per register. Unpacking two broadcast pixels gives
// each channel of the first beside the same channel of the second, and one maddubs then forms
// wa * a + wb * b in 16 bits for all four pixels of the row: the centre beside the vertical edge
// neighbour, and the horizontal edge neighbour beside the corner (w[4], w[1] for pixels 0 and 1
// in the low lane, w[6], w[3] for pixels 2 and 3 in the high one, and likewise below).
struct Avx2Blocks {
    static __m256i lanes(color_t low, color_t high)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(int(low))), _mm_set1_epi32(int(high)), 1);
    }

    // Block row r: its entry row (pixel c's weights c, v, h, k at bytes 4c .. 4c + 3) spread as
    // maddubs weights, byte 8 (c % 2) + 2 j + i of lane c / 2 being weight i of the pair for
    // channel j of pixel c.
    static __m256i row(const uint8_t *weights, __m256i centre_vertical, __m256i horizontal_corner)
    {
        const __m256i select_cv = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, //
                                                   8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
        const __m256i select_hk = _mm256_add_epi8(select_cv, _mm256_set1_epi8(2));
        const __m256i w = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(weights)));
        const __m256i sum =
            _mm256_add_epi16(_mm256_maddubs_epi16(centre_vertical, _mm256_shuffle_epi8(w, select_cv)),
                             _mm256_maddubs_epi16(horizontal_corner, _mm256_shuffle_epi8(w, select_hk)));
        return _mm256_srli_epi16(sum, 4);
    }

    // Packs two rows to bytes and stores them, one 16-byte block row each.
    template <bool Stream>
    static void store_rows(unsigned char *block, std::ptrdiff_t stride, __m256i upper, __m256i lower)
    {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(upper, lower), 0xD8);
        store_row<Stream>(block, _mm256_castsi256_si128(packed));
        store_row<Stream>(block + stride, _mm256_extracti128_si256(packed, 1));
    }

    template <bool Stream>
    static void write(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                      unsigned char *block, std::ptrdiff_t stride)
    {
        const __m256i w5 = _mm256_set1_epi32(int(centre[0]));
        const __m256i side = lanes(centre[-1], centre[1]);
        const __m256i cv_top = _mm256_unpacklo_epi8(w5, _mm256_set1_epi32(int(centre[up])));
        const __m256i hk_top = _mm256_unpacklo_epi8(side, lanes(centre[up - 1], centre[up + 1]));
        const __m256i cv_bottom = _mm256_unpacklo_epi8(w5, _mm256_set1_epi32(int(centre[down])));
        const __m256i hk_bottom = _mm256_unpacklo_epi8(side, lanes(centre[down - 1], centre[down + 1]));
        store_rows<Stream>(block, stride, row(weights, cv_top, hk_top), row(weights + kBlockRowBytes, cv_top, hk_top));
        store_rows<Stream>(block + 2 * stride, stride, row(weights + 2 * kBlockRowBytes, cv_bottom, hk_bottom),
                           row(weights + 3 * kBlockRowBytes, cv_bottom, hk_bottom));
    }

    // The alpha-weighted blend of aware_sse2.cpp (which says why single precision is exact), two
    // pixels of a half block row per register: w[k] premultiplied by its alpha, as the lanes
    // (a c0, a c1, a c2, a), in both halves; a pixel's four weights broadcast in its own half.
    static __m256 premultiplied(color_t c)
    {
        const __m256 lanes = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_set1_epi32(int(c))));
        const __m256 alpha = _mm256_blend_ps(_mm256_set1_ps(float(c >> 24)), _mm256_set1_ps(1.0f), 0x88);
        return _mm256_mul_ps(lanes, alpha);
    }

    // Pixels 2 H and 2 H + 1 of block row R as 32-bit channel quotients (0 where the alpha weight
    // is 0, after the packing's saturation). The slots' neighbours are constants: an unoptimised
    // build would call slot_neighbour out of line, compiled for AVX2 (see the top of this file).
    template <int R, int H>
    static __m256i aware_half_row(const __m256 *w, const uint8_t *weights)
    {
        constexpr int p = R * kScale + 2 * H;
        constexpr int centre = slot_neighbour(p, kCentre), vertical = slot_neighbour(p, kVertical);
        constexpr int horizontal = slot_neighbour(p, kHorizontal), corner = slot_neighbour(p, kCorner);
        const __m256 k = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(weights + kBlockRowBytes * R + 8 * H))));
        __m256 sum = _mm256_mul_ps(_mm256_permute_ps(k, 0x00), w[centre]);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(k, 0x55), w[vertical]));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(k, 0xAA), w[horizontal]));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(k, 0xFF), w[corner]));
        const __m256 divisor = _mm256_blend_ps(_mm256_permute_ps(sum, 0xFF), _mm256_set1_ps(16.0f), 0x88);
        return _mm256_cvttps_epi32(_mm256_div_ps(sum, divisor));
    }

    // Half rows 0 and 1 pack to pixels 0 2 | 1 3 in the two lanes; the permute puts them in order.
    template <bool Stream, int R>
    static void aware_row(const __m256 *w, const uint8_t *weights, unsigned char *at)
    {
        const __m256i words = _mm256_packs_epi32(aware_half_row<R, 0>(w, weights), aware_half_row<R, 1>(w, weights));
        const __m128i row = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
        // A pixel whose alpha is 0 is the word 0.
        const __m128i opaque = _mm_cmpgt_epi32(_mm_srli_epi32(row, 24), _mm_setzero_si128());
        store_row<Stream>(at, _mm_and_si128(row, opaque));
    }

    template <bool Stream>
    static void aware(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                      unsigned char *block, std::ptrdiff_t stride)
    {
        // clang-format off
        const __m256 w[10] = {_mm256_setzero_ps(),
                              premultiplied(centre[up - 1]), premultiplied(centre[up]), premultiplied(centre[up + 1]),
                              premultiplied(centre[-1]), premultiplied(centre[0]), premultiplied(centre[1]),
                              premultiplied(centre[down - 1]), premultiplied(centre[down]),
                              premultiplied(centre[down + 1])};
        // clang-format on
        aware_row<Stream, 0>(w, weights, block);
        aware_row<Stream, 1>(w, weights, block + stride);
        aware_row<Stream, 2>(w, weights, block + 2 * stride);
        aware_row<Stream, 3>(w, weights, block + 3 * stride);
    }

    template <bool Stream>
    static void fill(unsigned char *block, std::ptrdiff_t stride, color_t colour)
    {
        fill_block<Stream>(block, stride, colour);
    }
};

} // namespace

} // namespace lumnex

#endif // LUMNEX_X86_BLOCKS_AVX2_H
