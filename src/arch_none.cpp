// arch_none.cpp: the dispatch entry of a build without an architecture folder: only the
// portable path, which simd_path.cpp knows itself.
#include "simd_path.h"

namespace lumnex {

const ScanPath *arch_scan_path(SimdPath) { return nullptr; }

} // namespace lumnex
