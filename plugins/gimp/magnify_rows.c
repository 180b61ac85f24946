/*
 * Turns the plug-in's look and row range into a lumnex_options and hands it, with the pixel
 * buffers, to lumnex_magnify, whose result goes back unchanged.
 */
#include "magnify_rows.h"

#include <lumnex/lumnex.h>

int lumnex_gimp_magnify_rows(const uint8_t *src, size_t stride, int32_t width, int32_t height,
                             const lumnex_gimp_look *look, int32_t first_row, int32_t last_row, uint8_t *band,
                             size_t band_stride, size_t band_size)
{
    lumnex_options options;
    /* Runs before the assignments so that they override whatever it sets. */
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = look->edge;
    options.alpha = look->alpha;
    options.threads = 0;
    options.cell_width = look->cell_width;
    options.cell_height = look->cell_height;
    options.scale = look->factor;
    options.first_row = first_row;
    options.last_row = last_row;
    return lumnex_magnify(src, (int64_t)stride, band, (int64_t)band_stride, band_size, width, height, &options);
}
