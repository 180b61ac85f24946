// Every --compression level writes a PNG that a strict libpng reader accepts whole and that
// decodes to exactly the library's magnification; only the bytes and, at best, the colour type
// differ. best picks the smallest type that holds the pixels: each input here leads to one of
// them, and its image makes several bands, so the joins of the libdeflate segments are read.
#include "support/png_files.h"
#include "support/program.h"

#include "imageio/magnify_file.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <string>

namespace lumnex_test {
namespace {

using lumnex_io::Compression;

struct Input {
    const char *name;
    int colour_type; // of the input
    bool noise;      // every sample random: far more than 256 colours
    bool opaque;     // the alpha channel, if any, all 255
    bool icc;        // an ICC profile for RGB, which rules out a grey output
    int plain_type;  // what fast and default write
    int best_type;   // what best writes
    int best_depth = 8; // its bits a sample
    // Painted instead in 8x8 blocks of this many inks (1 or 2; 0: the recipe's own pixels), so
    // that the output has a handful of colours, as sprites with few inks have.
    int block_inks = 0;
    friend void PrintTo(const Input &c, std::ostream *out) { *out << c.name; }
};

const Input inputs[] = {
    {"rgb_noise", PNG_COLOR_TYPE_RGB, true, false, false, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB},
    {"rgba_noise", PNG_COLOR_TYPE_RGB_ALPHA, true, false, false, PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_RGB_ALPHA},
    {"rgba_opaque_noise", PNG_COLOR_TYPE_RGB_ALPHA, true, true, false, PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_RGB},
    {"palette_few_inks", PNG_COLOR_TYPE_PALETTE, false, false, false, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE},
    {"rgba_few_inks", PNG_COLOR_TYPE_RGB_ALPHA, false, false, false, PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_PALETTE},
    {"grey_noise", PNG_COLOR_TYPE_GRAY, true, false, false, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_GRAY},
    {"grey_alpha_noise", PNG_COLOR_TYPE_GRAY_ALPHA, true, false, false, PNG_COLOR_TYPE_RGB_ALPHA,
     PNG_COLOR_TYPE_GRAY_ALPHA},
    // At most 256 greys: a palette, since grey is not allowed.
    {"grey_noise_rgb_profile", PNG_COLOR_TYPE_RGB, true, false, true, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE},
    // Few colours: fewer bits. One ink is a 1-bit palette, white a 1-bit grey (as few bits, and
    // no PLTE), two inks and their blends a 4-bit palette.
    {"one_ink", PNG_COLOR_TYPE_RGB, false, false, false, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE, 1, 1},
    {"white", PNG_COLOR_TYPE_GRAY, false, false, false, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_GRAY, 1, 1},
    {"two_inks", PNG_COLOR_TYPE_RGB, false, false, false, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE, 4, 2},
};

PngRecipe recipe_for(const Input &input)
{
    // 300 columns: bands of 54 source rows, or 218 at best, so 440 rows make three bands at best.
    PngRecipe recipe = make_recipe(input.colour_type, 8, false, false, 300, 440, 31);
    const int channels = channels_of(input.colour_type);
    uint32_t state = 12345;
    for (size_t i = 0; i < recipe.samples.size(); ++i) {
        const bool alpha = (channels == 2 || channels == 4) && i % channels == size_t(channels - 1);
        state = state * 1103515245u + 12345u;
        if (input.noise && !alpha)
            recipe.samples[i] = static_cast<uint16_t>(state >> 24);
        if (alpha && input.opaque)
            recipe.samples[i] = 255;
    }
    if (input.block_inks != 0) {
        const uint16_t inks[2][3] = {{40, 120, 200}, {200, 60, 20}};
        for (uint32_t y = 0; y < recipe.height; ++y)
            for (uint32_t x = 0; x < recipe.width; ++x)
                for (int c = 0; c < channels; ++c)
                    recipe.samples[(size_t{y} * recipe.width + x) * channels + c] =
                        channels == 1 ? 255 : inks[(x / 8 + y / 8) % input.block_inks][c];
    }
    if (input.icc) {
        // Grey pixels in an RGB file: the profile keeps them RGB.
        for (size_t i = 0; i < recipe.samples.size(); i += 3)
            recipe.samples[i + 1] = recipe.samples[i + 2] = recipe.samples[i];
        recipe.icc_profile = tiny_rgb_icc_profile();
    }
    return recipe;
}

class CompressionLevels : public ::testing::TestWithParam<Input> {};

TEST_P(CompressionLevels, EveryLevelDecodesToTheLibrarysPixels)
{
    const Input &input = GetParam();
    const PngRecipe recipe = recipe_for(input);
    const Bytes file = encode_png(recipe);
    const Rgba expected = magnify(expected_rgba(recipe));
    for (Compression level : {Compression::fast, Compression::standard, Compression::best}) {
        SCOPED_TRACE(static_cast<int>(level));
        lumnex_io::MagnifyChoices choices;
        choices.compression = level;
        lumnex_io::MagnifyRun run;
        run.threads = 3;
        Bytes output;
        ASSERT_TRUE(lumnex_io::magnify_memory(file.data(), file.size(), choices, output, run).ok());
        const Decoded decoded = decode_png_bytes(output);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(level == Compression::best ? input.best_type : input.plain_type, decoded.colour_type);
        EXPECT_EQ(level == Compression::best ? input.best_depth : 8, decoded.bit_depth);
        EXPECT_TRUE(decoded.image == expected);
        EXPECT_EQ(input.icc, !decoded.icc_profile.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, CompressionLevels, ::testing::ValuesIn(inputs), CaseName());

TEST(CompressionLevels, BestIsSmallestAndFastIsLargest)
{
    const Bytes file = encode_png(make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 300, 130, 32));
    size_t sizes[3] = {};
    for (Compression level : {Compression::fast, Compression::standard, Compression::best}) {
        lumnex_io::MagnifyChoices choices;
        choices.compression = level;
        Bytes output;
        ASSERT_TRUE(lumnex_io::magnify_memory(file.data(), file.size(), choices, output).ok());
        sizes[static_cast<int>(level)] = output.size();
    }
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
}

} // namespace
} // namespace lumnex_test
