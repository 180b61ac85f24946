// cases_aware.cpp: the alpha-weighted blends of the alpha-aware mode, for the blocks whose nine
// alphas differ (scan_path.h), in integers, one channel and one division at a time: the
// portable form, which the scalar path runs and the x86 paths' float form (x86/aware_sse2.cpp)
// is held to.
#include <cstring>

#include "block_table.h"
#include "pixel_kernels.h"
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

// AwareAlpha::mix over a block entry's four neighbours, with their weights scaled to a sum of 16,
// which changes none of its quotients (row_weights.h).
void aware_block(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                 unsigned char *block, std::ptrdiff_t stride)
{
    // clang-format off
    const color_t w[10] = {0,
                           centre[up - 1], centre[up], centre[up + 1],
                           centre[-1], centre[0], centre[1],
                           centre[down - 1], centre[down], centre[down + 1]};
    // clang-format on
    for (int r = 0; r < kScale; ++r) {
        color_t row[kScale];
        for (int c = 0; c < kScale; ++c) {
            const int p = r * kScale + c;
            const color_t k[4] = {w[slot_neighbour(p, 0)], w[slot_neighbour(p, 1)], w[slot_neighbour(p, 2)],
                                  w[slot_neighbour(p, 3)]};
            const uint32_t a0 = k[0] >> 24;
            if (a0 == k[1] >> 24 && a0 == k[2] >> 24 && a0 == k[3] >> 24) {
                // One alpha throughout: the weighting cancels, and the plain blend needs no division
                // (AwareAlpha::mix's shortcut).
                uint32_t rb = 0, ag = 0;
                for (int n = 0; n < 4; ++n) {
                    rb += weights[4 * p + n] * (k[n] & 0x00FF00FFu);
                    ag += weights[4 * p + n] * (k[n] >> 8 & 0x00FF00FFu);
                }
                row[c] = a0 == 0 ? 0 : (rb >> 4 & 0x00FF00FFu) | (ag >> 4 & 0x00FF00FFu) << 8;
                continue;
            }
            uint32_t weight = 0, sum[3] = {0, 0, 0};
            for (int n = 0; n < 4; ++n) {
                const color_t colour = k[n];
                const uint32_t wa = weights[4 * p + n] * (colour >> 24);
                weight += wa;
                for (int ch = 0; ch < 3; ++ch)
                    sum[ch] += wa * (colour >> (8 * ch) & 0xFF);
            }
            const uint32_t alpha = weight >> 4;
            row[c] = alpha == 0 ? 0 : alpha << 24 | sum[2] / weight << 16 | sum[1] / weight << 8 | sum[0] / weight;
        }
        std::memcpy(block + r * stride, row, sizeof row);
    }
}

} // namespace lumnex
