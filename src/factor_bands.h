// factor_bands.h: the rows of one cell at any factor, built from the 4x scan (band_scan.h).
//
// Each factor is made as LUMNEX_FACTORS (lumnex.h) says (factors.h):
//   one pass (4)      the scan's blocks, written straight to the destination.
//   one pass averaged (2, 3)
//                     the scan writes a few source rows' blocks into the scratch, which
//                     average_blocks (downscale.h) averages into the destination.
//   two passes (16)   the 4x result magnified again with the same edge, alpha and cell rules (a
//                     cell becomes a 4x cell): the scan writes a few source rows' 4x rows into
//                     the scratch, with the 4x row above and below them as the cell's edge gives
//                     them, and the scan runs again over those rows into the destination.
//   two passes averaged (8)
//                     the second pass's rows of those 4x rows, a few at a time in a second part
//                     of the scratch, averaged into the destination.
// No call holds more than a few rows of the larger images, and each output pixel depends only
// on the source, so any split of the rows (bands, threads) gives the same bytes.
#ifndef LUMNEX_FACTOR_BANDS_H
#define LUMNEX_FACTOR_BANDS_H

#include <cstddef>
#include <cstdint>

#include "band_scan.h"

namespace lumnex {

// The steps of one factor for cells cell_width pixels wide, and the scratch bytes that one
// thread needs for them.
struct FactorPlan {
    int factor;      // one of LUMNEX_FACTORS
    int passes;      // of the scan: 1 or 2
    int averaged_to; // the side of the block each 4x4 block of the last pass becomes; 0: none
    int source_rows; // source rows per step (all but one pass alone)
    int wide_rows;   // 4x rows per step of the second scan (two passes averaged)
    uint64_t scratch_bytes;
};

FactorPlan plan_factor(int factor, int cell_width);

// Writes the output rows of the cell's source rows [first, last): cell is a Band of the cell
// (band_scan.h) with cell.first_row == first and cell.dst at the first of those rows at the
// plan's factor. scratch holds plan.scratch_bytes bytes of this thread's own.
void magnify_cell(const Band &cell, int first, int last, const FactorPlan &plan, unsigned char *scratch);

} // namespace lumnex

#endif // LUMNEX_FACTOR_BANDS_H
