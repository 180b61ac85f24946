// factor_bands.cpp: the steps of each factor over one cell's rows (factor_bands.h).
#include "factor_bands.h"

#include <algorithm>
#include <cstring>

#include "downscale.h"
#include "factors.h"
#include "make_band.h"

namespace lumnex {
namespace {

// About this much scratch per thread: a few 4x rows stay in the caches between the scan that
// writes them and the step that reads them.
constexpr uint64_t kScratchTarget = 256 * 1024;
constexpr int kMostSourceRows = 16;

int rows_fitting(uint64_t row_bytes, int reserved, int most)
{
    const uint64_t fit = kScratchTarget / row_bytes;
    return int(std::clamp<uint64_t>(fit > uint64_t(reserved) ? fit - reserved : 0, 1, uint64_t(most)));
}

// Bytes of one row of 4x pixels of a source row width pixels wide.
uint64_t wide_row_bytes(int width) { return uint64_t(width) * kScale * kBytesPerPixel; }

// One pass averaged: the blocks of a few rows at a time, averaged.
void average_rows(const Band &cell, int first, int last, const FactorPlan &plan, unsigned char *scratch)
{
    const std::ptrdiff_t stride = std::ptrdiff_t(wide_row_bytes(cell.width));
    for (int y = first; y < last; y += plan.source_rows) {
        const int rows = std::min(plan.source_rows, last - y);
        Band blocks = cell;
        blocks.dst = scratch;
        blocks.dst_stride = stride;
        blocks.first_row = y;
        blocks.stream = false;
        magnify_rows(blocks, y, y + rows);
        average_blocks(scratch, stride, cell.dst + std::ptrdiff_t(plan.factor) * (y - first) * cell.dst_stride,
                       cell.dst_stride, cell.width, rows, plan.averaged_to, cell.layout, cell.aware);
    }
}

// The 4x rows of the cell's source rows [first, last) at rows4 + 4 * stride, with the 4x row
// above them at row 3 and the one below at row 4 * (last - first) + 4: as a 4x image of the
// cell would have them, the cell's own row repeated at its border, or the opposite border's.
void wide_rows_with_neighbours(const Band &cell, int first, int last, unsigned char *rows4, std::ptrdiff_t stride)
{
    Band blocks = cell;
    blocks.dst_stride = stride;
    blocks.stream = false;
    const int low = first > 0 ? first - 1 : first, high = last < cell.height ? last + 1 : last;
    blocks.first_row = low;
    blocks.dst = rows4 + (low == first ? 4 : 0) * stride;
    magnify_rows(blocks, low, high);
    const std::ptrdiff_t below = std::ptrdiff_t(4) * (last - first + 1);
    if (first == 0) {
        if (cell.wrap) {
            blocks.first_row = cell.height - 1;
            blocks.dst = rows4;
            magnify_rows(blocks, cell.height - 1, cell.height);
        } else {
            std::memcpy(rows4 + 3 * stride, rows4 + 4 * stride, std::size_t(stride));
        }
    }
    if (last == cell.height) {
        if (cell.wrap) {
            blocks.first_row = 0;
            blocks.dst = rows4 + below * stride;
            magnify_rows(blocks, 0, 1);
        } else {
            std::memcpy(rows4 + below * stride, rows4 + (below - 1) * stride, std::size_t(stride));
        }
    }
}

// Two passes: the scan over the cell's 4x rows, a few source rows at a time, and their result
// averaged when the factor is an average of it.
void magnify_twice(const Band &cell, int first, int last, const FactorPlan &plan, unsigned char *scratch)
{
    const std::ptrdiff_t stride4 = std::ptrdiff_t(wide_row_bytes(cell.width));
    const std::ptrdiff_t stride16 = stride4 * kScale;
    unsigned char *tall = scratch + std::ptrdiff_t(4) * (plan.source_rows + 2) * stride4;
    for (int y = first; y < last; y += plan.source_rows) {
        const int rows = std::min(plan.source_rows, last - y);
        wide_rows_with_neighbours(cell, y, y + rows, scratch, stride4);
        // The 4x rows and their two neighbours as an image of their own: its rows 1 .. 4 * rows
        // find every neighbour inside it, and the edge rule still applies across its columns.
        Band wide = make_band(scratch + 3 * stride4, stride4, nullptr, 0, kScale * cell.width, kScale * rows + 2);
        wide.wrap = cell.wrap;
        wide.layout = cell.layout;
        wide.aware = cell.aware;
        unsigned char *out = cell.dst + std::ptrdiff_t(plan.factor) * (y - first) * cell.dst_stride;
        if (plan.averaged_to == 0) {
            wide.dst = out;
            wide.dst_stride = cell.dst_stride;
            wide.first_row = 1;
            wide.stream = cell.stream;
            magnify_rows(wide, 1, kScale * rows + 1);
            continue;
        }
        wide.dst_stride = stride16;
        for (int r = 1; r <= kScale * rows; r += plan.wide_rows) {
            const int n = std::min(plan.wide_rows, kScale * rows + 1 - r);
            wide.dst = tall;
            wide.first_row = r;
            magnify_rows(wide, r, r + n);
            average_blocks(tall, stride16, out + std::ptrdiff_t(plan.averaged_to) * (r - 1) * cell.dst_stride,
                           cell.dst_stride, kScale * cell.width, n, plan.averaged_to, cell.layout, cell.aware);
        }
    }
}

} // namespace

FactorPlan plan_factor(int factor, int cell_width)
{
    FactorPlan plan{factor, passes_of(factor), averaged_block(factor), 1, 1, 0};
    const uint64_t block_row = wide_row_bytes(cell_width) * kScale; // one source row's 4x rows
    if (plan.passes == 1 && plan.averaged_to != 0) {
        plan.source_rows = rows_fitting(block_row, 0, kMostSourceRows);
        plan.scratch_bytes = block_row * uint64_t(plan.source_rows);
    } else if (plan.passes == 2) {
        plan.source_rows = rows_fitting(block_row, 2, kMostSourceRows);
        plan.scratch_bytes = block_row * uint64_t(plan.source_rows + 2);
        if (plan.averaged_to != 0) {
            const uint64_t tall_block_row = block_row * kScale; // the 4x rows of one 4x row
            plan.wide_rows = rows_fitting(tall_block_row, 0, kScale * plan.source_rows);
            plan.scratch_bytes += tall_block_row * uint64_t(plan.wide_rows);
        }
    }
    return plan;
}

void magnify_cell(const Band &cell, int first, int last, const FactorPlan &plan, unsigned char *scratch)
{
    if (plan.passes == 2)
        magnify_twice(cell, first, last, plan, scratch);
    else if (plan.averaged_to != 0)
        average_rows(cell, first, last, plan, scratch);
    else
        magnify_rows(cell, first, last);
}

} // namespace lumnex
