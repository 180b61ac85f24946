#include "test_images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <lumnex/hq4x.h>
#include "model.h"

Image blank_image(int width, int height, uint32_t colour)
{
    return {width, height, std::vector<uint32_t>(static_cast<std::size_t>(width) * height, colour)};
}

Image from_art(std::initializer_list<const char *> rows, const std::map<char, uint32_t> &palette)
{
    Image image{static_cast<int>(std::strlen(*rows.begin())), static_cast<int>(rows.size()), {}};
    for (const char *row : rows)
        for (const char *at = row; *at; ++at)
            image.pixels.push_back(palette.at(*at));
    return image;
}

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

Neighbourhood neighbourhood_of(const Image &source, int x, int y)
{
    Neighbourhood w{};
    for (int k = 1; k <= 9; ++k) {
        const int nx = std::clamp(x + (k - 1) % 3 - 1, 0, source.width - 1);
        const int ny = std::clamp(y + (k - 1) / 3 - 1, 0, source.height - 1);
        w[k] = source.at(nx, ny);
    }
    return w;
}

Image image_of(const Neighbourhood &w)
{
    return {3, 3, std::vector<uint32_t>(w.begin() + 1, w.end())};
}

Block block_of(const Image &magnified_image, int x, int y)
{
    Block block{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            block[4 * r + c] = magnified_image.at(4 * x + c, 4 * y + r);
    return block;
}

std::string first_difference(const Image &got, const Image &want)
{
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
               " instead of " + std::to_string(want.width) + "x" + std::to_string(want.height);
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.at(x, y) != want.at(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       hex(got.at(x, y)) + " instead of " + hex(want.at(x, y));
    return "";
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}
