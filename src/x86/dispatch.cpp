// dispatch.cpp: the x86 folder's dispatch entry (simd_path.h): the x86 paths this build has and
// this processor runs.
#include "simd_path.h"
#include "x86/x86_paths.h"

namespace lumnex {

const ScanPath *arch_scan_path(SimdPath path)
{
    switch (path) {
#if LUMNEX_SSE2_PATH
    case SimdPath::sse2: return &kSse2Path;
#endif
#if LUMNEX_X86_64
    // __builtin_cpu_supports checks the operating system's support for the AVX state as well.
    case SimdPath::avx2: return __builtin_cpu_supports("avx2") ? &kAvx2Path : nullptr;
    case SimdPath::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vl")
                   ? &kAvx512Path
                   : nullptr;
#endif
    default: return nullptr;
    }
}

} // namespace lumnex
