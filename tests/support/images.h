// images.h: small ARGB images for the tests of the magnifier (core and api).
//
// An Image owns its pixels: ARGB words (color_t), width x height, rows contiguous. A
// neighbourhood is w[1..9] as the magnifier names it (1 2 3 / 4 5 6 / 7 8 9, w[5] the centre,
// w[0] unused).
#ifndef LUMNEX_TESTS_SUPPORT_IMAGES_H
#define LUMNEX_TESTS_SUPPORT_IMAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace lumnex_test {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    uint32_t &at(int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    bool operator==(const Image &other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

using Neighbourhood = std::array<uint32_t, 10>;

Image blank_image(int width, int height, uint32_t colour = 0);

// One character per pixel, one string per row, each character looked up in the palette.
Image from_art(std::initializer_list<const char *> rows, const std::map<char, uint32_t> &palette);

// The neighbours of (x, y) with the border row or column repeated where the image ends.
Neighbourhood neighbourhood_of(const Image &source, int x, int y);

// Empty when the images are equal; otherwise where and how they first differ.
std::string first_difference(const Image &got, const Image &want);

std::string hex(uint32_t value);

} // namespace lumnex_test

#endif // LUMNEX_TESTS_SUPPORT_IMAGES_H
