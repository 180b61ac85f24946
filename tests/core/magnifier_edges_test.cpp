// Where the image ends, the magnifier repeats the border row or column: every block equals the
// centre block of the 3x3 image made of that pixel's repeated neighbourhood.
#include <gtest/gtest.h>

#include <random>

#include "test_images.h"

namespace {

TEST(MagnifierEdges, OnePixelBecomesSixteenCopies)
{
    for (uint32_t colour : {0x80FF2040u, 0x00000000u, 0xFFFFFFFFu}) {
        const Block block = block_of(magnified(Image{1, 1, {colour}}), 0, 0);
        for (uint32_t pixel : block)
            EXPECT_EQ(hex(colour), hex(pixel));
    }
}

TEST(MagnifierEdges, OneColourFillsTheWholeDestination)
{
    for (const auto &[width, height] : {std::pair{1, 5}, {5, 1}, {2, 2}, {7, 3}})
        for (uint32_t pixel : magnified(blank_image(width, height, 0x7F10E0C0)).pixels)
            ASSERT_EQ(hex(0x7F10E0C0), hex(pixel)) << width << "x" << height;
}

TEST(MagnifierEdges, BordersRepeatTheirRowOrColumn)
{
    // Colours spaced so that neighbours are now alike, now different.
    const uint32_t colours[] = {0xFF101010, 0xFF383838, 0xFF606060, 0xC0B0B0B0, 0xFFE02020, 0x80E02424};
    std::mt19937 random(3);
    // One row, one column, and images whose corners and sides all repeat.
    for (const auto &[width, height] : {std::pair{1, 1}, {6, 1}, {1, 6}, {2, 2}, {4, 3}, {3, 5}})
        for (int round = 0; round < 20; ++round) {
            Image source = blank_image(width, height);
            for (uint32_t &pixel : source.pixels)
                pixel = colours[random() % std::size(colours)];
            const Image out = magnified(source);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const Block alone = block_of(magnified(image_of(neighbourhood_of(source, x, y))), 1, 1);
                    ASSERT_EQ(alone, block_of(out, x, y))
                        << "pixel (" << x << ", " << y << ") of " << width << "x" << height;
                }
        }
}

} // namespace
