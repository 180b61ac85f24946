// The alpha-aware mode as lumnex.h defines it: alpha gaps over 48 make pixels differ, two
// transparent pixels are alike and a transparent pixel's colour is never compared; blends weigh
// each colour by its alpha; a transparent result is the word 0. So a sprite on a transparent
// background magnifies the same whatever RGB the background holds, without dark or keyed fringes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "api_support.h"

namespace {

lumnex_options aware(int edge = LUMNEX_EDGE_CLAMP, int layout = LUMNEX_LAYOUT_ARGB32)
{
    return make_options(layout, edge, LUMNEX_ALPHA_AWARE);
}

constexpr uint32_t kOutline = 0xFF902818, kFill = 0xFFF0C850;
// The backgrounds that programs leave under transparent pixels: black, white, a magenta key.
const std::array<uint32_t, 3> kBackgrounds = {0x00000000, 0x00FFFFFF, 0x00FF00FF};

// An asymmetric sprite, one spot of it on the right border.
Image sprite(uint32_t background, bool one_colour = false)
{
    // clang-format off
    return from_art({".........",
                     "...##....",
                     "..#oo#...",
                     ".#oooo##.",
                     ".#oo#..##",
                     "..##.....",
                     "........."},
                    {{'.', background}, {'#', kOutline}, {'o', one_colour ? kOutline : kFill}});
    // clang-format on
}

// Whether every pixel that is not transparent has each colour channel between the smallest and
// the largest of that channel in the sprite's colours; and every transparent pixel is the word 0.
std::string outside_colours(const Image &image, const std::vector<uint32_t> &colours)
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = image.at(x, y);
            if (p >> 24 == 0) {
                if (p != 0)
                    return "transparent pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + hex(p);
                continue;
            }
            for (const int shift : {16, 8, 0}) {
                uint32_t low = 255, high = 0;
                for (const uint32_t c : colours) {
                    low = std::min(low, c >> shift & 0xFF);
                    high = std::max(high, c >> shift & 0xFF);
                }
                const uint32_t v = p >> shift & 0xFF;
                if (v < low || v > high)
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + hex(p);
            }
        }
    return "";
}

TEST(AlphaAware, BackgroundColourUnderTransparentPixelsDoesNotMatter)
{
    for (const int layout : {LUMNEX_LAYOUT_ARGB32, LUMNEX_LAYOUT_RGBA8})
        for (const int edge : {LUMNEX_EDGE_CLAMP, LUMNEX_EDGE_WRAP}) {
            SCOPED_TRACE(std::string(layout == LUMNEX_LAYOUT_RGBA8 ? "RGBA8" : "ARGB32") +
                         (edge == LUMNEX_EDGE_WRAP ? " wrap" : " clamp"));
            const Image on_black = magnify(sprite(kBackgrounds[0]), aware(edge, layout));
            ASSERT_FALSE(on_black.pixels.empty());
            for (const uint32_t background : {kBackgrounds[1], kBackgrounds[2]}) {
                SCOPED_TRACE("background " + hex(background));
                EXPECT_EQ("", first_difference(magnify(sprite(background), aware(edge, layout)), on_black));
            }
        }
    // Plain mode compares and blends the background's RGB: the fixture tells the modes apart.
    EXPECT_FALSE(magnify(sprite(kBackgrounds[0]), make_options()) == magnify(sprite(kBackgrounds[2]), make_options()));
}

TEST(AlphaAware, NoFringeAndTransparentResultsAreZero)
{
    for (const uint32_t background : kBackgrounds) {
        SCOPED_TRACE("background " + hex(background));
        // With one colour, every visible pixel of the silhouette keeps exactly that colour.
        EXPECT_EQ("", outside_colours(magnify(sprite(background, true), aware()), {kOutline}));
        EXPECT_EQ("", outside_colours(magnify(sprite(background, true), aware(LUMNEX_EDGE_WRAP)), {kOutline}));
        EXPECT_EQ("", outside_colours(magnify(sprite(background), aware()), {kOutline, kFill}));
    }
    // Plain mode does darken the silhouette on black and lighten it on white: the check above
    // would catch the fringe.
    EXPECT_NE("", outside_colours(magnify(sprite(kBackgrounds[0], true), make_options()), {kOutline}));
    EXPECT_NE("", outside_colours(magnify(sprite(kBackgrounds[1], true), make_options()), {kOutline}));
}

