// Factors other than 4 (options.scale). 2 and 3 are the slow model's area average of the 4x
// result; 16 is the 4x result magnified again (cells four times as large) and 8 the model's
// average of that by 2, in every mode, edge, layout and cell grid, at odd and prime sizes;
// rows and threads split any factor without changing a byte. Also the options sizes without a
// factor, and the size rules at each factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api_support.h"
#include "model.h"

namespace {

// Transparent pixels with colour under them (the colour must not bleed into an average), half
// and nearly transparent ones, and opaque colours that differ.
const std::vector<uint32_t> &alpha_palette()
{
    static const std::vector<uint32_t> palette = {0x00FF00FF, 0x00000000, 0x0000FF00, 0xFF202020, 0xFFE0E0E0,
                                                  0xFFC03010, 0xFF10A0F0, 0x80FFFF00, 0x80102040, 0x05FFFFFF};
    return palette;
}

struct Case {
    int width, height, cell_width, cell_height;
};

// Odd and prime sizes, one pixel, one row and one column, and sheets of cells.
const Case kCases[] = {{1, 1, 0, 0},  {7, 5, 0, 0},   {13, 11, 0, 0}, {1, 9, 0, 0},
                       {17, 1, 0, 0}, {15, 21, 5, 7}, {12, 10, 3, 5}};

lumnex_options options_for(const Case &c, int factor, int layout, int edge, int alpha)
{
    lumnex_options options = make_options(layout, edge, alpha);
    options.cell_width = c.cell_width;
    options.cell_height = c.cell_height;
    options.scale = factor;
    return options;
}

Image model_average(const Image &wide, int factor, int alpha)
{
    Image out = blank_image(wide.width / 4 * factor, wide.height / 4 * factor);
    out.pixels =
        lumnex_model::area_average(wide.pixels.data(), wide.width, wide.height, factor, alpha == LUMNEX_ALPHA_AWARE);
    return out;
}

// Every combination of the modes that a factor's output depends on.
template <class Check>
void for_every_mode(const Check &check)
{
    for (const Case &c : kCases)
        for (const int layout : {LUMNEX_LAYOUT_ARGB32, LUMNEX_LAYOUT_RGBA8})
            for (const int edge : {LUMNEX_EDGE_CLAMP, LUMNEX_EDGE_WRAP})
                for (const int alpha : {LUMNEX_ALPHA_PLAIN, LUMNEX_ALPHA_AWARE}) {
                    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " cells " +
                                 std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height) +
                                 (layout == LUMNEX_LAYOUT_RGBA8 ? " rgba8" : " argb32") +
                                 (edge == LUMNEX_EDGE_WRAP ? " wrap" : " clamp") +
                                 (alpha == LUMNEX_ALPHA_AWARE ? " aware" : " plain"));
                    const Image source = random_image(c.width, c.height, alpha_palette(),
                                                      uint32_t(c.width * 7 + c.height * 3 + c.cell_width));
                    check(c, source, layout, edge, alpha);
                }
}

TEST(Factors, TwoAndThreeAreTheModelsAreaAverageOfFour)
{
    for_every_mode([](const Case &c, const Image &source, int layout, int edge, int alpha) {
        const Image wide = magnify(source, options_for(c, 4, layout, edge, alpha));
        for (const int factor : {2, 3}) {
            SCOPED_TRACE("factor " + std::to_string(factor));
            EXPECT_EQ("", first_difference(magnify(source, options_for(c, factor, layout, edge, alpha)),
                                           model_average(wide, factor, alpha)));
        }
    });
}

TEST(Factors, SixteenIsTwoPassesAndEightTheirAverage)
{
    for_every_mode([](const Case &c, const Image &source, int layout, int edge, int alpha) {
        const Image wide = magnify(source, options_for(c, 4, layout, edge, alpha));
        const Case wide_cells{wide.width, wide.height, 4 * c.cell_width, 4 * c.cell_height};
        const Image twice = magnify(wide, options_for(wide_cells, 4, layout, edge, alpha));
        EXPECT_EQ("", first_difference(magnify(source, options_for(c, 16, layout, edge, alpha)), twice));
        EXPECT_EQ("", first_difference(magnify(source, options_for(c, 8, layout, edge, alpha)),
                                       model_average(twice, 2, alpha)));
    });
}

