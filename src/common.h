/* common.h: the colour primitives shared by the magnifier and the self-check.
 *
 * Pixels. A color_t is one 32-bit pixel: alpha in bits 24-31, red in 16-23, green in 8-15,
 * blue in 0-7. Every 32-bit value is a valid colour. Images are arrays of color_t in row-major
 * order with no padding between rows.
 *
 * Colour difference. RGBtoYUV maps the low 24 bits of a colour to its packed YUV word: Y in
 * bits 16-23, U in 8-15, V in 0-7 (bits 24-31 are never read). Two colours differ when their Y
 * bytes are more than 48 apart, or their U bytes more than 7, or their V bytes more than 6
 * (LUMNEX_YUV_THRESHOLDS); alpha plays no part. The table is zero at program start (every pair
 * then compares alike) and must be filled once, with init_rgb_to_yuv() from hq4x.h, before the
 * first comparison; after that it is only read, from any number of threads.
 *
 * Not thread-safe: Diff() and hq4x_32() keep the packed words of the colours they compare in
 * the process-wide scratch words YUV1 and YUV2, so only one of them may run at a time in a
 * process. The blends are pure and may run anywhere.
 *
 * Blends. Each channel (alpha included) of the result is the weighted sum of that channel of
 * the arguments divided by the weight sum, truncated; InterpN's weights for c1, c2 (and c3) are
 * LUMNEX_INTERPN_WEIGHTS below. Red and blue are summed in one masked word, green in another
 * and alpha on its own; no sum needs more than 32 bits. The two-colour blends (1, 3, 5, 8)
 * return c1 at once when c1 == c2.
 *
 * This header compiles as C99 and as C++. The primitives are static inline, so every unit that
 * includes it has its own copy; the table and the scratch words exist once in the program.
 */
#ifndef LUMNEX_COMMON_H
#define LUMNEX_COMMON_H

#include <stdint.h>

typedef uint32_t color_t;

#ifdef __cplusplus
extern "C" {
#endif

/* 2^24 packed YUV words, 64 MiB, indexed by colour & 0x00FFFFFF. */
extern uint32_t RGBtoYUV[16777216];
/* The packed YUV words of the first and second colour of the latest comparison. */
extern uint32_t YUV1;
extern uint32_t YUV2;

#ifdef __cplusplus
}
#endif

/* The colour-difference thresholds, packed like a YUV word: 48 on Y, 7 on U and 6 on V. Every
 * comparison in the library reads them from here. */
#define LUMNEX_YUV_THRESHOLDS 0x00300706u

/* The blends' weights, c1 : c2 : c3 (0 for the third of a two-colour blend). Each set adds up to
 * 2, 4, 8 or 16, so the division is a shift. Every blend in the library reads them from here. */
#define LUMNEX_INTERP1_WEIGHTS 3, 1, 0
#define LUMNEX_INTERP2_WEIGHTS 2, 1, 1
#define LUMNEX_INTERP3_WEIGHTS 7, 1, 0
#define LUMNEX_INTERP4_WEIGHTS 2, 7, 7
#define LUMNEX_INTERP5_WEIGHTS 1, 1, 0
#define LUMNEX_INTERP6_WEIGHTS 5, 2, 1
#define LUMNEX_INTERP7_WEIGHTS 6, 1, 1
#define LUMNEX_INTERP8_WEIGHTS 5, 3, 0
#define LUMNEX_INTERP9_WEIGHTS 2, 3, 3
#define LUMNEX_INTERP10_WEIGHTS 14, 1, 1

static inline uint32_t rgb_to_yuv(color_t c) { return RGBtoYUV[c & 0x00FFFFFFu]; }

/* The colour-difference rule on two packed YUV words. The fields are masked in place, and so are
 * their thresholds. */
