/* Built against an installed Lumnex from C: magnifies a 5x5 image with one white pixel on black
 * through lumnex_magnify, with a padded destination stride, and checks a few pixels.
 *
 * Expected values: the white pixel differs from all eight neighbours, whose edge tests all give
 * "alike" (black against black), so its block is white except for the four corners, each
 * (2*white + black + black) / 4 per channel = 0xFF7F7F7F. Every other pixel whose neighbourhood
 * is all black gives a black block. */
#include <lumnex/lumnex.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define W 5
#define H 5
#define PAD 3 /* extra destination pixels per row, never written */
#define DST_ROW (4 * W + PAD)

static const uint32_t black = 0xFF000000u;
static const uint32_t white = 0xFFFFFFFFu;
static const uint32_t corner = 0xFF7F7F7Fu;
static const uint32_t sentinel = 0x5A5A5A5Au;

static int failures = 0;

static void expect(uint32_t got, uint32_t want, const char *what, int x, int y)
{
    if (got != want) {
        fprintf(stderr, "use_from_c: %s (%d,%d): got 0x%08lX, want 0x%08lX\n", what, x, y, (unsigned long)got,
                (unsigned long)want);
        failures++;
    }
}

int main(void)
{
    uint32_t src[W * H];
    static uint32_t dst[4 * H * DST_ROW];
    lumnex_options options;
    int status;
    int x;
    int y;

    for (y = 0; y < W * H; y++)
        src[y] = black;
    src[2 * W + 2] = white;
    for (y = 0; y < 4 * H * DST_ROW; y++)
        dst[y] = sentinel;

    if (strcmp(lumnex_version(), LUMNEX_VERSION_STRING) != 0) {
        fprintf(stderr, "use_from_c: library %s, header %s\n", lumnex_version(), LUMNEX_VERSION_STRING);
        return 1;
    }

    /* An invalid call is refused and touches nothing. */
    status = lumnex_magnify(NULL, 4 * W, dst, 4 * DST_ROW, sizeof dst, W, H, NULL);
    if (status != LUMNEX_ERR_NULL || lumnex_strerror(status) == NULL || dst[0] != sentinel) {
        fprintf(stderr, "use_from_c: a NULL source gave status %d\n", status);
        return 1;
    }

    lumnex_options_init(&options);
    options.threads = 2;
    status = lumnex_magnify(src, 4 * W, dst, 4 * DST_ROW, sizeof dst, W, H, &options);
    if (status != LUMNEX_OK) {
        fprintf(stderr, "use_from_c: lumnex_magnify: %s\n", lumnex_strerror(status));
        return 1;
    }

    for (y = 8; y < 12; y++) {
        for (x = 8; x < 12; x++) {
            int is_corner = (y == 8 || y == 11) && (x == 8 || x == 11);
            expect(dst[y * DST_ROW + x], is_corner ? corner : white, "white block", x, y);
        }
    }
    expect(dst[0], black, "top-left block", 0, 0);
    expect(dst[19 * DST_ROW + 19], black, "bottom-right block", 19, 19);
    for (y = 0; y < 4 * H; y++) {
        for (x = 4 * W; x < DST_ROW; x++)
            expect(dst[y * DST_ROW + x], sentinel, "padding", x, y);
    }

    if (failures != 0)
        return 1;
    printf("use_from_c: ok (Lumnex %s)\n", lumnex_version());
    return 0;
}
