// The alpha-aware blocks that every path writes where the nine alphas differ (from the block
// table) against the cases instantiated from AwareAlpha, the integer form of the alpha-weighted
// blends formula by formula: every pattern, every outcome of the edge tests, on every path, on
// neighbourhoods whose alphas sit at and around the values that matter (0, the 48 gap, 255),
// equal throughout or not; with ordinary and with non-temporal stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "case_table.h"
#include "pixel_kernels.h"
#include "scan_path.h"
#include "simd_path.h"
#include "xorshift.h"

namespace {

TEST(AwareBlend, EveryCaseEqualsTheIntegerBlends)
{
    static constexpr auto kIntegerCases = lumnex::kCaseTable<lumnex::PixelCases<lumnex::AwareAlpha>>;
    const uint32_t alphas[] = {0, 1, 15, 16, 47, 48, 49, 128, 207, 254, 255};
    constexpr int kAlphas = sizeof alphas / sizeof alphas[0];
    Xorshift next(99);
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
                    for (int stream = 0; stream < 2; ++stream) {
                        alignas(16) unsigned char got[64];
                        path->render.fn[1][stream](codes, 1, centre, -3, 3, got, 16);
                        if (std::memcmp(got, want, sizeof got) != 0 && wrong++ < 5)
                            ADD_FAILURE() << lumnex::simd_path_name(id) << " path" << (stream ? ", streamed" : "")
                                          << ": pattern " << pattern << ", alike bits " << alike << ", round " << round;
                    }
                }
            }
    }
    EXPECT_EQ(0, wrong);
}

// A run of random code words (flat ones, often side by side, transparent and mixed-alpha ones
// among them) rendered with non-temporal stores gives the bytes of the ordinary render, on every
// path, in both modes, and every path's bytes are the scalar path's.
TEST(RenderLoop, NonTemporalStoresWriteWhatOrdinaryStoresDo)
{
    constexpr int kCount = 37;
    Xorshift next(5);
    // Three padded rows of kCount + 2 pixels, kCount + 2 words apart.
    constexpr int kRow = kCount + 2;
    color_t px[3 * kRow];
    for (color_t &c : px)
        c = next();
    // Runs of one colour in the centre row, so that flat blocks of one colour come side by side
    // (filled as a run), at either alignment of 32 bytes: the rows are 16 * kCount bytes apart.
    for (int i = 1; i < kRow; ++i)
        if (next() % 4 != 0)
            px[kRow + i] = px[kRow + i - 1];
    uint32_t codes[kCount + 1] = {};
    const uint32_t flags[] = {
        0, lumnex::kCodeFlat, lumnex::kCodeFlat, lumnex::kCodeFlat, lumnex::kCodeTransparent, lumnex::kCodeMixedAlpha};
    for (int i = 0; i < kCount; ++i)
        codes[i] = (next() & 0xFFFu) | flags[next() % 6];
    static unsigned char scalar[2][4 * 16 * kCount];
    for (lumnex::SimdPath id : lumnex::kSimdPaths) {
        const lumnex::ScanPath *path = lumnex::scan_path_of(id);
        if (path == nullptr)
            continue;
        for (int aware = 0; aware < 2; ++aware) {
            alignas(16) unsigned char stored[4 * 16 * kCount], streamed[4 * 16 * kCount];
            std::memset(stored, 0xA5, sizeof stored); // bytes left unwritten show
            std::memset(streamed, 0x5A, sizeof streamed);
            const color_t *centre = px + kRow + 1;
            const int last = path->render.fn[aware][0](codes, kCount, centre, -kRow, kRow, stored, 16 * kCount);
            EXPECT_EQ(last, path->render.fn[aware][1](codes, kCount, centre, -kRow, kRow, streamed, 16 * kCount));
            EXPECT_EQ(0, std::memcmp(stored, streamed, sizeof stored))
                << lumnex::simd_path_name(id) << " path, " << (aware ? "alpha-aware" : "plain");
            if (id == lumnex::SimdPath::scalar)
                std::memcpy(scalar[aware], stored, sizeof stored);
            EXPECT_EQ(0, std::memcmp(scalar[aware], stored, sizeof stored))
                << lumnex::simd_path_name(id) << " path against the scalar one, " << (aware ? "alpha-aware" : "plain");
        }
    }
}

} // namespace
