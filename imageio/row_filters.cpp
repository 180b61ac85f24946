/*
 * Applies PNG's row filters and picks one per row by trial. least_magnitude_filter runs filter_row
 * for each candidate into scratch and scores the bytes with magnitude. It returns only the choice:
 * scratch is left with the last filter tried, so the caller has to filter the row again.
 */
#include "row_filters.h"

#include <cstdlib>

namespace lumnex_io {

namespace {

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    // With a = 50, b = 60 and c = 40, p is 70 and the distances are 20, 10 and 30, so b is
    // returned; ties prefer a, then b.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

uint64_t magnitude(const uint8_t *bytes, size_t size)
{
    uint64_t sum = 0;
    // A byte of 255 stands for -1 and adds 1; 128 adds 128, the largest.
    for (size_t i = 0; i < size; ++i)
        sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    return sum;
}

} // namespace

void filter_row(RowFilter filter, const uint8_t *row, const uint8_t *above, size_t size, unsigned bpp, uint8_t *out)
{
    *out++ = static_cast<uint8_t>(filter);
    switch (filter) {
    case RowFilter::none:
        for (size_t i = 0; i < size; ++i)
            out[i] = row[i];
        return;
    case RowFilter::sub:
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
        return;
    case RowFilter::up:
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        return;
    case RowFilter::average:
        // The sum is taken as int, so 200 and 100 give 150 rather than wrapping at 256 first.
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(row[i] - ((i >= bpp ? row[i - bpp] : 0) + above[i]) / 2);
        return;
    case RowFilter::paeth:
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(
                row[i] - (i >= bpp ? paeth(row[i - bpp], above[i], above[i - bpp]) : paeth(0, above[i], 0)));
        return;
    }
}

RowFilter least_magnitude_filter(const uint8_t *row, const uint8_t *above, size_t size, unsigned bpp, uint8_t *scratch)
{
    // Types 0 and 1, None and Sub, never read above.
    const int filters = above != nullptr ? 5 : 2;
    RowFilter best = RowFilter::none;
    uint64_t least = UINT64_MAX;
    for (int f = 0; f < filters; ++f) {
        filter_row(static_cast<RowFilter>(f), row, above, size, bpp, scratch);
        const uint64_t sum = magnitude(scratch + 1, size);
        if (sum < least) {
            least = sum;
            best = static_cast<RowFilter>(f);
        }
    }
    return best;
}

} // namespace lumnex_io
