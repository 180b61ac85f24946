// --grid magnifies each cell of a sprite sheet as if it had been cut out; --edge wrap makes a
// tile's magnification tile seamlessly.
#include "support/png_files.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <string>

namespace lumnex_test {
namespace {

struct GridCase {
    const char *name; // the --edge value
    int edge;
    friend void PrintTo(const GridCase &c, std::ostream *out) { *out << c.name; }
};

class GridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridTest, EqualsMagnifyingTheCutOutCells)
{
    const uint32_t cell_width = 8, cell_height = 6, across = 3, down = 2;
    ScratchFolder folder;
    PngRecipe recipe =
        make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, cell_width * across, cell_height * down, 11);
    write_png(folder / "sheet.png", recipe);
    Rgba sheet = expected_rgba(recipe);

    Rgba expected;
    expected.width = 4 * sheet.width;
    expected.height = 4 * sheet.height;
    expected.pixels.assign(size_t{4} * expected.width * expected.height, 0);
    for (uint32_t cy = 0; cy < down; ++cy)
        for (uint32_t cx = 0; cx < across; ++cx) {
            Rgba cell = crop(sheet, cx * cell_width, cy * cell_height, cell_width, cell_height);
            paste(expected, magnify(cell, GetParam().edge, LUMNEX_ALPHA_AWARE), 4 * cx * cell_width,
                  4 * cy * cell_height);
        }
    ASSERT_FALSE(expected == magnify(sheet, GetParam().edge, LUMNEX_ALPHA_AWARE))
        << "the sheet must have cells that would bleed into each other";

    RunResult run = run_lumnex({"--grid", "8x6", "--edge", GetParam().name, folder / "sheet.png", folder / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_TRUE(decode_png(folder / "out.png").image == expected);
}

INSTANTIATE_TEST_SUITE_P(BothEdges, GridTest,
                         ::testing::Values(GridCase{"clamp", LUMNEX_EDGE_CLAMP}, GridCase{"wrap", LUMNEX_EDGE_WRAP}),
                         CaseName());

TEST(WrapEdge, TileMagnifiesToASeamlessTiling)
{
    const uint32_t width = 13, height = 11;
    ScratchFolder folder;
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, width, height, 21);
    write_png(folder / "tile.png", recipe);
    Rgba source = expected_rgba(recipe);

    RunResult run = run_lumnex({"--edge", "wrap", folder / "tile.png", folder / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    Rgba out = decode_png(folder / "out.png").image;

    // Inside a 4x4 tiling, the middle 2x2 tiles see only tiled neighbours: what a seamless
    // 2x2 tiling of the output must look like, found without the wrap mode itself.
    Rgba wide = magnify(tile(source, 4, 4), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE);
    EXPECT_TRUE(tile(out, 2, 2) == crop(wide, 4 * width, 4 * height, 8 * width, 8 * height));
    EXPECT_FALSE(out == magnify(source, LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE))
        << "the tile must have edges where clamp and wrap differ";
}

} // namespace
} // namespace lumnex_test
