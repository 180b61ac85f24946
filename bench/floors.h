// floors.h: what any 4x magnifier must cost at least - writing its output (memset) and the
// plainest 4x magnification (nearest-neighbour copy) - on one thread and on all cores.
#ifndef LUMNEX_BENCH_FLOORS_H
#define LUMNEX_BENCH_FLOORS_H

#include <cstddef>
#include <cstdint>

namespace lumnex_bench {

// Every source pixel p becomes the 4x4 block of copies of p, in the plainest loop
//   for each source pixel, for dy in 0..3, for dx in 0..3: dst[(4y+dy)*4W + 4x+dx] = p
// (compiled with the build's flags).
void nearest_copy(const uint32_t *src, uint32_t *dst, int width, int height);
void nearest_copy_all_cores(const uint32_t *src, uint32_t *dst, int width, int height);

// memset of the whole output, split in page-aligned slices over the pool's threads.
void fill(void *dst, std::size_t bytes);
void fill_all_cores(void *dst, std::size_t bytes);

} // namespace lumnex_bench

#endif // LUMNEX_BENCH_FLOORS_H
