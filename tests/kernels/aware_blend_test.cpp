// The alpha-aware blocks that every path writes where the nine alphas differ (from the block
// table) against the cases instantiated from AwareAlpha, the integer form of the alpha-weighted
// blends formula by formula: every pattern, every outcome of the edge tests, on every path, on
// neighbourhoods whose alphas sit at and around the values that matter (0, the 48 gap, 255),
// equal throughout or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "case_table.h"
#include "pixel_kernels.h"
#include "scan_path.h"
#include "simd_path.h"

namespace {

TEST(AwareBlend, EveryCaseEqualsTheIntegerBlends)
{
    static constexpr auto kIntegerCases = lumnex::kCaseTable<lumnex::PixelCases<lumnex::AwareAlpha>>;
    const uint32_t alphas[] = {0, 1, 15, 16, 47, 48, 49, 128, 207, 254, 255};
    constexpr int kAlphas = sizeof alphas / sizeof alphas[0];
    uint32_t state = 99;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int wrong = 0;
    for (int round = 0; round < 300; ++round) {
        // A 3x3 neighbourhood, rows 3 words apart; every few rounds one alpha throughout.
        color_t w[9];
        const uint32_t shared = alphas[next() % kAlphas];
        for (color_t &c : w)
            c = (round % 5 == 0 ? shared : alphas[next() % kAlphas]) << 24 | (next() & 0x00FFFFFFu);
        const color_t *centre = w + 4;
        for (int pattern = 0; pattern < 256; ++pattern)
            for (unsigned alike = 0; alike < 16; ++alike) {
                unsigned char want[64];
                kIntegerCases[std::size_t(pattern)](centre, -3, 3, alike, want, 16);
                const uint32_t codes[2] = {
                    uint32_t(pattern) | alike << lumnex::kCodeAlikeShift | lumnex::kCodeMixedAlpha, 0};
                for (lumnex::SimdPath id : lumnex::kSimdPaths) {
                    const lumnex::ScanPath *path = lumnex::scan_path_of(id);
                    if (path == nullptr)
                        continue;
                    unsigned char got[64];
                    path->render_aware(codes, 1, centre, -3, 3, got, 16);
                    if (std::memcmp(got, want, sizeof got) != 0 && wrong++ < 5)
                        ADD_FAILURE() << lumnex::simd_path_name(id) << " path: pattern " << pattern << ", alike bits "
                                      << alike << ", round " << round;
                }
            }
    }
    EXPECT_EQ(0, wrong);
}

} // namespace
