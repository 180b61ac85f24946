// A large image is encoded as bands compressed on several threads and joined into one zlib
// stream. The result must be a PNG that a strict libpng reader accepts whole (every chunk CRC,
// the zlib stream's Adler-32, nothing after IEND, not even a warning) and that decodes to
// exactly the library's magnification. The bands depend on the image alone, so the bytes are
// the same whatever the number of threads, one included.
#include "support/png_files.h"

#include "imageio/magnify_file.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <string>

namespace lumnex_test {
namespace {

// The pixels of a PNG that passes every check, or a failure of the current test.
Rgba strictly_decoded(const Bytes &bytes, int expected_colour_type)
{
    Decoded decoded = decode_png_bytes(bytes);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(expected_colour_type, decoded.colour_type);
    return decoded.image;
}

std::vector<uint8_t> magnified_png(const std::vector<uint8_t> &input, int threads,
                                   const lumnex_io::MagnifyChoices &options = {})
{
    lumnex_io::MagnifyRun run;
    run.threads = threads;
    std::vector<uint8_t> output;
    lumnex_io::MagnifyResult result = lumnex_io::magnify_memory(input.data(), input.size(), options, output, run);
    EXPECT_TRUE(result.ok()) << result.message;
    return output;
}

struct Shape {
    const char *name;
    int colour_type;
    uint32_t width;
    uint32_t height;
    friend void PrintTo(const Shape &c, std::ostream *out) { *out << c.name; }
};

// With bands of about 1 MiB of RGBA output: 19 bands, the last one shorter; 2 bands of many
// rows each; a band per source row, since one row of blocks is larger than a band.
const Shape shapes[] = {
    {"rgba_19_bands", PNG_COLOR_TYPE_RGB_ALPHA, 1000, 300},
    {"rgb_19_bands", PNG_COLOR_TYPE_RGB, 1000, 300},
    {"rgb_tall_2_bands", PNG_COLOR_TYPE_RGB, 8, 3000},
    {"rgba_row_per_band", PNG_COLOR_TYPE_RGB_ALPHA, 20000, 3},
};

class ParallelEncode : public ::testing::TestWithParam<Shape> {};

TEST_P(ParallelEncode, DecodesStrictlyToTheLibrarysPixels)
{
    const Shape &c = GetParam();
    PngRecipe recipe = make_recipe(c.colour_type, 8, false, false, c.width, c.height, 21);
    std::vector<uint8_t> input = encode_png(recipe);
    Rgba expected = magnify(expected_rgba(recipe), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE);
    EXPECT_TRUE(strictly_decoded(magnified_png(input, 4), c.colour_type) == expected);
}

TEST_P(ParallelEncode, GivesTheSameBytesWhateverTheThreadCount)
{
    const Shape &c = GetParam();
    std::vector<uint8_t> input = encode_png(make_recipe(c.colour_type, 8, false, false, c.width, c.height, 22));
    std::vector<uint8_t> one = magnified_png(input, 1);
    EXPECT_TRUE(one == magnified_png(input, 2));
    EXPECT_TRUE(one == magnified_png(input, 3));
    EXPECT_TRUE(one == magnified_png(input, 16));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParallelEncode, ::testing::ValuesIn(shapes), CaseName());

// The checks above would catch a wrong Adler-32 even where the chunk CRCs are right: here the
// CRCs are ignored and the last byte of the stream's checksum (before IDAT's CRC and IEND) is
// flipped.
TEST(ParallelEncodeChecks, AWrongAdlerIsCaught)
{
    std::vector<uint8_t> input = encode_png(make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 1000, 300, 25));
    std::vector<uint8_t> png = magnified_png(input, 4);
    const size_t iend_and_crc = 12 + 4;
    ASSERT_GT(png.size(), iend_and_crc);
    png[png.size() - iend_and_crc - 1] ^= 1;

    Decoded decoded = decode_png_bytes(png, false);
    EXPECT_FALSE(decoded.ok);
    EXPECT_TRUE(mentions(decoded.error, "incorrect data check")) << decoded.error;
}

TEST(ParallelEncodeOptions, GridAndWrapGiveTheSamePixelsAsOneThread)
{
    std::vector<uint8_t> input = encode_png(make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 600, 240, 23));
    lumnex_io::MagnifyChoices options;
    options.edge = LUMNEX_EDGE_WRAP;
    options.cell_width = 60;
    options.cell_height = 40;
    Rgba parallel = strictly_decoded(magnified_png(input, 5, options), PNG_COLOR_TYPE_RGB_ALPHA);
    Rgba single = strictly_decoded(magnified_png(input, 1, options), PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(2400u, parallel.width);
    EXPECT_TRUE(parallel == single);
}

TEST(ParallelEncodeProgram, WritesAPngThatDecodesStrictly)
{
    ScratchFolder dir;
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_PALETTE, 8, false, false, 700, 500, 24);
    write_png(dir / "sheet.png", recipe);
    RunResult run = run_lumnex({"-j", "6", dir / "sheet.png", dir / "sheet4.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;

    Rgba decoded = strictly_decoded(read_bytes(dir / "sheet4.png"), PNG_COLOR_TYPE_RGB);
    EXPECT_TRUE(decoded == magnify(expected_rgba(recipe), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE));
}

} // namespace
} // namespace lumnex_test
