// make_band.h: the one place a Band (band_scan.h) is set up.
//
// hq4x_32 and lumnex_magnify both describe their images to the scan through make_band, then
// change only what differs from its defaults (hq4x_32's: the first row, clamped edges, ARGB32
// words, plain alpha, the path's own colour conversion and ordinary stores).
#ifndef LUMNEX_MAKE_BAND_H
#define LUMNEX_MAKE_BAND_H

#include <cstddef>
#include <cstdint>

#include "band_scan.h"
#include "scale.h"

namespace lumnex {

// A width x height source at src, strides in bytes, magnified from its first row into dst.
inline Band make_band(const unsigned char *src, int64_t src_stride, unsigned char *dst, int64_t dst_stride, int width,
                      int height)
{
    Band band{};
    band.src = src;
    band.src_stride = std::ptrdiff_t(src_stride);
    band.dst = dst;
    band.dst_stride = std::ptrdiff_t(dst_stride);
    band.width = width;
    band.height = height;
    band.first_row = 0;
    band.wrap = false;
    band.layout = PixelLayout::argb32;
    band.aware = false;
    band.table_words = nullptr;
    band.stream = false;
    return band;
}

} // namespace lumnex

#endif // LUMNEX_MAKE_BAND_H
