#include "magnify_rows.h"

#include <lumnex/lumnex.h>

/* Until lumnex_options carries the cells itself, each cell is its own call on the cell's
 * sub-rectangle: the source pointer moved to the cell, with the whole image's row stride. */
int lumnex_gimp_magnify_rows(const uint8_t *src, size_t stride, int32_t width, int32_t height,
                             const lumnex_gimp_look *look, int32_t first_row, int32_t last_row, uint8_t *band,
                             size_t band_stride, size_t band_size)
{
    const int32_t cell_width = look->cell_width > 0 ? look->cell_width : width;
    const int32_t cell_height = look->cell_height > 0 ? look->cell_height : height;
    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = look->edge;
    options.alpha = look->alpha;
    options.threads = 0;

    for (int32_t top = first_row / cell_height * cell_height; top < last_row; top += cell_height) {
        const int32_t from = first_row > top ? first_row : top;
        const int32_t to = last_row < top + cell_height ? last_row : top + cell_height;
        const size_t rows_offset = (size_t)4 * (size_t)(from - first_row) * band_stride;
        options.first_row = from - top;
        options.last_row = to - top;
        for (int32_t left = 0; left < width; left += cell_width) {
            const size_t offset = rows_offset + (size_t)16 * (size_t)left;
            if (offset >= band_size)
                return LUMNEX_ERR_DST_SIZE;
            const int status =
                lumnex_magnify(src + (size_t)top * stride + (size_t)4 * (size_t)left, (int64_t)stride, band + offset,
                               (int64_t)band_stride, band_size - offset, cell_width, cell_height, &options);
            if (status != LUMNEX_OK)
                return status;
        }
    }
    return LUMNEX_OK;
}
