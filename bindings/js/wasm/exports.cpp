// exports.cpp: what the WebAssembly module exports to the JavaScript package (bindings/js/lib),
// besides malloc, free and the library's lumnex_strerror, lumnex_version and lumnex_kernel_path.
//
// The package keeps the source image and one band of output rows in the module's memory and
// asks for one band at a time, so the memory holds the source plus a band, never the whole
// output, and the package can hand each band over as soon as it is done. A band is one call of
// the library on RGBA bytes, with the cells of a sprite sheet as the lumnex program's --grid
// gives them.
#include <lumnex/lumnex.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Source rows [first_row, last_row) of the width x height RGBA image at src (rows contiguous)
// into band: scale * (last_row - first_row) output rows of 4 * scale * width bytes, contiguous,
// which the band_size bytes at band must hold; scale is the factor (2, 3, 4, 8 or 16). Cells of cell_width x cell_height pixels (0: the whole
// width or height) must tile the image. Returns a lumnex_status.
int lumnex_js_magnify_band(const uint8_t *src, uint32_t width, uint32_t height, int32_t edge, int32_t alpha,
                           uint32_t cell_width, uint32_t cell_height, int32_t scale, uint32_t first_row,
                           uint32_t last_row, uint8_t *band, size_t band_size)
{
    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = edge;
    options.alpha = alpha;
    options.cell_width = static_cast<int32_t>(cell_width);
    options.cell_height = static_cast<int32_t>(cell_height);
    options.scale = scale;
    options.first_row = static_cast<int32_t>(first_row);
    options.last_row = static_cast<int32_t>(last_row);
    const int64_t row_bytes = int64_t{LUMNEX_BYTES_PER_PIXEL} * width;
    return lumnex_magnify(src, row_bytes, band, row_bytes * scale, band_size, static_cast<int32_t>(width),
                          static_cast<int32_t>(height), &options);
}

} // extern "C"
