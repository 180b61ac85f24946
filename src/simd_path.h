// simd_path.h: which instruction set the scans use - chosen once per process, and forcible for
// tests and diagnosis. Every path gives the same bits; only the speed differs.
//
// The paths are those of kernel_paths.def. By default the most preferred one that this build has
// and this processor runs; the environment variable LUMNEX_SIMD=<path name>, read once at the
// first magnification, forces a path (a testing and diagnostic switch, like libjpeg-turbo's
// JSIMD_FORCENONE: it makes the test suite exercise each path on one machine); a path the machine
// cannot run falls back to the best one it can, and any other value is ignored.
#ifndef LUMNEX_SIMD_PATH_H
#define LUMNEX_SIMD_PATH_H

namespace lumnex {

enum class SimdPath {
#define LUMNEX_KERNEL_PATH(name, targets) name,
#include "kernel_paths.def"
#undef LUMNEX_KERNEL_PATH
};

// Every path of kernel_paths.def, in its order.
constexpr SimdPath kSimdPaths[] = {
#define LUMNEX_KERNEL_PATH(name, targets) SimdPath::name,
#include "kernel_paths.def"
#undef LUMNEX_KERNEL_PATH
};

struct ScanPath;

// The path in use, and its functions.
SimdPath simd_path();
const ScanPath &scan_path();

// The functions of path, or nullptr when this build lacks it or this machine cannot run it.
const ScanPath *scan_path_of(SimdPath path);

// Whether this build and this machine can run path.
inline bool simd_path_available(SimdPath path) { return scan_path_of(path) != nullptr; }

const char *simd_path_name(SimdPath path);

// The dispatch entry of the build's architecture folder (x86/dispatch.cpp, or arch_none.cpp
// where there is none): the functions of a path other than scalar, or nullptr as above.
const ScanPath *arch_scan_path(SimdPath path);

} // namespace lumnex

#endif // LUMNEX_SIMD_PATH_H