// Transparent results are the word 0: in a transparent image, and where faint pixels (alpha 1
// and 2) blend with transparent ones into an alpha that rounds down to 0.
TEST(AlphaAware, TransparentResultsAreZeroWords)
{
    const std::vector<uint32_t> transparent = {0x00FF00FF, 0x00000000, 0x00FFFFFF, 0x00123456};
    const Image clear = magnify(random_image(11, 7, transparent, 11), aware());
    ASSERT_FALSE(clear.pixels.empty());
    EXPECT_TRUE(std::all_of(clear.pixels.begin(), clear.pixels.end(), [](uint32_t p) { return p == 0; }));

    std::vector<uint32_t> faint = transparent;
    faint.insert(faint.end(), {0x01FF0000, 0x0200FF00});
    const Image out = magnify(random_image(23, 17, faint, 12), aware());
    ASSERT_FALSE(out.pixels.empty());
    int visible = 0;
    for (const uint32_t p : out.pixels) {
        if (p >> 24 == 0) {
            ASSERT_EQ(hex(0), hex(p));
        }
        visible += p >> 24 != 0;
    }
    EXPECT_GT(visible, 0);
}

// With one non-zero alpha throughout, alpha gaps are 0, no colour is hidden and the weights cancel:
// the plain magnification, and so hq4x_32's with clamped edges.
TEST(AlphaAware, UniformAlphaIsThePlainMode)
{
    const Image base = random_image(128, 96, mixed_palette(), 4096);
    for (const uint32_t alpha : {0x01u, 0x30u, 0x80u, 0xFEu, 0xFFu}) {
        SCOPED_TRACE("alpha " + hex(alpha));
        Image source = base;
        for (uint32_t &p : source.pixels)
            p = with_alpha(p, alpha);
        EXPECT_EQ("", first_difference(magnify(source, aware()), hq4x(source)));
        EXPECT_EQ("", first_difference(magnify(source, aware(LUMNEX_EDGE_WRAP, LUMNEX_LAYOUT_RGBA8)),
                                       magnify(source, make_options(LUMNEX_LAYOUT_RGBA8, LUMNEX_EDGE_WRAP))));
    }
}

// Whether the right neighbour sets its pattern bit, seen in the centre block of a 3x3 image of
// `centre` with `neighbour` right of the middle. With the bit (pattern 16) every quadrant's rule
// makes 16 copies of the centre; without it (pattern 0) rule A blends the neighbour into the top
// right quadrant, and every case below makes that blend visible.
bool right_neighbour_differs(uint32_t centre, uint32_t neighbour, int alpha_mode)
{
    Image source = blank_image(3, 3, centre);
    source.at(2, 1) = neighbour;
    const Image out = magnify(source, make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_CLAMP, alpha_mode));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (out.at(4 + c, 4 + r) != centre)
                return false;
    return true;
}

TEST(AlphaAware, AlphaGapsOver48AndTransparencyDecideThePattern)
{
    struct Case {
        const char *name;
        uint32_t centre, neighbour;
        bool aware_differs, plain_differs;
    };
    const Case cases[] = {
        {"50% shadow of the same RGB", 0xFF808080, 0x80808080, true, false},
        {"alpha 48 apart", 0xFF808080, 0xCF808080, false, false},
        {"alpha 49 apart", 0xFF808080, 0xCE808080, true, false},
        {"low alphas 48 apart", 0x64808080, 0x34808080, false, false},
        {"low alphas 49 apart", 0x64808080, 0x33808080, true, false},
        {"transparent magenta next to alpha 40", 0x28808080, 0x00FF00FF, false, true},
        {"transparent magenta next to alpha 49", 0x31808080, 0x00FF00FF, true, true},
        {"opaque magenta: colours still compared", 0xFF808080, 0xFFFF00FF, true, true},
        {"same low alpha, red and blue", 0x20FF0000, 0x200000FF, true, true},
        {"same low alpha, close greys", 0x20808080, 0x20848484, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.aware_differs, right_neighbour_differs(c.centre, c.neighbour, LUMNEX_ALPHA_AWARE));
        EXPECT_EQ(c.plain_differs, right_neighbour_differs(c.centre, c.neighbour, LUMNEX_ALPHA_PLAIN));
    }
}

