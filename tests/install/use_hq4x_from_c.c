/* Built against Lumnex from C with only <lumnex/hq4x.h>, and with a common.h of its own on the
 * include path: hq4x_32 on a 3x3 image with one white pixel on black, whose block is white with
 * corners (2*white + black + black) / 4 = 0xFF7F7F7F per channel. */
#include "common.h"

#include <lumnex/hq4x.h>

#include <stdio.h>

#if !defined(APP_WIDTH) || !defined(LUMNEX_COMMON_H)
#error "the program's common.h and Lumnex's must both have been included"
#endif

int main(void)
{
    color_t src[APP_WIDTH * APP_HEIGHT];
    static color_t dst[16 * APP_WIDTH * APP_HEIGHT];
    int failures = 0;
    int x;
    int y;

    for (x = 0; x < APP_WIDTH * APP_HEIGHT; x++)
        src[x] = 0xFF000000u;
    src[4] = 0xFFFFFFFFu;
    init_rgb_to_yuv();
    hq4x_32(src, dst, APP_WIDTH, APP_HEIGHT);
    for (y = 4; y < 8; y++) {
        for (x = 4; x < 8; x++) {
            int is_corner = (y == 4 || y == 7) && (x == 4 || x == 7);
            color_t want = is_corner ? 0xFF7F7F7Fu : 0xFFFFFFFFu;
            if (dst[y * 4 * APP_WIDTH + x] != want) {
                fprintf(stderr, "use_hq4x_from_c: (%d,%d) is 0x%08lX, not 0x%08lX\n", x, y,
                        (unsigned long)dst[y * 4 * APP_WIDTH + x], (unsigned long)want);
                failures++;
            }
        }
    }
    if (failures != 0)
        return 1;
    printf("use_hq4x_from_c: ok\n");
    return 0;
}
