// cases_aware.cpp: the alpha-weighted cases of the alpha-aware mode, which every path's render
// loop takes for the blocks whose nine alphas differ (scan_path.h).
//
// AwareAlpha (pixel_kernels.h) blends in integers, one channel and one division at a time: the
// portable form, which the scalar path runs. The x86 paths have their own (x86/aware_sse2.cpp).
#include <utility>

#include "case_table.h"
#include "pixel_kernels.h"
#include "row_weights.h"
#include "scan_path.h"

namespace lumnex {

color_t AwareAlpha::mix(color_t c1, color_t c2, color_t c3, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t shift)
{
    const uint32_t a1 = c1 >> 24, a2 = c2 >> 24, a3 = c3 >> 24;
    if (a1 == a2 && a1 == a3) {
        // One alpha throughout: the weighting cancels and the plain blend is exact (red with
        // blue and alpha with green each share a masked sum, as in common.h).
        if (a1 == 0)
            return 0;
        const uint32_t rb = (w1 * (c1 & 0x00FF00FFu) + w2 * (c2 & 0x00FF00FFu) + w3 * (c3 & 0x00FF00FFu)) >> shift;
        const uint32_t ag =
            (w1 * (c1 >> 8 & 0x00FF00FFu) + w2 * (c2 >> 8 & 0x00FF00FFu) + w3 * (c3 >> 8 & 0x00FF00FFu)) >> shift;
        return (rb & 0x00FF00FFu) | (ag & 0x00FF00FFu) << 8;
    }
    const uint32_t weight = w1 * a1 + w2 * a2 + w3 * a3;
    const uint32_t alpha = weight >> shift;
    if (alpha == 0)
        return 0;
    const auto channel = [&](int at) {
        const uint32_t sum = w1 * a1 * (c1 >> at & 0xFF) + w2 * a2 * (c2 >> at & 0xFF) + w3 * a3 * (c3 >> at & 0xFF);
        return sum / weight << at;
    };
    return alpha << 24 | channel(16) | channel(8) | channel(0);
}

const CaseFn *const kMixedAlphaCases = kCaseTable<PixelCases<AwareAlpha>>.data();

} // namespace lumnex
