// Every kind of PNG input gives, through the program, exactly the library's magnification of
// the RGBA pixels it stands for; the output's colour type follows the input's transparency and
// its colour chunks are the input's.
#include "support/png_files.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <string>

namespace lumnex_test {
namespace {

// Writes PNGs from recipes into a scratch folder, runs the program on them, then decodes what it
// wrote. The expected pixels come from the same recipe through expected_rgba and magnify, so they
// never pass through the program under test. The parametrised fixture holds no state: its
// parameter alone picks the colour type, depth, interlacing and tRNS. The plain tests after it
// cover the alpha option, the colour chunks and the standard streams. Exit codes are asserted
// before decoding, so a failed run stops with its own error text.
class InputKindTest : public ::testing::TestWithParam<InputKind> {};

TEST_P(InputKindTest, GivesTheLibrarysPixelsOfItsRgba)
{
    const InputKind &kind = GetParam();
    ScratchFolder folder;
    PngRecipe recipe = make_recipe(kind.colour_type, kind.bit_depth, kind.interlaced, kind.with_trns, 23, 17, 7);
    write_png(folder / "in.png", recipe);

    RunResult run = run_lumnex({folder / "in.png", folder / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_EQ("", run.errors);

    Decoded out = decode_png(folder / "out.png");
    // Either an alpha channel or a tRNS chunk counts: a palette image (type 3, alpha bit 4 clear)
    // is expected as RGB without tRNS and as RGBA with it.
    bool transparent = (kind.colour_type & PNG_COLOR_MASK_ALPHA) != 0 || kind.with_trns;
    EXPECT_EQ(transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, out.colour_type);
    EXPECT_EQ(8, out.bit_depth);
    EXPECT_TRUE(out.image == magnify(expected_rgba(recipe), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE));
}

INSTANTIATE_TEST_SUITE_P(EveryColourTypeAndDepth, InputKindTest, ::testing::ValuesIn(input_kinds()), CaseName());

TEST(AlphaOption, PlainBlendsAlphaLikeAColour)
{
    ScratchFolder folder;
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 19, 13, 3);
    write_png(folder / "in.png", recipe);
    Rgba plain = magnify(expected_rgba(recipe), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_PLAIN);
    // If both modes gave the same pixels here, the last check would pass even with the option
    // ignored.
    ASSERT_FALSE(plain == magnify(expected_rgba(recipe), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE))
        << "the sample must tell the two modes apart";

    RunResult run = run_lumnex({"--alpha", "plain", folder / "in.png", folder / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_TRUE(decode_png(folder / "out.png").image == plain);
}

TEST(ColourChunks, AreCarriedOver)
{
    ScratchFolder folder;
    PngRecipe with_srgb = make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 8, 8, 1);
    with_srgb.srgb = true;
    // Each recipe copies the one before and switches its chunk off, so every file carries a single
    // kind of colour information over the same image.
    PngRecipe with_gamma = with_srgb;
    with_gamma.srgb = false;
    with_gamma.gamma_and_chromaticities = true;
    PngRecipe with_profile = with_gamma;
    with_profile.gamma_and_chromaticities = false;
    with_profile.icc_profile = tiny_rgb_icc_profile();
    write_png(folder / "srgb.png", with_srgb);
    write_png(folder / "gamma.png", with_gamma);
    write_png(folder / "icc.png", with_profile);

    // Nothing here creates the out folder, so the run has to.
    RunResult run = run_lumnex({"-o", folder / "out", folder / "srgb.png", folder / "gamma.png", folder / "icc.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;

    Decoded srgb = decode_png(folder / "out/srgb.png");
    EXPECT_TRUE(srgb.srgb);
    EXPECT_EQ(PNG_sRGB_INTENT_PERCEPTUAL, srgb.srgb_intent);
    Decoded gamma = decode_png(folder / "out/gamma.png");
    EXPECT_FALSE(gamma.srgb);
    EXPECT_TRUE(gamma.gamma);
    // gAMA and cHRM store values times 100000, so this is 0.55555, distinct from sRGB's 45455.
    EXPECT_EQ(55555, gamma.gamma_value);
    EXPECT_TRUE(gamma.chromaticities);
    EXPECT_EQ(31270, gamma.white_x);
    EXPECT_EQ(tiny_rgb_icc_profile(), decode_png(folder / "out/icc.png").icc_profile);
}

TEST(StandardStreams, PipeGivesTheSamePixelsAsFiles)
{
    ScratchFolder folder;
    write_png(folder / "in.png", make_recipe(PNG_COLOR_TYPE_PALETTE, 8, false, true, 16, 9, 5));
    RunResult by_files = run_lumnex({folder / "in.png", folder / "file.png"});
    RunResult by_pipe =
        run_lumnex({"-", "-"}, RunOptions().stdin_from(folder / "in.png").stdout_to(folder / "pipe.png"));
    ASSERT_EQ(0, by_files.exit_code) << by_files.errors;
    ASSERT_EQ(0, by_pipe.exit_code) << by_pipe.errors;
    // Pixels are compared, not file bytes, and only between the two runs; the tests above tie the
    // file route to the library.
    EXPECT_TRUE(decode_png(folder / "pipe.png").image == decode_png(folder / "file.png").image);
}

} // namespace
} // namespace lumnex_test
