// band_magnifier.h: magnifies a band of source rows, cell by cell when the image is a grid.
//
// The image is cut into cells of cell_width x cell_height pixels (the whole image when either is
// 0), and each cell is magnified as an image of its own, so no cell's pixels reach into the
// blocks of its neighbours: this is what a sprite sheet needs. Source rows [first_row,
// last_row) give output rows 4*first_row .. 4*last_row-1, written to band, band_stride bytes
// apart, with the band's first row at band; band_size is the bytes the band buffer holds. Bands
// magnified one after another join up exactly.
// The cell sizes must divide the image's; the caller checks. Returns a lumnex_status.
#ifndef LUMNEX_IMAGEIO_BAND_MAGNIFIER_H
#define LUMNEX_IMAGEIO_BAND_MAGNIFIER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumnex_png {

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
};

// threads: what lumnex_magnify may use for a cell large enough to be worth them.
int magnify_band(const RgbaView &image, const BandSettings &settings, int threads, uint32_t first_row,
                 uint32_t last_row, uint8_t *band, size_t band_stride, size_t band_size);

// The reason for a status other than LUMNEX_OK from magnify_band, fit to follow the file's name.
std::string magnify_problem(int status);

} // namespace lumnex_png

#endif
