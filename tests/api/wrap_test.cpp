// Wrapped edges have an exact oracle: in the image tiled 3x3, every pixel of the centre tile has
// as neighbours beyond its tile's border the pixels of the opposite border, which is what wrap
// means. So the centre of hq4x_32's output for the tiling is the wrapped output, pixel for pixel.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "api_support.h"

namespace {

Image wrapped_by_tiling(const Image &source)
{
    const Image big = hq4x(tiled(source, 3, 3));
    return crop(big, 4 * source.width, 4 * source.height, 4 * source.width, 4 * source.height);
}

TEST(WrapEdges, EqualsCentreOfTiledClampedMagnification)
{
    // 1x1 (every neighbour is the pixel itself), single rows and columns (the neighbour above and
    // below is the pixel's own row or column), 2x2 (left and right neighbour are the same pixel),
    // primes, a larger image for all the patterns, and wide rows whose right neighbour is far away.
    // clang-format off
    const std::array<std::array<int, 2>, 16> sizes = {{{1, 1}, {1, 2}, {2, 1}, {1, 11}, {11, 1}, {2, 2}, {2, 3}, {3, 2},
        {3, 3}, {5, 7}, {13, 11}, {31, 29}, {65, 3}, {101, 89}, {513, 2}, {1031, 1}}};
    // clang-format on
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        const Image source = random_image(size[0], size[1], mixed_palette(), uint32_t(size[0] * 7919 + size[1]));
        EXPECT_EQ("", first_difference(magnify(source, make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP)),
                                       wrapped_by_tiling(source)));
    }
}

// A wrapped magnification, tiled, is the magnification of the tiling: the seams vanish.
TEST(WrapEdges, TilesJoinWithoutSeams)
{
    const Image source = random_image(9, 7, mixed_palette(), 99);
    const Image once = magnify(source, make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP));
    const Image twice = magnify(tiled(source, 2, 2), make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP));
    EXPECT_EQ("", first_difference(twice, tiled(once, 2, 2)));
}

// The oracle above would also pass for an image whose borders do not matter; this one's do.
TEST(WrapEdges, DiffersFromClampOnTheBorderBlocksOnly)
{
    const Image source = random_image(13, 11, mixed_palette(), 5);
    const Image clamp = magnify(source, make_options());
    const Image wrap = magnify(source, make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP));
    EXPECT_FALSE(clamp == wrap);
    // Blocks of pixels away from the border have the same neighbours in both modes.
    EXPECT_EQ("", first_difference(crop(wrap, 4, 4, 4 * 11, 4 * 9), crop(clamp, 4, 4, 4 * 11, 4 * 9)));
}

} // namespace
