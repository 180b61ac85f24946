/*
 * Writes an output buffer in two cheap ways, a constant byte or a 4x4 block per source pixel, on
 * the calling thread or over the shared pool. The all-core versions give thread i of n one
 * contiguous range whose end is the next thread's start, so no two threads write the same byte and
 * no lock is needed.
 */
#include "floors.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "thread_pool.h"

namespace lumnex_bench {

namespace {

void nearest_rows(const uint32_t *src, uint32_t *dst, int width, int first, int last)
{
    const std::ptrdiff_t dst_width = 4 * std::ptrdiff_t(width);
    for (int y = first; y < last; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = src[std::ptrdiff_t(y) * width + x];
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    dst[(4 * std::ptrdiff_t(y) + dy) * dst_width + 4 * x + dx] = p;
        }
}

} // namespace

void nearest_copy(const uint32_t *src, uint32_t *dst, int width, int height)
{
    nearest_rows(src, dst, width, 0, height);
}

void nearest_copy_all_cores(const uint32_t *src, uint32_t *dst, int width, int height)
{
    ThreadPool::all_cores().run([&](int i, int n) {
        // With height 10 and n 4 the bounds are 0, 2, 5, 7, 10. The 64-bit product cannot overflow
        // as an int product could.
        nearest_rows(src, dst, width, int(int64_t(height) * i / n), int(int64_t(height) * (i + 1) / n));
    });
}

void fill(void *dst, std::size_t bytes) { std::memset(dst, 0x5A, bytes); }

void fill_all_cores(void *dst, std::size_t bytes)
{
    constexpr std::size_t kPage = 4096;
    ThreadPool::all_cores().run([&](int i, int n) {
        const std::size_t pages = (bytes + kPage - 1) / kPage;
        // 10000 bytes are 3 pages; with n 2 the slices are 0-4096 and 4096-10000, min cutting the
        // last page short.
        const std::size_t first = std::min(bytes, pages * i / n * kPage);
        const std::size_t last = std::min(bytes, pages * (i + 1) / n * kPage);
        std::memset(static_cast<unsigned char *>(dst) + first, 0x5A, last - first);
    });
}

} // namespace lumnex_bench
