// first_touch.h: one-off costs that only a fresh process shows - the first init_rgb_to_yuv, whose
// 64 MiB table has never been touched, against one thread's memset of a fresh 64 MiB mapping.
//
// The benchmark process re-runs itself (/proc/self/exe) with --lumnex_child=WHAT; the child
// times WHAT once, prints the nanoseconds and exits, so page faults are counted every time.
#ifndef LUMNEX_BENCH_FIRST_TOUCH_H
#define LUMNEX_BENCH_FIRST_TOUCH_H

#include <string>

namespace lumnex_bench {

// What a child can time.
inline constexpr const char *kChildInit = "init";     // init_rgb_to_yuv(), first call
inline constexpr const char *kChildMemset = "memset"; // memset of a fresh 64 MiB mmap

// In the child: when argv holds --lumnex_child=WHAT, times WHAT, prints its nanoseconds and
// returns true (main then exits); otherwise returns false.
bool run_as_child(int argc, char **argv);

// In the parent: runs a child that times what, and returns its nanoseconds (negative when the
// child failed).
double time_in_child(const std::string &what);

} // namespace lumnex_bench

#endif // LUMNEX_BENCH_FIRST_TOUCH_H
