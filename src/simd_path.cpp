// simd_path.cpp: the choice of path, once per process (simd_path.h).
#include "simd_path.h"

#include <cstdlib>
#include <cstring>

#include "scan_path.h"

namespace lumnex {

namespace {

SimdPath best_available()
{
#if LUMNEX_X86_PATHS
    // __builtin_cpu_supports checks the operating system's support for the AVX state as well.
    if (__builtin_cpu_supports("avx2"))
        return SimdPath::avx2;
#endif
#if LUMNEX_SSE2_PATH
    return SimdPath::sse2;
#else
    return SimdPath::scalar;
#endif
}

SimdPath initial_path()
{
    const char *wanted = std::getenv("LUMNEX_SIMD");
    if (wanted != nullptr)
        for (SimdPath p : {SimdPath::scalar, SimdPath::sse2, SimdPath::avx2})
            if (std::strcmp(wanted, simd_path_name(p)) == 0)
                return simd_path_available(p) ? p : best_available();
    return best_available();
}

} // namespace

bool simd_path_available(SimdPath path)
{
    switch (path) {
    case SimdPath::scalar: return true;
    case SimdPath::sse2: return LUMNEX_SSE2_PATH;
#if LUMNEX_X86_PATHS
    case SimdPath::avx2: return __builtin_cpu_supports("avx2") != 0;
#else
    case SimdPath::avx2: return false;
#endif
    }
    return false;
}

SimdPath simd_path()
{
    static const SimdPath path = initial_path();
    return path;
}

const ScanPath &scan_path()
{
    switch (simd_path()) {
#if LUMNEX_X86_PATHS
    case SimdPath::avx2: return kAvx2Path;
#else
    case SimdPath::avx2:
#endif
#if LUMNEX_SSE2_PATH
    case SimdPath::sse2: return kSse2Path;
#else
    case SimdPath::sse2:
#endif
    case SimdPath::scalar: break;
    }
    return kScalarPath;
}

const char *simd_path_name(SimdPath path)
{
    switch (path) {
    case SimdPath::scalar: return "scalar";
    case SimdPath::sse2: return "sse2";
    case SimdPath::avx2: return "avx2";
    }
    return "unknown";
}

} // namespace lumnex
