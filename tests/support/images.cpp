/*
 * Builds small test images from a fill colour or from rows of characters, reads the 3x3
 * surroundings of a pixel, and words the first mismatch between two images for a failure message.
 */
#include "support/images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumnex_test {

Image blank_image(int width, int height, uint32_t colour)
{
    return {width, height, std::vector<uint32_t>(std::size_t(width) * std::size_t(height), colour)};
}

Image from_art(std::initializer_list<const char *> rows, const std::map<char, uint32_t> &palette)
{
    // The first row sets the width, so at least one row is needed, and the others must match its
    // length because at() steps by width.
    Image image{int(std::strlen(*rows.begin())), int(rows.size()), {}};
    for (const char *row : rows)
        for (const char *at = row; *at; ++at)
            image.pixels.push_back(palette.at(*at));
    return image;
}

Neighbourhood neighbourhood_of(const Image &source, int x, int y)
{
    Neighbourhood w{};
    // k walks the 3x3 block row by row: k = 6 gives the offsets 5 % 3 - 1 = 1 and 5 / 3 - 1 = 0,
    // the pixel to the right.
    for (int k = 1; k <= 9; ++k)
        w[std::size_t(k)] = source.at(std::clamp(x + (k - 1) % 3 - 1, 0, source.width - 1),
                                      std::clamp(y + (k - 1) / 3 - 1, 0, source.height - 1));
    return w;
}

std::string first_difference(const Image &got, const Image &want)
{
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " instead of " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.at(x, y) != want.at(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + hex(got.at(x, y)) +
                       " instead of " + hex(want.at(x, y));
    return "";
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

} // namespace lumnex_test
