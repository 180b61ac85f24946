/* hq4x.h: the 4x pixel-art magnifier, as one plain call over packed images.
 *
 * hq4x_32 turns every source pixel into a 4x4 block of copies and fixed-weight blends of it and
 * its eight neighbours, chosen by which neighbours differ from it in YUV space (see common.h for
 * the pixel layout, the colour-difference rule and the blends).
 *
 * For padded rows, RGBA bytes, tileable textures, alpha-aware blending, several calls at once or
 * checked arguments, use lumnex.h instead.
 */
#ifndef LUMNEX_HQ4X_H
#define LUMNEX_HQ4X_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills RGBtoYUV with full-range BT.601 YUV, each component rounded (halves up) and clamped to a
 * byte. Must have run before the first hq4x_32 or Diff (lumnex_magnify needs no table). The
 * first call fills the table (several threads, tens of milliseconds); later calls, and calls
 * made from several threads at once, return when the table is complete and do not write it
 * again. */
void init_rgb_to_yuv(void);

/* Magnifies the Xres x Yres image at sp four times in each direction into dp.
 *
 * sp: Xres*Yres pixels, rows contiguous; only read. dp: 16*Xres*Yres pixels (4*Xres per row),
 * owned by the caller, not overlapping sp; every pixel is written once and nothing beyond it.
 * Where the image ends, the border row or column is repeated. Xres or Yres <= 0: nothing is
 * read or written. Xres must be at most 536870911. Nothing is checked or reported.
 *
 * Not thread-safe: it compares colours through the process-wide YUV1 and YUV2, which hold the
 * last comparison's words when it returns. Only one hq4x_32 call (or Diff) may run at a time,
 * and RGBtoYUV must be filled first (init_rgb_to_yuv). It runs on the calling thread only and
 * follows LUMNEX_SIMD as lumnex_magnify does (lumnex.h). */
void hq4x_32(const color_t *sp, color_t *dp, int Xres, int Yres);

#ifdef __cplusplus
}
#endif

#endif /* LUMNEX_HQ4X_H */