// The weighted blend on pixels worked out by hand. In a 3x3 image whose centre has only its
// upper (w2) and left (w4) neighbours different, and those alike it, the centre's block takes
// rule A: (0,0) = Interp2(w5, w2, w4), weights 2:1:1, and (0,1) = Interp6(w5, w2, w4), 5:2:1,
// (1,1) = Interp7(w5, w4, w2), 6:1:1.
TEST(AlphaAware, WeightedBlendByHand)
{
    const auto block_of_centre = [](uint32_t centre, uint32_t above, uint32_t left, int alpha_mode) {
        Image source = blank_image(3, 3, centre);
        source.at(1, 0) = above;
        source.at(0, 1) = left;
        const Image out = magnify(source, make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_CLAMP, alpha_mode));
        std::array<uint32_t, 16> block{};
        for (int i = 0; i < 16; ++i)
            block[std::size_t(i)] = out.at(4 + i % 4, 4 + i / 4);
        return block;
    };

    // Greys 100 (alpha 200), 140 (alpha 160), 60 (alpha 248): Y 40 apart, alpha at most 48.
    const auto greys = block_of_centre(0xC8646464, 0xA08C8C8C, 0xF83C3C3C, LUMNEX_ALPHA_AWARE);
    // (0,0): weight 2*200 + 160 + 248 = 808, alpha 808/4 = 202;
    //        grey (400*100 + 160*140 + 248*60) / 808 = 77280 / 808 = 95.6 -> 95.
    EXPECT_EQ(hex(0xCA5F5F5F), hex(greys[0]));
    // (0,1): weight 5*200 + 2*160 + 248 = 1568, alpha 1568/8 = 196;
    //        grey (1000*100 + 320*140 + 248*60) / 1568 = 159680 / 1568 = 101.8 -> 101.
    EXPECT_EQ(hex(0xC4656565), hex(greys[1]));
    // Plain mode, same pattern: (2*100 + 140 + 60)/4 = 100 and (5*100 + 2*140 + 60)/8 = 105.
    const auto plain = block_of_centre(0xC8646464, 0xA08C8C8C, 0xF83C3C3C, LUMNEX_ALPHA_PLAIN);
    EXPECT_EQ(hex(0xCA646464), hex(plain[0]));
    EXPECT_EQ(hex(0xC4696969), hex(plain[1]));

    // Grey 100 at alpha 41 beside transparent magenta (alike: one alpha 0, gap 41): the magenta
    // has weight 0, so the grey stays exactly 100. The alphas are one short of the next step:
    // (1,1): weight 6*41 + 0 + 41 = 287, alpha 287/8 = 35.9 -> 35;
    // (0,0): weight 2*41 + 41 + 0 = 123, alpha 123/4 = 30.75 -> 30.
    const auto keyed = block_of_centre(0x29646464, 0x29646464, 0x00FF00FF, LUMNEX_ALPHA_AWARE);
    EXPECT_EQ(hex(0x23646464), hex(keyed[5]));
    EXPECT_EQ(hex(0x1E646464), hex(keyed[0]));

    // Red at alpha 1 between transparent pixels: (0,0) has weight 2*1 = 2, alpha 2/4 = 0, so it is
    // written as the word 0; (3,3) = Interp2(w5, w8, w6) of three equal pixels is the centre.
    const auto faint = block_of_centre(0x01FF0000, 0x00FF00FF, 0x00FF00FF, LUMNEX_ALPHA_AWARE);
    EXPECT_EQ(hex(0x00000000), hex(faint[0]));
    EXPECT_EQ(hex(0x01FF0000), hex(faint[15]));
}

} // namespace
