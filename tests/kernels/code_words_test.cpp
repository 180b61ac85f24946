// The code words every path assembles from its pair words (each pixel pair compared once per row
// pair) against each pixel's own neighbourhood: the pattern, the four edge tests, and the bits
// that let the scan skip work (flat, mixed alpha, transparent), which the output alone cannot
// show when they are wrong. Rows of a few colours, so that runs of one word, pixels differing
// only in alpha and alphas of 0 all occur, with YUV words at and around the thresholds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pixel_kernels.h"
#include "scan_path.h"
#include "simd_path.h"
#include "xorshift.h"

namespace {

using lumnex::kCodeAlikeShift;
using lumnex::kCodeFlat;
using lumnex::kCodeMixedAlpha;
using lumnex::kCodeTransparent;

bool differ(bool aware, color_t a, color_t b, uint32_t ya, uint32_t yb)
{
    return aware ? lumnex::AwareAlpha::differ(a, b, ya, yb) : yuv_words_differ(ya, yb) != 0;
}

// The code of the pixel whose neighbours are w[1] .. w[9], straight from its neighbourhood.
uint32_t code_of(bool aware, const color_t *w, const uint32_t *y)
{
    uint32_t code = 0;
    bool flat = true, mixed = false, transparent = (w[5] >> 24) == 0;
    for (int k = 1; k <= 9; ++k) {
        if (k == 5)
            continue;
        if (differ(aware, w[5], w[k], y[5], y[k]))
            code |= 1u << lumnex::pattern_bit(k);
        flat = flat && w[k] == w[5];
        mixed = mixed || (w[k] >> 24) != (w[5] >> 24);
        transparent = transparent && (w[k] >> 24) == 0;
    }
    for (int t = 0; t < 4; ++t) {
        const int a = lumnex::kTestPair[t][0], b = lumnex::kTestPair[t][1];
        if (!differ(aware, w[a], w[b], y[a], y[b]))
            code |= 1u << (kCodeAlikeShift + t);
    }
    if (flat)
        code |= kCodeFlat;
    if (aware && mixed)
        code |= kCodeMixedAlpha;
    if (aware && transparent)
        code |= kCodeTransparent;
    return code;
}

TEST(CodeWords, EveryPathMatchesEachPixelsNeighbourhood)
{
    // Colours and their YUV words: equal YUV under different alphas, YUV 48 / 49, 7 / 8 and 6 / 7
    // apart, alphas 0, 48 apart and 49 apart.
    const color_t colours[] = {0xFF102030u, 0x00102030u, 0xCF102030u, 0xCE102030u,
                               0xFF405060u, 0xFF405061u, 0x00000000u, 0xFF708090u};
    const uint32_t yuvs[] = {0x00406060u, 0x00406060u, 0x00406060u, 0x00406060u,
                             0x00706060u, 0x00716760u, 0x00406766u, 0x00406867u};
    constexpr int kColours = sizeof colours / sizeof colours[0];
    constexpr int kWidth = lumnex::kRunPixels;
    constexpr int kLength = kWidth + 2 + lumnex::kRowSlack + 1;
    Xorshift next(7);
    for (int round = 0; round < 200; ++round) {
        // Three padded rows; in some rounds long stretches of one colour.
        std::vector<color_t> px[3];
        std::vector<uint32_t> yuv[3];
        const int runs = 1 + round % 7;
        for (int r = 0; r < 3; ++r) {
            px[r].assign(kLength, 0);
            yuv[r].assign(kLength, 0);
            int colour = 0;
            for (int i = 0; i < kWidth + 2; ++i) {
                if (next() % (kWidth / runs + 1) == 0 || i == 0)
                    colour = int(next() % kColours);
                px[r][i] = colours[colour];
                yuv[r][i] = yuvs[colour];
            }
        }
        for (const bool aware : {false, true}) {
            uint32_t want[kWidth];
            for (int i = 0; i < kWidth; ++i) {
                color_t w[10];
                uint32_t y[10];
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) {
                        w[1 + 3 * r + c] = px[r][i + c];
                        y[1 + 3 * r + c] = yuv[r][i + c];
                    }
                want[i] = code_of(aware, w, y);
            }
            for (const lumnex::SimdPath id : lumnex::kSimdPaths) {
                const lumnex::ScanPath *path = lumnex::scan_path_of(id);
                if (path == nullptr)
                    continue;
                const lumnex::PairsFn pairs = aware ? path->pairs_aware : path->pairs_plain;
                const lumnex::CodesFn codes = aware ? path->codes_aware : path->codes_plain;
                std::vector<uint32_t> above(kLength + lumnex::kRowSlack, 0), below(kLength + lumnex::kRowSlack, 0);
                pairs(px[0].data(), yuv[0].data(), px[1].data(), yuv[1].data(), kWidth + 1, above.data());
                pairs(px[1].data(), yuv[1].data(), px[2].data(), yuv[2].data(), kWidth + 1, below.data());
                for (std::size_t i = kWidth + 1; i < above.size(); ++i)
                    above[i] = below[i] = 0;
                uint32_t got[kWidth + lumnex::kRowSlack];
                codes(above.data(), below.data(), px[1].data() + 1, kWidth, got);
                for (int i = 0; i < kWidth; ++i)
                    ASSERT_EQ(want[i], got[i]) << lumnex::simd_path_name(id) << (aware ? " aware" : " plain")
                                               << ", round " << round << ", pixel " << i;
            }
        }
    }
}

} // namespace
