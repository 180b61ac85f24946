// The colour-difference rule, through Diff and through the magnifier's own pattern step, on
// table entries set directly: each limit from both sides and in both directions.
#include <gtest/gtest.h>

#include <lumnex/common.h>
#include <lumnex/hq4x.h>
#include "model.h"
#include "table_entries.h"
#include "test_images.h"

namespace {

struct EntryPair {
    uint32_t first; // packed Y, U, V
    uint32_t second;
    bool differ;
};

// clang-format off
const EntryPair limits[] = {
    {0x000000, 0x300000, false},  // Y 48 apart
    {0x000000, 0x310000, true},   // Y 49
    {0x000000, 0x000700, false},  // U 7
    {0x000000, 0x000800, true},   // U 8
    {0x000000, 0x000006, false},  // V 6
    {0x000000, 0x000007, true},   // V 7
    {0x000000, 0x300706, false},  // all three at their limits at once
    {0xFFFFFF, 0xCFF8F9, false},  // the same limits at the top of the byte range
    {0xFFFFFF, 0xCEFFFF, true},   // Y 49 at the top
    {0x80FF80, 0x80F780, true},   // U 8, Y and V equal
    {0x808000, 0x808007, true},   // V 7
    {0x000000, 0xFFFFFF, true},
    {0x123456, 0x123456, false},
};
// clang-format on

// Two colours far apart in RGB, so that the blends of their blocks show which way a comparison
// went; their entries are whatever a case sets.
constexpr uint32_t red = 0x00FF0000, blue = 0x000000FF;

TEST(ColourDifference, DiffHoldsEachLimitInBothDirections)
{
    for (const EntryPair &pair : limits)
        for (uint32_t top : {0x00000000u, 0xFF000000u, 0x5A000000u}) {
            SCOPED_TRACE(hex(pair.first) + " against " + hex(pair.second) + ", top bytes " + hex(top));
            const uint32_t first_entry = pair.first | top, second_entry = pair.second | (top ^ 0xFF000000);
            TableEntries entries({{red, first_entry}, {blue, second_entry}});
            for (uint32_t alpha : {0x00000000u, 0xFF000000u, 0x80000000u}) {
                EXPECT_EQ(pair.differ ? 1 : 0, Diff(red | alpha, blue)) << "alpha " << hex(alpha);
                EXPECT_EQ(first_entry, YUV1);
                EXPECT_EQ(second_entry, YUV2);
                EXPECT_EQ(pair.differ ? 1 : 0, Diff(blue, red | alpha)) << "alpha " << hex(alpha);
                EXPECT_EQ(second_entry, YUV1);
                EXPECT_EQ(first_entry, YUV2);
            }
        }
}

TEST(ColourDifference, MagnifierPatternHoldsEachLimitInBothDirections)
{
    for (const EntryPair &pair : limits) {
        SCOPED_TRACE(hex(pair.first) + " against " + hex(pair.second));
        TableEntries entries({{red, pair.first | 0xA5000000}, {blue, pair.second}});
        // One row of two pixels: the left one has pattern 148 when its right neighbour
        // differs and 0 when it is alike; the right one 41 or 0.
        for (const Image &row : {Image{2, 1, {red | 0x80000000, blue}}, Image{2, 1, {blue, red}}}) {
            EXPECT_EQ(pair.differ ? 148 : 0, lumnex_model::pattern_of(neighbourhood_of(row, 0, 0).data()));
            EXPECT_EQ("", first_difference(magnified(row), modelled(row)));
        }
    }
}

TEST(ColourDifference, EmptyTableMakesEveryPairAlike)
{
    ZeroTable zero;
    for (const auto &[first, second] :
         {std::pair<uint32_t, uint32_t>{0x000000, 0xFFFFFF}, {0xFF0000, 0x00FF00}, {0xFF0000FF, 0x00FFFF00}}) {
        EXPECT_EQ(0, Diff(first, second));
        EXPECT_EQ(0u, YUV1);
        EXPECT_EQ(0u, YUV2);
    }
    // Every pixel then takes pattern 0, whose four quadrants all blend towards the edges.
    const Image checkers = from_art({"xo.", "ox.", "..x"}, {{'x', 0xFF000000}, {'o', 0xFFFFFFFF}, {'.', 0x80FF00FF}});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(0, lumnex_model::pattern_of(neighbourhood_of(checkers, x, y).data()));
    EXPECT_EQ("", first_difference(magnified(checkers), modelled(checkers)));
}

} // namespace
