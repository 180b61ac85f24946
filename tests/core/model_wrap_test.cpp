// The model's wrap-around edges: magnifying an image with wrap gives the middle of the clamped
// magnification of the image tiled three by three, where every pixel of the middle tile has
// its wrapped neighbours.
#include <gtest/gtest.h>

#include <random>

#include "model.h"
#include "test_images.h"

namespace {

TEST(ModelWrap, EqualsTheMiddleOfTheImageTiledThreeByThree)
{
    const uint32_t colours[] = {0xFF000000, 0xFF404040, 0xFF808080, 0x80808080, 0xFFFF0000, 0xFF0000FF};
    std::mt19937 random(5);
    for (const auto &[width, height] : {std::pair{1, 1}, {1, 4}, {5, 1}, {2, 2}, {3, 2}, {7, 5}}) {
        Image source = blank_image(width, height);
        for (uint32_t &pixel : source.pixels)
            pixel = colours[random() % std::size(colours)];
        Image tiled = blank_image(3 * width, 3 * height);
        for (int y = 0; y < tiled.height; ++y)
            for (int x = 0; x < tiled.width; ++x)
                tiled.at(x, y) = source.at(x % width, y % height);
        const Image tiled_out = modelled(tiled);
        Image middle = blank_image(4 * width, 4 * height);
        for (int y = 0; y < middle.height; ++y)
            for (int x = 0; x < middle.width; ++x)
                middle.at(x, y) = tiled_out.at(4 * width + x, 4 * height + y);
        const Image wrapped{4 * width, 4 * height,
                            lumnex_model::magnify(source.pixels.data(), width, height, lumnex_model::Edge::wrap)};
        EXPECT_EQ("", first_difference(wrapped, middle)) << width << "x" << height;
    }
}

} // namespace
