// magnify_rows_impl.h: the definition of magnify_rows, included by its instance units only.
#ifndef LUMNEX_MAGNIFY_ROWS_IMPL_H
#define LUMNEX_MAGNIFY_ROWS_IMPL_H

#include "magnify_rows.h"
#include "pixel_kernels.h"

namespace lumnex {

// The neighbour index of i - 1 and i + 1 along an axis of size n: repeated at the border, or
// taken from the far side when wrapping.
inline int before(int i, int n, bool wrap) { return i > 0 ? i - 1 : (wrap ? n - 1 : 0); }
// With n = 1 both helpers give 0 in either mode, so a one-pixel axis is its own neighbour.
inline int after(int i, int n, bool wrap) { return i < n - 1 ? i + 1 : (wrap ? 0 : n - 1); }

// For each source pixel, gathers its 3x3 neighbourhood, sets one pattern bit per neighbour that
// differs from the centre, and lets the case table entry for that pattern write the block.
// Neighbour rows come from the whole source, even outside [first, last), so separately scanned
// bands join up.
template <class Layout, class Alpha>
void magnify_rows(const Job &job, int first, int last)
{
    using Kernel = LocalKernel<Layout, Alpha>;
    Kernel kernel{};
    kernel.dst_stride = job.dst_stride;
    for (int j = first; j < last; ++j) {
        const unsigned char *above = job.src + before(j, job.height, job.wrap) * job.src_stride;
        const unsigned char *row = job.src + j * job.src_stride;
        const unsigned char *below = job.src + after(j, job.height, job.wrap) * job.src_stride;
        // Counted from job.first_row, not first, because dst belongs to the whole job: with
        // first_row 10, row 12 starts 8 strides into dst.
        unsigned char *block_row = job.dst + std::ptrdiff_t(j - job.first_row) * 4 * job.dst_stride;
        for (int i = 0; i < job.width; ++i) {
            // Byte offsets: at i = 0 and width 8, l is 28 when wrapping and 0 when clamped.
            const std::ptrdiff_t l = std::ptrdiff_t(before(i, job.width, job.wrap)) * 4;
            const std::ptrdiff_t c = std::ptrdiff_t(i) * 4;
            const std::ptrdiff_t r = std::ptrdiff_t(after(i, job.width, job.wrap)) * 4;
            const color_t w[10] = {
                0,
                Layout::load(above + l), Layout::load(above + c), Layout::load(above + r),
                Layout::load(row + l),   Layout::load(row + c),   Layout::load(row + r),
                Layout::load(below + l), Layout::load(below + c), Layout::load(below + r),
            };
            const uint32_t centre = rgb_to_yuv(Layout::table_index(w[5]));
            int pattern = 0;
            for (int k = 1; k <= 9; ++k) {
                // An identical word cannot differ, so conversion is skipped, but its yuv slot must
                // still be set: the kernel is reused and would keep the previous pixel's value.
                if (k == 5 || w[k] == w[5]) {
                    kernel.yuv[k] = centre;
                    continue;
                }
                kernel.yuv[k] = rgb_to_yuv(Layout::table_index(w[k]));
                if (Alpha::differ(w[5], w[k], centre, kernel.yuv[k]))
                    pattern |= 1 << pattern_bit(k);
            }
            // Four output pixels of 4 bytes each: source column 3 starts at byte 48.
            kernel.dp = block_row + std::ptrdiff_t(i) * 16;
            kCaseTable<Kernel>[pattern](kernel, w);
        }
    }
}

}  // namespace lumnex

#endif  // LUMNEX_MAGNIFY_ROWS_IMPL_H
