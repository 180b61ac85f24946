// magnify_rows.h: the scan of lumnex_magnify over a band of source rows, one instance per
// layout and alpha mode (each compiled in a unit of its own: magnify_rows_*.cpp).
#ifndef LUMNEX_MAGNIFY_ROWS_H
#define LUMNEX_MAGNIFY_ROWS_H

#include <cstddef>

namespace lumnex {

struct Job {
    const unsigned char *src;
    std::ptrdiff_t src_stride;
    unsigned char *dst;  // destination row 4 * first_row
    std::ptrdiff_t dst_stride;
    int width, height;
    int first_row, last_row;
    bool wrap;
};

// Writes the blocks of source rows [first, last), first_row <= first <= last <= last_row.
template <class Layout, class Alpha>
void magnify_rows(const Job &job, int first, int last);

}  // namespace lumnex

#endif  // LUMNEX_MAGNIFY_ROWS_H
