// The neighbourhoods are near-greys whose grey level sets Y (U and V stay within 2 of 128): the
// centre has level 0, neighbours alike the centre 0 to 40, neighbours that differ 60 to 220
// in steps of 40. Two differing edge neighbours one step apart are alike, two steps apart differ,
// so a search over their levels meets any outcomes of the four tests, which form a cycle.
#include "pattern_fixtures.h"

#include <lumnex/common.h>

namespace {

bool differs(int pattern, int k) { return ((pattern >> (k < 5 ? k - 1 : k - 2)) & 1) != 0; }

// Level v in green, v plus a tint of the pixel's own in red and blue, and an alpha of its own.
uint32_t colour_of(int k, int level)
{
    const uint32_t alpha = 0x40 + 0x11 * static_cast<uint32_t>(k);
    const uint32_t red = static_cast<uint32_t>(level + k % 4);
    const uint32_t blue = static_cast<uint32_t>(level + k / 4);
    return alpha << 24 | red << 16 | static_cast<uint32_t>(level) << 8 | blue;
}

const int alike_levels[] = {0, 20, 40};
const int differing_levels[] = {60, 100, 140, 180, 220};

} // namespace

TestPair pair_of_test(int test_bit)
{
    switch (test_bit) {
    case test_4_2: return {4, 2};
    case test_2_6: return {2, 6};
    case test_6_8: return {6, 8};
    default: return {8, 4};
    }
}

std::optional<Neighbourhood> neighbourhood_with(int pattern, int tests, int differing)
{
    Neighbourhood w{};
    w[5] = colour_of(5, 0);
    for (int k : {1, 3, 7, 9})
        w[k] = colour_of(k, differs(pattern, k) ? 60 + 40 * (k % 5) : 24);

    const int edges[] = {2, 4, 6, 8};
    for (int choice = 0; choice < 5 * 5 * 5 * 5; ++choice) {
        int rest = choice;
        bool usable = true;
        for (int k : edges) {
            const int option = rest % 5;
            rest /= 5;
            if (!differs(pattern, k) && option >= 3) {
                usable = false;
                break;
            }
            w[k] = colour_of(k, differs(pattern, k) ? differing_levels[option] : alike_levels[option]);
        }
        for (int bit = 1; usable && bit <= 8; bit <<= 1)
            if (tests & bit) {
                const TestPair pair = pair_of_test(bit);
                usable = Diff(w[pair.first], w[pair.second]) == ((differing & bit) != 0);
            }
        for (int k = 1; usable && k <= 9; ++k)
            usable = k == 5 || Diff(w[5], w[k]) == differs(pattern, k);
        if (usable)
            return w;
    }
    return std::nullopt;
}
