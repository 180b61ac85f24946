// A caller's own split of the rows: bands magnified one by one into buffers that hold just the
// band join up to the whole magnification, byte for byte, in every mode, because each band reads
// its neighbours from the whole source. (Bands on several threads at once: threads_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "api_support.h"

namespace {

struct Mode {
    const char *name;
    lumnex_options options;
};
const std::array<Mode, 3> kModes = {
    {{"ARGB32 clamp plain", make_options()},
     {"RGBA8 wrap aware", make_options(LUMNEX_LAYOUT_RGBA8, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_AWARE)},
     {"ARGB32 wrap plain", make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_PLAIN)}}};

const std::vector<uint32_t> &band_palette()
{
    static const std::vector<uint32_t> palette = [] {
        std::vector<uint32_t> colours = mixed_palette();
        colours.insert(colours.end(), {0x00FF00FF, 0x60C02040});
        return colours;
    }();
    return palette;
}

Image band(const Image &source, lumnex_options options, int first, int last)
{
    options.first_row = first;
    options.last_row = last;
    return magnify(source, options);
}

// Rows [4 * first, 4 * last) of a magnified image.
Image rows_of(const Image &magnified_image, int first, int last)
{
    return crop(magnified_image, 0, 4 * first, magnified_image.width, 4 * (last - first));
}

TEST(RowBands, SplitsJoinUpExactly)
{
    const int height = 23;
    const Image source = random_image(19, height, band_palette(), 2323);
    std::vector<std::vector<int>> splits = {
        {0, 1, height}, {0, 11, 12, height}, {0, 5, 9, 17, 22, height}, {0, height - 1, height}};
    std::vector<int> every_row;
    for (int row = 0; row <= height; ++row)
        every_row.push_back(row);
    splits.push_back(every_row);

    for (const Mode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        const Image whole = magnify(source, mode.options);
        ASSERT_FALSE(whole.pixels.empty());
        for (const std::vector<int> &split : splits) {
            SCOPED_TRACE("split of " + std::to_string(split.size() - 1) + " bands, second at row " +
                         std::to_string(split[1]));
            Image joined{whole.width, 0, {}};
            for (std::size_t b = 0; b + 1 < split.size(); ++b) {
                const Image part = band(source, mode.options, split[b], split[b + 1]);
                joined.pixels.insert(joined.pixels.end(), part.pixels.begin(), part.pixels.end());
                joined.height += part.height;
            }
            EXPECT_EQ("", first_difference(joined, whole));
        }
    }
}

// Bands that overlap, or run past the last row, give the same rows where they meet.
TEST(RowBands, OverlappingAndClippedBandsAgree)
{
    const int height = 23;
    const Image source = random_image(17, height, band_palette(), 1717);
    for (const Mode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        const Image whole = magnify(source, mode.options);
        ASSERT_FALSE(whole.pixels.empty());
        const Image top = band(source, mode.options, 0, 15);
        const Image bottom = band(source, mode.options, 8, height);
        EXPECT_EQ("", first_difference(top, rows_of(whole, 0, 15)));
        EXPECT_EQ("", first_difference(bottom, rows_of(whole, 8, height)));
        EXPECT_EQ("", first_difference(rows_of(top, 8, 15), rows_of(bottom, 0, 7)));
        EXPECT_EQ("", first_difference(band(source, mode.options, 20, height + 100), rows_of(whole, 20, height)));
    }
}

} // namespace
