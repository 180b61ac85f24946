/* fold_blends.h: one number from every public primitive on fixed colours, computed alike in the
 * C and the C++ unit; the two must agree, since each unit has its own copy of the inline code. */
#ifndef LUMNEX_FOLD_BLENDS_H
#define LUMNEX_FOLD_BLENDS_H

static uint32_t fold_blends(void)
{
    const color_t a = 0xFF00A0C3u;
    const color_t b = 0x40808080u;
    const color_t c = 0x123050D0u;
    uint32_t h = 0;
    h = h * 31u + Interp1(a, b);
    h = h * 31u + Interp2(a, b, c);
    h = h * 31u + Interp3(a, b);
    h = h * 31u + Interp4(a, b, c);
    h = h * 31u + Interp5(a, b);
    h = h * 31u + Interp6(a, b, c);
    h = h * 31u + Interp7(a, b, c);
    h = h * 31u + Interp8(a, b);
    h = h * 31u + Interp9(a, b, c);
    h = h * 31u + Interp10(a, b, c);
    h = h * 31u + (uint32_t)yuv_words_differ(0x00300000u, 0u);
    h = h * 31u + (uint32_t)yuv_words_differ(0x00310000u, 0u);
    return h;
}

#endif /* LUMNEX_FOLD_BLENDS_H */
