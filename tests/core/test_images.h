// Small images for the core tests: ASCII-art fixtures, magnification by the library and by the
// model, the clamped neighbourhood of a pixel and the block of a magnified pixel.
//
// An Image owns its pixels: ARGB words (color_t), width x height, rows contiguous. A
// neighbourhood is w[1..9] as the magnifier names it (1 2 3 / 4 5 6 / 7 8 9, w[5] the centre,
// w[0] unused). The helpers that compare colours read RGBtoYUV, which must be filled.
#ifndef LUMNEX_TESTS_CORE_TEST_IMAGES_H
#define LUMNEX_TESTS_CORE_TEST_IMAGES_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    uint32_t &at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

using Neighbourhood = std::array<uint32_t, 10>;
using Block = std::array<uint32_t, 16>;  // (r, c) at 4*r + c

Image blank_image(int width, int height, uint32_t colour = 0);

// One character per pixel, one string per row, each character looked up in the palette.
Image from_art(std::initializer_list<const char *> rows, const std::map<char, uint32_t> &palette);

Image magnified(const Image &source);  // by hq4x_32
Image modelled(const Image &source);   // by lumnex_model::magnify, edges clamped

// The neighbours of (x, y) with the border row or column repeated where the image ends.
Neighbourhood neighbourhood_of(const Image &source, int x, int y);

// The 3x3 image w[1..9]: its centre pixel has the neighbourhood w itself.
Image image_of(const Neighbourhood &w);

// The 4x4 block that source pixel (x, y) became in a magnified image.
Block block_of(const Image &magnified_image, int x, int y);

// Empty when the images are equal; otherwise where and how they first differ.
std::string first_difference(const Image &got, const Image &want);

std::string hex(uint32_t value);

#endif  // LUMNEX_TESTS_CORE_TEST_IMAGES_H
