// What the core tests add to the shared images (support/images.h): magnification by the
// library and by the model, the 3x3 image of a neighbourhood and the block of a magnified pixel.
// The helpers that compare colours read RGBtoYUV, which must be filled.
#ifndef LUMNEX_TESTS_CORE_TEST_IMAGES_H
#define LUMNEX_TESTS_CORE_TEST_IMAGES_H

#include "support/images.h"

#include <array>
#include <cstdint>

using lumnex_test::blank_image;
using lumnex_test::first_difference;
using lumnex_test::from_art;
using lumnex_test::hex;
using lumnex_test::Image;
using lumnex_test::Neighbourhood;
using lumnex_test::neighbourhood_of;

using Block = std::array<uint32_t, 16>; // (r, c) at 4*r + c

Image magnified(const Image &source); // by hq4x_32
Image modelled(const Image &source);  // by lumnex_model::magnify, edges clamped

// The 3x3 image w[1..9]: its centre pixel has the neighbourhood w itself.
Image image_of(const Neighbourhood &w);

// The 4x4 block that source pixel (x, y) became in a magnified image.
Block block_of(const Image &magnified_image, int x, int y);

#endif // LUMNEX_TESTS_CORE_TEST_IMAGES_H
