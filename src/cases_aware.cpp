// cases_aware.cpp: the alpha-aware blocks of the band scan, on every path.
//
// Where the nine neighbours share one alpha the aware blends reduce to the plain ones (or to 0
// when that alpha is 0), and the aware comparisons to the plain ones, so such a block is the
// plain case of its pattern, run by the path's fast plain cases; only blocks at a silhouette,
// whose alphas differ, take the alpha-weighted pixel cases below. On sprites that is a small
// share of the pixels.

#include <cstring>

#include "case_table.h"
#include "pixel_kernels.h"
#include "scan_path.h"

namespace lumnex {

color_t AwareAlpha::mix(color_t c1, color_t c2, color_t c3, uint32_t w1, uint32_t w2, uint32_t w3,
                        uint32_t shift)
{
    const uint32_t a1 = c1 >> 24, a2 = c2 >> 24, a3 = c3 >> 24;
    if (a1 == a2 && a1 == a3) {
        // One alpha throughout: the weighting cancels and the plain blend is exact (red with
        // blue and alpha with green each share a masked sum, as in common.h).
        if (a1 == 0)
            return 0;
        const uint32_t rb = (w1 * (c1 & 0x00FF00FFu) + w2 * (c2 & 0x00FF00FFu) + w3 * (c3 & 0x00FF00FFu)) >> shift;
        const uint32_t ag = (w1 * (c1 >> 8 & 0x00FF00FFu) + w2 * (c2 >> 8 & 0x00FF00FFu) +
                             w3 * (c3 >> 8 & 0x00FF00FFu)) >> shift;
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

namespace {

constexpr const CaseFn *kAwareCases = kCaseTable<PixelCases<AwareAlpha>>.data();

void fill_block(unsigned char *block, std::ptrdiff_t stride, color_t c)
{
    const color_t row[4] = {c, c, c, c};
    for (int r = 0; r < 4; ++r)
        std::memcpy(block + r * stride, row, sizeof row);
}

}  // namespace

int render_aware(const CaseFn *plain_cases, const uint32_t *codes, int count,
                 const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, unsigned char *out,
                 std::ptrdiff_t stride)
{
    // The case of a block: the alpha-weighted one where the alphas differ, the plain one where
    // they do not (where the block is one colour or transparent, a fill instead).
    const auto case_of = [plain_cases](uint32_t code) {
        return (code & kCodeMixedAlpha) ? kAwareCases[code & 0xFF] : plain_cases[code & 0xFF];
    };
    int last = -1;
    CaseFn next = case_of(codes[0]);
    for (int i = 0; i < count; ++i) {
        const uint32_t code = codes[i];
        const unsigned alike = code >> kCodeAlikeShift & 15;
        const CaseFn write = next;
        next = case_of(codes[i + 1]);  // see scan_path.h on dispatching one pixel ahead
        unsigned char *block = out + 16 * i;
        // Mixed alphas are neither flat nor transparent.
        if (code & kCodeTransparent)
            fill_block(block, stride, 0);
        else if (code & kCodeFlat)
            fill_block(block, stride, centre[i]);
        else
            write(centre + i, up, down, alike, block, stride);
        if (!(code & kCodeFlat))
            last = i;
    }
    return last;
}

}  // namespace lumnex
