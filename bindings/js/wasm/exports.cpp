// exports.cpp: what the WebAssembly module exports to the JavaScript package (bindings/js/src),
// besides malloc and free.
//
// The package keeps the source image and one band of output rows in the module's memory and
// asks for one band at a time, so the memory holds the source plus a band, never the whole
// output, and the package can hand each band over as soon as it is done. A band is magnified as
// the lumnex program does it (imageio/band_magnifier.h): cell by cell for a sprite sheet, the
// options being the program's choices, on RGBA bytes.
#include <lumnex/lumnex.h>

#include <cstddef>
#include <cstdint>

#include "band_magnifier.h"
#include "simd_path.h"

extern "C" {

// Source rows [first_row, last_row) of the width x height RGBA image at src (rows contiguous)
// into band: 4 * (last_row - first_row) output rows of 16 * width bytes, contiguous, which the
// band_size bytes at band must hold. Cells of cell_width x cell_height pixels (0 and 0: the whole
// image) must divide the image; the package checks. Returns a lumnex_status.
int lumnex_js_magnify_band(const uint8_t *src, uint32_t width, uint32_t height, int32_t edge, int32_t alpha,
                           uint32_t cell_width, uint32_t cell_height, uint32_t first_row, uint32_t last_row,
                           uint8_t *band, size_t band_size)
{
    const lumnex_png::RgbaView image{src, size_t{4} * width, width, height};
    const lumnex_png::BandSettings settings{edge, alpha, cell_width, cell_height};
    return lumnex_png::magnify_band(image, settings, 1, first_row, last_row, band, size_t{16} * width, band_size);
}

// The kernel path this module runs: "sse2" (SIMD128) or "scalar".
const char *lumnex_js_kernel_path() { return lumnex::simd_path_name(lumnex::simd_path()); }

} // extern "C"
