// band_magnifier.h: magnifies a band of source rows of an RGBA image with the library, cell by
// cell when the image is a sheet (lumnex_options' cells: 0 for the whole width or height).
//
// Source rows [first_row, last_row) give output rows f*first_row .. f*last_row-1, f the factor
// (settings.scale), written to
// band, band_stride bytes apart, with the band's first row at band; band_size is the bytes the
// band buffer holds. Bands magnified one after another join up exactly. What the library
// refuses is an input failure (failure.h) in the library's own words (lumnex_strerror), as every
// front end reports it.
#ifndef LUMNEX_IMAGEIO_BAND_MAGNIFIER_H
#define LUMNEX_IMAGEIO_BAND_MAGNIFIER_H

#include "failure.h"

#include <cstddef>
#include <cstdint>

#include <lumnex/lumnex.h>

namespace lumnex_io {

struct RgbaView {
    const uint8_t *pixels;
    size_t stride;
    uint32_t width;
    uint32_t height;
};

struct BandSettings {
    int edge;
    int alpha;
    uint32_t cell_width;
    uint32_t cell_height;
    uint32_t scale = LUMNEX_SCALE; // the factor: 2, 3, 4, 8 or 16
};

// threads: what lumnex_magnify may use (it uses fewer on a small image or small cells).
Failure magnify_band(const RgbaView &image, const BandSettings &settings, int threads, uint32_t first_row,
                     uint32_t last_row, uint8_t *band, size_t band_stride, size_t band_size);

// None when magnify_band takes an image of this size with these settings, else the failure it
// would return ("cells do not tile the image", ...).
Failure check_band_settings(uint32_t width, uint32_t height, const BandSettings &settings);

} // namespace lumnex_io

#endif
