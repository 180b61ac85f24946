/* magnify_rows.h: the plug-in's one call into the library, for a band of source rows.
 *
 * The source is width x height RGBA8 pixels, stride bytes per row. Source rows [first_row,
 * last_row) give the output rows factor*first_row .. factor*last_row-1, written to band (its first
 * row is output row factor*first_row), band_stride bytes apart; band_size is the bytes the band holds. Bands
 * magnified one after another join up exactly, since neighbours are read from the whole source.
 *
 * A sprite sheet is cut into cells of cell_width x cell_height pixels (0 and 0: the whole image
 * is one cell), each magnified as an image of its own, so that no cell's pixels reach into its
 * neighbours' blocks and the edge rule applies at every cell's border. The cell sizes must divide
 * the image's; the caller checks. Returns a lumnex_status.
 */
#ifndef LUMNEX_GIMP_MAGNIFY_ROWS_H
#define LUMNEX_GIMP_MAGNIFY_ROWS_H

#include <stddef.h>
#include <stdint.h>

typedef struct lumnex_gimp_look {
    int32_t edge;        /* lumnex_edge */
    int32_t alpha;       /* lumnex_alpha */
    int32_t cell_width;  /* 0 = no grid */
    int32_t cell_height; /* 0 = no grid */
    int32_t factor;      /* 2, 3, 4, 8 or 16 */
} lumnex_gimp_look;

int lumnex_gimp_magnify_rows(const uint8_t *src, size_t stride, int32_t width, int32_t height,
                             const lumnex_gimp_look *look, int32_t first_row, int32_t last_row, uint8_t *band,
                             size_t band_stride, size_t band_size);

#endif
