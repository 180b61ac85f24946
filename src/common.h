/* common.h: the colour primitives shared by the magnifier and the self-check.
 *
 * Pixels. A color_t is one 32-bit pixel: alpha in bits 24-31, red in 16-23, green in 8-15,
 * blue in 0-7. Every 32-bit value is a valid colour. Images are arrays of color_t in row-major
 * order with no padding between rows.
 *
 * Colour difference. RGBtoYUV maps the low 24 bits of a colour to its packed YUV word: Y in
 * bits 16-23, U in 8-15, V in 0-7 (bits 24-31 are never read). Two colours differ when their Y
 * bytes are more than 48 apart, or their U bytes more than 7, or their V bytes more than 6;
 * alpha plays no part. The table is zero at program start (every pair then compares alike) and
 * must be filled once, with init_rgb_to_yuv() from hq4x.h, before the first comparison; after
 * that it is only read, from any number of threads.
 *
 * Not thread-safe: Diff() and hq4x_32() keep the packed words of the colours they compare in
 * the process-wide scratch words YUV1 and YUV2, so only one of them may run at a time in a
 * process. The blends are pure and may run anywhere.
 *
 * Blends. Each channel (alpha included) of the result is the weighted sum of that channel of
 * the arguments divided by the weight sum, truncated:
 *   Interp1(c1,c2)    = (3*c1 + c2) / 4          Interp2(c1,c2,c3)  = (2*c1 + c2 + c3) / 4
 *   Interp3(c1,c2)    = (7*c1 + c2) / 8          Interp4(c1,c2,c3)  = (2*c1 + 7*c2 + 7*c3) / 16
 *   Interp5(c1,c2)    = (c1 + c2) / 2            Interp6(c1,c2,c3)  = (5*c1 + 2*c2 + c3) / 8
 *   Interp8(c1,c2)    = (5*c1 + 3*c2) / 8        Interp7(c1,c2,c3)  = (6*c1 + c2 + c3) / 8
 *                                                Interp9(c1,c2,c3)  = (2*c1 + 3*c2 + 3*c3) / 8
 *                                                Interp10(c1,c2,c3) = (14*c1 + c2 + c3) / 16
 * Red and blue are summed in one masked word, green in another and alpha on its own; no sum
 * needs more than 32 bits. The two-colour blends return c1 at once when c1 == c2.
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

static inline uint32_t rgb_to_yuv(color_t c)
{
    return RGBtoYUV[c & 0x00FFFFFFu];
}

/* The colour-difference rule on two packed YUV words; thresholds 48, 7 and 6 on Y, U and V.
 * The fields are masked in place, so the thresholds are shifted with them. */
static inline int yuv_words_differ(uint32_t p1, uint32_t p2)
{
    int32_t dy = (int32_t)(p1 & 0x00FF0000u) - (int32_t)(p2 & 0x00FF0000u);
    int32_t du = (int32_t)(p1 & 0x0000FF00u) - (int32_t)(p2 & 0x0000FF00u);
    int32_t dv = (int32_t)(p1 & 0x000000FFu) - (int32_t)(p2 & 0x000000FFu);
    if (dy > 0x00300000 || dy < -0x00300000)
        return 1;
    if (du > 0x00000700 || du < -0x00000700)
        return 1;
    return dv > 6 || dv < -6;
}

/* 1 when w1 and w2 differ, 0 when they are alike. Leaves their packed words in YUV1, YUV2. */
static inline int Diff(color_t w1, color_t w2)
{
    YUV1 = rgb_to_yuv(w1);
    YUV2 = rgb_to_yuv(w2);
    return yuv_words_differ(YUV1, YUV2);
}

static inline color_t Interp1(color_t c1, color_t c2)
{
    if (c1 == c2)
        return c1;
    return ((((c1 >> 24) * 3 + (c2 >> 24)) << 22) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 3 + (c2 & 0x0000FF00u)) >> 2) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 3 + (c2 & 0x00FF00FFu)) >> 2) & 0x00FF00FFu);
}