// Every factor of LUMNEX_FACTORS is what its entry says, built from the pieces the two tests
// above check: the 4x pass over the result it is made from (cells as much larger), or the
// model's area average of that result.
TEST(Factors, EachListedFactorIsMadeAsItsEntrySays)
{
    for_every_mode([](const Case &c, const Image &source, int layout, int edge, int alpha) {
        const std::function<Image(int)> made = [&](int factor) {
            if (factor == 1)
                return source;
            const ListedFactor &entry = *std::find_if(listed_factors().begin(), listed_factors().end(),
                                                      [&](const ListedFactor &f) { return f.factor == factor; });
            const Image before = made(entry.from);
            if (entry.averaged)
                return model_average(before, 4 * factor / entry.from, alpha);
            const Case cells{before.width, before.height, entry.from * c.cell_width, entry.from * c.cell_height};
            return magnify(before, options_for(cells, 4, layout, edge, alpha));
        };
        for (const ListedFactor &entry : listed_factors()) {
            SCOPED_TRACE("factor " + std::to_string(entry.factor));
            EXPECT_EQ("", first_difference(magnify(source, options_for(c, entry.factor, layout, edge, alpha)),
                                           made(entry.factor)));
        }
    });
}

// What area averaging promises whatever the 4x blocks hold: one colour stays that colour, and
// where every alpha is the same non-zero value the aware mode is the plain one.
TEST(Factors, AveragingKeepsFlatColoursAndEqualAlphas)
{
    const Image flat = blank_image(5, 3, 0x80C03010);
    const Image source = random_image(9, 7, mixed_palette(), 5);
    Image half = source;
    for (uint32_t &pixel : half.pixels)
        pixel = with_alpha(pixel, 0x90);
    for (const int factor : averaged_factors()) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        const Case c{0, 0, 0, 0};
        EXPECT_EQ(magnify(flat, options_for(c, factor, LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE)),
                  blank_image(5 * factor, 3 * factor, 0x80C03010));
        EXPECT_EQ(
            "", first_difference(
                    magnify(half, options_for(c, factor, LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_AWARE)),
                    magnify(half, options_for(c, factor, LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_PLAIN))));
    }
}

// Bands of rows magnified one by one into their place join up to the whole image, at every
// factor, across cell borders and with bands of one row.
TEST(Factors, RowBandsJoinUp)
{
    for (const Case &c : {Case{11, 23, 0, 0}, Case{12, 21, 4, 7}}) {
        const Image source = random_image(c.width, c.height, alpha_palette(), uint32_t(17 + c.cell_width));
        for (const int factor : other_factors()) {
            for (const int band : {1, 4, 9}) {
                SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " cells " +
                             std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height) + ", factor " +
                             std::to_string(factor) + ", bands of " + std::to_string(band));
                lumnex_options options =
                    options_for(c, factor, LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_AWARE);
                const Image whole = magnify(source, options);
                Image joined = blank_image(whole.width, whole.height);
                for (int first = 0; first < source.height; first += band) {
                    options.first_row = first;
                    options.last_row = first + band;
                    const Image part = magnify(source, options);
                    for (int y = 0; y < part.height; ++y)
                        for (int x = 0; x < part.width; ++x)
                            joined.at(x, factor * first + y) = part.at(x, y);
                }
                EXPECT_EQ("", first_difference(joined, whole));
            }
        }
    }
}