static inline int yuv_words_differ(uint32_t p1, uint32_t p2)
{
    const int32_t ty = (int32_t)(LUMNEX_YUV_THRESHOLDS & 0x00FF0000u);
    const int32_t tu = (int32_t)(LUMNEX_YUV_THRESHOLDS & 0x0000FF00u);
    const int32_t tv = (int32_t)(LUMNEX_YUV_THRESHOLDS & 0x000000FFu);
    int32_t dy = (int32_t)(p1 & 0x00FF0000u) - (int32_t)(p2 & 0x00FF0000u);
    int32_t du = (int32_t)(p1 & 0x0000FF00u) - (int32_t)(p2 & 0x0000FF00u);
    int32_t dv = (int32_t)(p1 & 0x000000FFu) - (int32_t)(p2 & 0x000000FFu);
    if (dy > ty || dy < -ty)
        return 1;
    if (du > tu || du < -tu)
        return 1;
    return dv > tv || dv < -tv;
}

/* 1 when w1 and w2 differ, 0 when they are alike. Leaves their packed words in YUV1, YUV2. */
static inline int Diff(color_t w1, color_t w2)
{
    YUV1 = rgb_to_yuv(w1);
    YUV2 = rgb_to_yuv(w2);
    return yuv_words_differ(YUV1, YUV2);
}

/* The weighted sum behind every blend, w1 + w2 + w3 = 2^s: alpha on its own, shifted straight
 * into place (the sum is below 2^(s+8)), green in place, and red with blue in one masked word
 * (the blue sum stays below bit 12, so it never reaches red). With constant weights the compiler
 * folds the shift and every zero term away. */
static inline color_t lumnex_blend(color_t c1, color_t c2, color_t c3, uint32_t w1, uint32_t w2, uint32_t w3)
{
    const uint32_t sum = w1 + w2 + w3;
    const unsigned s = sum == 2 ? 1 : sum == 4 ? 2 : sum == 8 ? 3 : 4;
    return ((((c1 >> 24) * w1 + (c2 >> 24) * w2 + (c3 >> 24) * w3) << (24 - s)) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * w1 + (c2 & 0x0000FF00u) * w2 + (c3 & 0x0000FF00u) * w3) >> s) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * w1 + (c2 & 0x00FF00FFu) * w2 + (c3 & 0x00FF00FFu) * w3) >> s) & 0x00FF00FFu);
}

static inline color_t Interp1(color_t c1, color_t c2)
{
    if (c1 == c2)
        return c1;
    return lumnex_blend(c1, c2, 0, LUMNEX_INTERP1_WEIGHTS);
}

static inline color_t Interp2(color_t c1, color_t c2, color_t c3)
{
    return lumnex_blend(c1, c2, c3, LUMNEX_INTERP2_WEIGHTS);
}

static inline color_t Interp3(color_t c1, color_t c2)
{
    if (c1 == c2)
        return c1;
    return lumnex_blend(c1, c2, 0, LUMNEX_INTERP3_WEIGHTS);
}

static inline color_t Interp4(color_t c1, color_t c2, color_t c3)
{
    return lumnex_blend(c1, c2, c3, LUMNEX_INTERP4_WEIGHTS);
}

static inline color_t Interp5(color_t c1, color_t c2)
{
    if (c1 == c2)
        return c1;
    return lumnex_blend(c1, c2, 0, LUMNEX_INTERP5_WEIGHTS);
}

static inline color_t Interp6(color_t c1, color_t c2, color_t c3)
{
    return lumnex_blend(c1, c2, c3, LUMNEX_INTERP6_WEIGHTS);
}

static inline color_t Interp7(color_t c1, color_t c2, color_t c3)
{
    return lumnex_blend(c1, c2, c3, LUMNEX_INTERP7_WEIGHTS);
}

static inline color_t Interp8(color_t c1, color_t c2)
{
    if (c1 == c2)
        return c1;
    return lumnex_blend(c1, c2, 0, LUMNEX_INTERP8_WEIGHTS);
}

static inline color_t Interp9(color_t c1, color_t c2, color_t c3)
{
    return lumnex_blend(c1, c2, c3, LUMNEX_INTERP9_WEIGHTS);
}

static inline color_t Interp10(color_t c1, color_t c2, color_t c3)
{
    return lumnex_blend(c1, c2, c3, LUMNEX_INTERP10_WEIGHTS);
}

#endif /* LUMNEX_COMMON_H */
