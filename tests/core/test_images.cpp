/*
 * Runs the library or the model into an image four times as wide and high, which tests compare
 * whole or by block.
 */
#include "test_images.h"

#include <lumnex/hq4x.h>
#include "model.h"

Image magnified(const Image &source)
{
    Image out = blank_image(4 * source.width, 4 * source.height);
    hq4x_32(source.pixels.data(), out.pixels.data(), source.width, source.height);
    return out;
}

Image modelled(const Image &source)
{
    return {4 * source.width, 4 * source.height,
            lumnex_model::magnify(source.pixels.data(), source.width, source.height)};
}

// Element 0 is skipped because neighbourhoods count from 1, so w[5] lands at pixel (1, 1).
Image image_of(const Neighbourhood &w) { return {3, 3, std::vector<uint32_t>(w.begin() + 1, w.end())}; }

Block block_of(const Image &magnified_image, int x, int y)
{
    Block block{};
    // Source pixel (1, 1) covers columns and rows 4 to 7.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            block[4 * r + c] = magnified_image.at(4 * x + c, 4 * y + r);
    return block;
}
