#include "band_magnifier.h"

#include <lumnex/lumnex.h>

#include <algorithm>

namespace lumnex_png {

namespace {

// Below this many pixels a cell is magnified faster on one thread than by starting others.
constexpr uint64_t cell_pixels_worth_threads = 65536;

} // namespace

int magnify_band(const RgbaView &image, const BandSettings &settings, int threads, uint32_t first_row,
                 uint32_t last_row, uint8_t *band, size_t band_stride, size_t band_size)
{
    uint32_t cell_width = settings.cell_width != 0 ? settings.cell_width : image.width;
    uint32_t cell_height = settings.cell_height != 0 ? settings.cell_height : image.height;
    bool worth_threads = uint64_t{cell_width} * cell_height >= cell_pixels_worth_threads;

    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = settings.edge;
    options.alpha = settings.alpha;
    options.threads = worth_threads ? threads : 1;

    uint32_t first_cell_row = first_row / cell_height;
    for (uint32_t cell_top = first_cell_row * cell_height; cell_top < last_row; cell_top += cell_height) {
        uint32_t from = std::max(first_row, cell_top);
        uint32_t to = std::min(last_row, cell_top + cell_height);
        options.first_row = static_cast<int32_t>(from - cell_top);
        options.last_row = static_cast<int32_t>(to - cell_top);
        uint8_t *band_rows = band + size_t{4} * (from - first_row) * band_stride;
        for (uint32_t cell_left = 0; cell_left < image.width; cell_left += cell_width) {
            const uint8_t *cell = image.pixels + cell_top * image.stride + size_t{4} * cell_left;
            const size_t offset = static_cast<size_t>(band_rows - band) + size_t{16} * cell_left;
            if (offset >= band_size)
                return LUMNEX_ERR_DST_SIZE;
            int status = lumnex_magnify(cell, static_cast<int64_t>(image.stride), band + offset,
                                        static_cast<int64_t>(band_stride), band_size - offset,
                                        static_cast<int32_t>(cell_width), static_cast<int32_t>(cell_height), &options);
            if (status != LUMNEX_OK)
                return status;
        }
    }
    return LUMNEX_OK;
}

std::string magnify_problem(int status) { return std::string("cannot magnify: ") + lumnex_strerror(status); }

} // namespace lumnex_png
