// What a PNG says beside its pixels reaches the output: the resolution unchanged and the text
// chunks as they were, those from after the image data too, all before the output's image
// data; what the output cannot honour (here the palette and tRNS) is dropped.
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumnex_test {
namespace {

struct ResolutionCase {
    const char *name;
    PngResolution resolution;
    friend void PrintTo(const ResolutionCase &c, std::ostream *out) { *out << c.name; }
};

const ResolutionCase resolution_cases[] = {
    {"dpi_300", {11811, 11811, PNG_RESOLUTION_METER}},
    {"aspect_ratio_only", {2, 3, PNG_RESOLUTION_UNKNOWN}},
};

class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolution, IsKeptAsItIs)
{
    ScratchFolder dir;
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 9, 5, 2);
    recipe.has_resolution = true;
    recipe.resolution = GetParam().resolution;
    write_png(dir / "in.png", recipe);
    RunResult run = run_lumnex({dir / "in.png", dir / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    Decoded out = decode_png(dir / "out.png");
    EXPECT_TRUE(out.has_resolution);
    EXPECT_TRUE(out.resolution == GetParam().resolution)
        << out.resolution.x << "x" << out.resolution.y << " unit " << out.resolution.unit;
}

INSTANTIATE_TEST_SUITE_P(Units, Resolution, ::testing::ValuesIn(resolution_cases), CaseName());

TEST(TextChunks, AreCarriedInOrderAndTheRestDropped)
{
    ScratchFolder dir;
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_PALETTE, 8, false, true, 11, 7, 5);
    const std::string long_comment(5000, 'q'); // compressed in zTXt: copied, never re-encoded
    recipe.texts_before = {
        {PNG_TEXT_COMPRESSION_NONE, "Title", "Hero, 16 frames", "", ""},
        {PNG_TEXT_COMPRESSION_zTXt, "Comment", long_comment, "", ""},
    };
    recipe.texts_after = {
        {PNG_ITXT_COMPRESSION_NONE, "Description", "Held\xC3\xA9 in UTF-8", "fr", "Beschreibung"},
        {PNG_ITXT_COMPRESSION_zTXt, "Author", "Someone", "en", ""},
    };
    write_png(dir / "in.png", recipe);
    const std::vector<uint8_t> input = encode_png(recipe);

    RunResult run = run_lumnex({dir / "in.png", dir / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    Decoded out = decode_png(dir / "out.png");
    std::vector<PngText> expected = recipe.texts_before;
    expected.insert(expected.end(), recipe.texts_after.begin(), recipe.texts_after.end());
    EXPECT_TRUE(out.texts == expected) << out.texts.size() << " texts";
    // All before the image data; the palette and tRNS became RGBA.
    std::vector<std::string> types = out.chunk_types;
    types.erase(std::remove(types.begin(), types.end(), "IDAT"), types.end());
    EXPECT_EQ((std::vector<std::string>{"IHDR", "tEXt", "zTXt", "iTXt", "iTXt", "IEND"}), types);
    EXPECT_EQ(PNG_COLOR_TYPE_RGB_ALPHA, out.colour_type);
    // The compressed chunks are the input's own bytes.
    const std::string in_bytes(input.begin(), input.end()), out_bytes = read_file(dir / "out.png");
    const size_t ztxt = in_bytes.find("zTXtComment");
    ASSERT_NE(std::string::npos, ztxt);
    const size_t length = static_cast<uint8_t>(in_bytes[ztxt - 2]) << 8 | static_cast<uint8_t>(in_bytes[ztxt - 1]);
    EXPECT_NE(std::string::npos, out_bytes.find(in_bytes.substr(ztxt - 4, 12 + length)));
}

} // namespace
} // namespace lumnex_test