static inline color_t Interp2(color_t c1, color_t c2, color_t c3)
{
    return ((((c1 >> 24) * 2 + (c2 >> 24) + (c3 >> 24)) << 22) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 2 + (c2 & 0x0000FF00u) + (c3 & 0x0000FF00u)) >> 2) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 2 + (c2 & 0x00FF00FFu) + (c3 & 0x00FF00FFu)) >> 2) & 0x00FF00FFu);
}

static inline color_t Interp3(color_t c1, color_t c2)
{
    if (c1 == c2)
        return c1;
    return ((((c1 >> 24) * 7 + (c2 >> 24)) << 21) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 7 + (c2 & 0x0000FF00u)) >> 3) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 7 + (c2 & 0x00FF00FFu)) >> 3) & 0x00FF00FFu);
}

static inline color_t Interp4(color_t c1, color_t c2, color_t c3)
{
    return ((((c1 >> 24) * 2 + ((c2 >> 24) + (c3 >> 24)) * 7) << 20) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 2 + ((c2 & 0x0000FF00u) + (c3 & 0x0000FF00u)) * 7) >> 4) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 2 + ((c2 & 0x00FF00FFu) + (c3 & 0x00FF00FFu)) * 7) >> 4) & 0x00FF00FFu);
}

static inline color_t Interp5(color_t c1, color_t c2)
{
    if (c1 == c2)
        return c1;
    return ((((c1 >> 24) + (c2 >> 24)) << 23) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) + (c2 & 0x0000FF00u)) >> 1) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) + (c2 & 0x00FF00FFu)) >> 1) & 0x00FF00FFu);
}

static inline color_t Interp6(color_t c1, color_t c2, color_t c3)
{
    return ((((c1 >> 24) * 5 + (c2 >> 24) * 2 + (c3 >> 24)) << 21) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 5 + (c2 & 0x0000FF00u) * 2 + (c3 & 0x0000FF00u)) >> 3) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 5 + (c2 & 0x00FF00FFu) * 2 + (c3 & 0x00FF00FFu)) >> 3) & 0x00FF00FFu);
}

static inline color_t Interp7(color_t c1, color_t c2, color_t c3)
{
    return ((((c1 >> 24) * 6 + (c2 >> 24) + (c3 >> 24)) << 21) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 6 + (c2 & 0x0000FF00u) + (c3 & 0x0000FF00u)) >> 3) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 6 + (c2 & 0x00FF00FFu) + (c3 & 0x00FF00FFu)) >> 3) & 0x00FF00FFu);
}

static inline color_t Interp8(color_t c1, color_t c2)
{
    if (c1 == c2)
        return c1;
    return ((((c1 >> 24) * 5 + (c2 >> 24) * 3) << 21) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 5 + (c2 & 0x0000FF00u) * 3) >> 3) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 5 + (c2 & 0x00FF00FFu) * 3) >> 3) & 0x00FF00FFu);
}

static inline color_t Interp9(color_t c1, color_t c2, color_t c3)
{
    return ((((c1 >> 24) * 2 + ((c2 >> 24) + (c3 >> 24)) * 3) << 21) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 2 + ((c2 & 0x0000FF00u) + (c3 & 0x0000FF00u)) * 3) >> 3) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 2 + ((c2 & 0x00FF00FFu) + (c3 & 0x00FF00FFu)) * 3) >> 3) & 0x00FF00FFu);
}

static inline color_t Interp10(color_t c1, color_t c2, color_t c3)
{
    return ((((c1 >> 24) * 14 + (c2 >> 24) + (c3 >> 24)) << 20) & 0xFF000000u) |
           ((((c1 & 0x0000FF00u) * 14 + (c2 & 0x0000FF00u) + (c3 & 0x0000FF00u)) >> 4) & 0x0000FF00u) |
           ((((c1 & 0x00FF00FFu) * 14 + (c2 & 0x00FF00FFu) + (c3 & 0x00FF00FFu)) >> 4) & 0x00FF00FFu);
}

#endif /* LUMNEX_COMMON_H */
