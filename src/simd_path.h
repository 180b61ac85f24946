// simd_path.h: which instruction set the scans use - chosen once per process, and forcible for
// tests and diagnosis. Every path gives the same bits; only the speed differs.
//
// By default the best path the processor runs: AVX2 where the processor and the operating system
// support it, otherwise SSE2 on x86-64 and in WebAssembly built with SIMD128 (through
// emscripten's SSE2 headers), otherwise the portable scalar code. The environment
// variable LUMNEX_SIMD=scalar|sse2|avx2, read once at the first magnification, forces a path (a
// testing and diagnostic switch, like libjpeg-turbo's JSIMD_FORCENONE: it makes the test suite
// exercise each path on one machine); a path the machine cannot run falls back to the best one
// it can, and any other value is ignored.
#ifndef LUMNEX_SIMD_PATH_H
#define LUMNEX_SIMD_PATH_H

namespace lumnex {

enum class SimdPath { scalar, sse2, avx2 };

struct ScanPath;

// The path in use, and its functions.
SimdPath simd_path();
const ScanPath &scan_path();

// Whether this build and this machine can run path.
bool simd_path_available(SimdPath path);

const char *simd_path_name(SimdPath path);

} // namespace lumnex

#endif // LUMNEX_SIMD_PATH_H
