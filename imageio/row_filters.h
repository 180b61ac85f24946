// row_filters.h: PNG's five row filters on packed samples, and the per-row choice of the best
// level.
//
// Each filter writes its type byte and then, for each byte, the difference from a prediction
// made of the byte a pixel to the left (a), the one above (b) and the one above that (c):
// None 0, Sub a, Up b, Average (a + b) / 2, Paeth the one of a, b, c nearest a + b - c. Where
// there is no row above (a band's first row, whose row above belongs to another band), only
// None and Sub are used.
#ifndef LUMNEX_TOOLS_ROW_FILTERS_H
#define LUMNEX_TOOLS_ROW_FILTERS_H

#include <cstddef>
#include <cstdint>

namespace lumnex_io {

enum class RowFilter : uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// size bytes of row (bpp bytes a pixel) into out[0, size + 1). above may be null only for None
// and Sub.
void filter_row(RowFilter filter, const uint8_t *row, const uint8_t *above, size_t size, unsigned bpp, uint8_t *out);

// The filter whose output has the least sum of magnitudes (each byte read as signed), the
// usual estimate of what deflates smallest; ties go to the lower type. scratch holds size + 1.
RowFilter least_magnitude_filter(const uint8_t *row, const uint8_t *above, size_t size, unsigned bpp, uint8_t *scratch);

} // namespace lumnex_io

#endif
