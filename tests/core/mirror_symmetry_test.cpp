// Mirroring a whole image mirrors its magnification the same way: left and right, top and
// bottom, the half turn, and the diagonal, colour for colour.
#include <gtest/gtest.h>

#include "test_images.h"

namespace {

// A shaded letter F on a background with a few dots: no mirror or turn maps it onto itself,
// and its shades make neighbours alike and different in every direction. 'f' is alike 'F',
// 'o' alike '.', 'x' different from all.
const Image letter_f = from_art(
    {
        "..o....",
        ".FFFFf.",
        ".Fx..o.",
        ".FfF...",
        ".F..x..",
        "xf.o...",
    },
    {{'.', 0xFFE0E0D0}, {'o', 0xC0D8D8C8}, {'F', 0xFF203040}, {'f', 0xFF283848}, {'x', 0x80C02020}});

struct Mirror {
    const char *name;
    bool swaps_axes;
    // Where pixel (x, y) of a width x height image goes.
    void (*place)(int x, int y, int width, int height, int &to_x, int &to_y);
};

// clang-format off
const Mirror mirrors[] = {
    {"left and right", false, [](int x, int y, int w, int, int &tx, int &ty) { tx = w - 1 - x; ty = y; }},
    {"top and bottom", false, [](int x, int y, int, int h, int &tx, int &ty) { tx = x; ty = h - 1 - y; }},
    {"half turn", false, [](int x, int y, int w, int h, int &tx, int &ty) { tx = w - 1 - x; ty = h - 1 - y; }},
    {"diagonal", true, [](int x, int y, int, int, int &tx, int &ty) { tx = y; ty = x; }},
};
// clang-format on

Image mirrored(const Image &image, const Mirror &mirror)
{
    Image out = mirror.swaps_axes ? blank_image(image.height, image.width) : blank_image(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            int to_x, to_y;
            mirror.place(x, y, image.width, image.height, to_x, to_y);
            out.at(to_x, to_y) = image.at(x, y);
        }
    return out;
}

TEST(MirrorSymmetry, MirroredImageMagnifiesToMirroredResult)
{
    const Image out = magnified(letter_f);
    for (const Mirror &mirror : mirrors) {
        SCOPED_TRACE(mirror.name);
        ASSERT_NE("", first_difference(mirrored(letter_f, mirror), letter_f));
        EXPECT_EQ("", first_difference(magnified(mirrored(letter_f, mirror)), mirrored(out, mirror)));
    }
}

} // namespace