#ifndef LUMNEX_TESTS_WITHOUT_THREADS
// Large enough for the library to start several threads at each factor.
TEST(ThreadsFactors, OutputIsTheSameOnAnyNumberOfThreads)
{
    struct Sized {
        int factor, width, height;
    };
    for (const Sized s : {Sized{2, 520, 300}, Sized{3, 520, 300}, Sized{8, 160, 120}, Sized{16, 160, 120}}) {
        SCOPED_TRACE("factor " + std::to_string(s.factor));
        const Image source = random_image(s.width, s.height, alpha_palette(), uint32_t(s.factor));
        const Case c{s.width, s.height, 0, 0};
        lumnex_options options = options_for(c, s.factor, LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE);
        options.threads = 4;
        ASSERT_GT(lumnex_thread_count(s.width, s.height, &options), 1);
        const Image threaded = magnify(source, options);
        options.threads = 1;
        EXPECT_EQ("", first_difference(threaded, magnify(source, options)));
    }
}
#endif

TEST(Factors, OptionsWithoutAFactorAndUnknownFactors)
{
    const Image source = random_image(5, 4, mixed_palette(), 3);
    const Image four = magnify(source, make_options());
    lumnex_options options = make_options();
    options.scale = 16; // beyond the older size: never read
    for (const uint32_t size : {uint32_t(LUMNEX_OPTIONS_SIZE_CELLS), uint32_t(LUMNEX_OPTIONS_SIZE_1_0)}) {
        options.size = size;
        EXPECT_EQ(magnify(source, options), four) << "size " << size;
        EXPECT_EQ(lumnex_dst_size(5, 4, 20 * 4, &options), size_t(15 * 80 + 80)) << "size " << size;
    }
    lumnex_options older;
    older.scale = 99;
    lumnex_options_init_size(&older, LUMNEX_OPTIONS_SIZE_CELLS);
    EXPECT_EQ(older.scale, 99) << "init of the older size writes only what it covers";
    options = make_options();
    options.scale = 0;
    EXPECT_EQ(magnify(source, options), four);
    std::vector<uint32_t> dst(64 * 64, 0xDEADBEEF);
    for (const int factor : {-4, 1, 5, 6, 32}) {
        options.scale = factor;
        EXPECT_EQ(lumnex_check(5, 4, &options), LUMNEX_ERR_OPTION) << factor;
        EXPECT_EQ(lumnex_magnify(source.pixels.data(), 20, dst.data(), 64 * 4, dst.size() * 4, 5, 4, &options),
                  LUMNEX_ERR_OPTION)
            << factor;
    }
    EXPECT_EQ(dst, std::vector<uint32_t>(64 * 64, 0xDEADBEEF));
}

TEST(Factors, SizesFollowTheFactor)
{
    const Image source = random_image(5, 4, mixed_palette(), 3);
    std::vector<uint32_t> dst(80 * 64);
    for (const int factor : other_factors()) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        lumnex_options options = make_options();
        options.scale = factor;
        const int64_t row = 4 * 5 * factor;
        EXPECT_EQ(lumnex_dst_size(5, 4, row + 8, &options), size_t((4 * factor - 1) * (row + 8) + row));
        options.first_row = 1;
        options.last_row = 3;
        EXPECT_EQ(lumnex_dst_size(5, 4, row, &options), size_t(2 * factor * row));
        EXPECT_EQ(lumnex_magnify(source.pixels.data(), 20, dst.data(), row - 1, dst.size() * 4, 5, 4, &options),
                  LUMNEX_ERR_STRIDE);
        EXPECT_EQ(
            lumnex_magnify(source.pixels.data(), 20, dst.data(), row, size_t(2 * factor * row) - 1, 5, 4, &options),
            LUMNEX_ERR_DST_SIZE);
        EXPECT_EQ(lumnex_magnify(source.pixels.data(), 20, dst.data(), row, size_t(2 * factor * row), 5, 4, &options),
                  LUMNEX_OK);
        // Factor 8 passes through 16x, so its limit is 16x's.
        EXPECT_EQ(lumnex_check(INT32_MAX / (factor == 8 ? 16 : factor) + 1, 1, &options), LUMNEX_ERR_OVERFLOW);
        EXPECT_EQ(lumnex_check(1, INT32_MAX / (factor == 8 ? 16 : factor) + 1, &options), LUMNEX_ERR_OVERFLOW);
    }
}

} // namespace
