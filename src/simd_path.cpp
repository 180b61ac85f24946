// simd_path.cpp: the choice of path, once per process (simd_path.h).
#include "simd_path.h"

#include <cstdlib>
#include <cstring>

#include "scan_path.h"

namespace lumnex {

namespace {

SimdPath best_available()
{
    SimdPath best = SimdPath::scalar;
    // The last available entry wins, so kernel_paths.def has to list its paths from least to most
    // preferred.
    for (SimdPath p : kSimdPaths)
        if (simd_path_available(p))
            best = p;
    return best;
}

SimdPath initial_path()
{
    const char *wanted = std::getenv("LUMNEX_SIMD");
    if (wanted != nullptr)
        for (SimdPath p : kSimdPaths)
            if (std::strcmp(wanted, simd_path_name(p)) == 0)
                return simd_path_available(p) ? p : best_available();
    return best_available();
}

} // namespace

const ScanPath *scan_path_of(SimdPath path) { return path == SimdPath::scalar ? &kScalarPath : arch_scan_path(path); }

SimdPath simd_path()
{
    // Initialised by the first call, even when several threads arrive together; later changes to
    // LUMNEX_SIMD have no effect.
    static const SimdPath path = initial_path();
    return path;
}

const ScanPath &scan_path()
{
    // The dereference relies on initial_path returning only paths whose scan_path_of is not null;
    // scalar, the last resort, always has its table.
    static const ScanPath &functions = *scan_path_of(simd_path());
    return functions;
}

const char *simd_path_name(SimdPath path)
{
    switch (path) {
// Each name is the enumerator's own spelling, which initial_path compares with LUMNEX_SIMD
// exactly, case included.
#define LUMNEX_KERNEL_PATH(name, targets)                                                                              \
    case SimdPath::name:                                                                                               \
        return #name;
#include "kernel_paths.def"
#undef LUMNEX_KERNEL_PATH
    }
    return "unknown";
}

} // namespace lumnex
