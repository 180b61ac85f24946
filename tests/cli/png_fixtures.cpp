// lumnex_png_fixtures DIR: writes into DIR one PNG of every input kind the program is tested on
// (input_kinds()), made by the same recipes, plus one with colour chunks (gAMA, cHRM, iCCP) and
// an animated one. The web page's tests (web/test) decode them in JavaScript and compare with
// what the lumnex program makes of them, so that both read every kind of PNG the same way.
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumnex_png_fixtures DIR\n");
        return 2;
    }
    using namespace lumnex_test;
    const std::string dir = argv[1];
    // Odd sizes, so that rows of 1-, 2- and 4-bit samples end inside a byte and interlace
    // passes are uneven.
    for (const InputKind &kind : input_kinds())
        write_png(dir + "/" + kind.name + ".png",
                  make_recipe(kind.colour_type, kind.bit_depth, kind.interlaced, kind.with_trns, 29, 19, 5));

    PngRecipe colour = make_recipe(6, 8, false, false, 21, 13, 9);
    colour.gamma_and_chromaticities = true;
    colour.icc_profile = tiny_rgb_icc_profile();
    write_png(dir + "/colour_chunks.png", colour);

    PngRecipe animated = make_recipe(6, 8, false, false, 8, 8, 3);
    animated.animated = true;
    write_png(dir + "/animated.png", animated);
    // The support code reports a failure (a libpng error, say) as a test failure would.
    return ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 1 : 0;
}
