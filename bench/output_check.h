// output_check.h: a fingerprint of a magnified image, so that every benchmarked output can be
// checked against hq4x_32's before it is timed without keeping a second 1 GiB copy around.
#ifndef LUMNEX_BENCH_OUTPUT_CHECK_H
#define LUMNEX_BENCH_OUTPUT_CHECK_H

#include <cstddef>
#include <cstdint>

namespace lumnex_bench {

// 64-bit fingerprint of count pixels, taken as ARGB words; rgba says they are stored as R, G, B,
// A bytes instead, so that both layouts of the same image give the same fingerprint.
uint64_t fingerprint(const void *pixels, std::size_t count, bool rgba);

} // namespace lumnex_bench

#endif // LUMNEX_BENCH_OUTPUT_CHECK_H
