// The in-memory entry point, the path a fuzzer drives: bytes in, PNG bytes out, the same
// pixels as through the program, and a plain failure for bad input.
#include "support/png_files.h"

#include "imageio/magnify_file.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <string>

namespace lumnex_test {
namespace {

// The expected pixels come from running the library's magnify on the recipe's own RGBA, so the
// decoding, magnifying and encoding inside magnify_memory are all checked against a separate
// route.
TEST(PngMemory, GivesTheLibrarysPixelsAndTheColourType)
{
    ScratchFolder dir;
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false, 14, 9, 8);
    std::vector<uint8_t> input = encode_png(recipe);
    std::vector<uint8_t> output;
    lumnex_io::MagnifyChoices options;
    // The expected image below is magnified with the same edge mode; the two must be changed
    // together.
    options.edge = LUMNEX_EDGE_WRAP;
    lumnex_io::MagnifyResult result = lumnex_io::magnify_memory(input.data(), input.size(), options, output);
    // Stops here on failure, since the checks below need a finished PNG in output.
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(14u, result.input_width);
    EXPECT_EQ(9u, result.input_height);
    EXPECT_TRUE(result.with_alpha);

    write_file(dir / "out.png", std::string(output.begin(), output.end()));
    Decoded decoded = decode_png(dir / "out.png");
    // Grey with alpha goes in, but the output is RGBA.
    EXPECT_EQ(PNG_COLOR_TYPE_RGB_ALPHA, decoded.colour_type);
    EXPECT_TRUE(decoded.image == magnify(expected_rgba(recipe), LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_AWARE));
}

enum class Kept { nothing, signature, half, all };

struct BadBytes {
    const char *name;
    Kept kept; // how much of a valid PNG is handed over
    uint64_t max_pixels;
    const char *message;
    // Found by GoogleTest through argument-dependent lookup, so a failing case prints its name
    // rather than the struct's raw bytes.
    friend void PrintTo(const BadBytes &c, std::ostream *out) { *out << c.name; }
};

// The last row's numbers follow from the 14x9 input built in the test: 4 * 14 = 56 by 4 * 9 = 36
// gives 2016 output pixels, over its limit of 100. A different input size needs a new message.
const BadBytes bad_bytes[] = {
    {"nothing", Kept::nothing, lumnex_io::default_max_output_pixels, "empty file"},
    {"signature_only", Kept::signature, lumnex_io::default_max_output_pixels,
     "truncated PNG file (the data ends early)"},
    {"half", Kept::half, lumnex_io::default_max_output_pixels, "truncated PNG file (the data ends early)"},
    {"over_the_limit", Kept::all, 100,
     "output would be 56x36 = 2016 pixels, more than the limit of 100 (--max-pixels)"},
};

class PngMemoryBadInput : public ::testing::TestWithParam<BadBytes> {};

TEST_P(PngMemoryBadInput, FailsOnTheInputSideWithAPlainReason)
{
    const BadBytes &c = GetParam();
    std::vector<uint8_t> input = encode_png(make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 14, 9, 8));
    // A PNG signature is 8 bytes long. For Kept::nothing the pointer still refers to real data and
    // only the length is 0.
    size_t keep = c.kept == Kept::nothing     ? 0
                  : c.kept == Kept::signature ? 8
                  : c.kept == Kept::half      ? input.size() / 2
                                              : input.size();
    lumnex_io::MagnifyChoices options;
    options.max_output_pixels = c.max_pixels;
    std::vector<uint8_t> output;
    lumnex_io::MagnifyResult result = lumnex_io::magnify_memory(input.data(), keep, options, output);
    // Exceeding the pixel limit counts as an input failure too, although the PNG itself is
    // complete.
    EXPECT_EQ(lumnex_io::FailureCode::input, result.code);
    EXPECT_EQ(c.message, result.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, PngMemoryBadInput, ::testing::ValuesIn(bad_bytes), CaseName());

} // namespace
} // namespace lumnex_test
