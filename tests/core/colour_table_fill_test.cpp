// init_rgb_to_yuv fills every entry with full-range BT.601 YUV, rounded with halves up and
// clamped to a byte: Y = 0.299R + 0.587G + 0.114B, U = 128 + 0.5B - 0.168736R - 0.331264G,
// V = 128 + 0.5R - 0.418688G - 0.081312B. Only the low 24 bits of an entry are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include <lumnex/common.h>
#include <lumnex/hq4x.h>
#include "table_entries.h"
#include "test_images.h"

namespace {

// The formula exactly, in millionths: every coefficient is a whole number of them, so the
// rounding of halves is exact too. Every numerator is positive.
uint32_t bt601(uint32_t rgb)
{
    const int64_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    const auto rounded = [](int64_t millionths) {
        return static_cast<uint32_t>(std::min<int64_t>((millionths + 500000) / 1000000, 255));
    };
    const uint32_t y = rounded(299000 * r + 587000 * g + 114000 * b);
    const uint32_t u = rounded(128000000 + 500000 * b - 168736 * r - 331264 * g);
    const uint32_t v = rounded(128000000 + 500000 * r - 418688 * g - 81312 * b);
    return y << 16 | u << 8 | v;
}

TEST(ColourTableFill, SpotChecks)
{
    // Worked by hand (and with exact fractions) from the formula.
    const struct {
        uint32_t rgb;
        uint32_t yuv;
        // clang-format off
    } spots[] = {
        // clang-format on
        {0x000000, 0x008080}, {0xFFFFFF, 0xFF8080}, {0x808080, 0x808080}, // greys: Y is the grey level, U = V = 128
        {0xFF0000, 0x4C55FF},                                             // Y 76.245, U 84.972, V 255.5 clamped to 255
        {0x00FF00, 0x962C15},                                             // Y 149.685, U 43.528, V 21.235
        {0x0000FF, 0x1DFF6B},                                             // Y 29.07, U 255.5 clamped, V 107.265
        {0x010000, 0x008081},                                             // V 128.5 rounds up
        {0x000001, 0x008180},                                             // U 128.5 rounds up
        {0x017B00, 0x49574D},                                             // Y 72.5 rounds up
        {0x3050D0, 0x55C566},                                             // Y 85.024, U 197.400, V 101.592
    };
    for (const auto &spot : spots) {
        EXPECT_EQ(spot.yuv, bt601(spot.rgb)) << hex(spot.rgb);
        EXPECT_EQ(spot.yuv, RGBtoYUV[spot.rgb] & 0x00FFFFFF) << hex(spot.rgb);
        EXPECT_EQ(RGBtoYUV[spot.rgb], rgb_to_yuv(spot.rgb | 0xFF000000)) << hex(spot.rgb);
    }
}

TEST(ColourTableFill, EveryEntry)
{
    uint32_t wrong = 0, first_wrong = 0;
    for (uint32_t rgb = 0; rgb < 0x01000000; ++rgb)
        if ((RGBtoYUV[rgb] & 0x00FFFFFF) != bt601(rgb) && wrong++ == 0)
            first_wrong = rgb;
    EXPECT_EQ(0u, wrong) << "first at " << hex(first_wrong) << ": " << hex(RGBtoYUV[first_wrong]) << " instead of "
                         << hex(bt601(first_wrong));
}

TEST(ColourTableFill, LaterCallsDoNotWriteAgain)
{
    // An entry changed behind the fill's back stays changed: the table is filled once.
    TableEntries changed(std::map<uint32_t, uint32_t>{{0x3050D0, 0x12345678}});
    init_rgb_to_yuv();
#ifndef LUMNEX_TESTS_WITHOUT_THREADS
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(init_rgb_to_yuv);
    for (std::thread &thread : threads)
        thread.join();
#endif
    EXPECT_EQ(0x12345678u, RGBtoYUV[0x3050D0]);
}

} // namespace
