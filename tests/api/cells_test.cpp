// Cells of a sheet (cell_width, cell_height): each cell magnified as an image of its own. The
// slow model magnifies every cell apart and the pieces are laid side by side; the library must
// give the same words in one call, whatever the rows, threads, layout and modes. Also the options
// struct of 1.0, which has no cells, and the refusal of cells that do not tile the image.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <lumnex/hq4x.h>

#include "api_support.h"
#include "model.h"

namespace {

void paste(Image &into, const Image &piece, int x, int y)
{
    for (int row = 0; row < piece.height; ++row)
        for (int column = 0; column < piece.width; ++column)
            into.at(x + column, y + row) = piece.at(column, row);
}

// Each cell cut out and magnified on its own by `one`, the results laid out as the cells were.
template <class Magnify>
Image cell_by_cell(const Image &source, int cell_width, int cell_height, const Magnify &one)
{
    Image out = blank_image(4 * source.width, 4 * source.height);
    for (int y = 0; y < source.height; y += cell_height)
        for (int x = 0; x < source.width; x += cell_width)
            paste(out, one(crop(source, x, y, cell_width, cell_height)), 4 * x, 4 * y);
    return out;
}

Image by_model(const Image &source, int cell_width, int cell_height, lumnex_model::Edge edge)
{
    return cell_by_cell(source, cell_width, cell_height, [edge](const Image &cell) {
        Image out = blank_image(4 * cell.width, 4 * cell.height);
        out.pixels = lumnex_model::magnify(cell.pixels.data(), cell.width, cell.height, edge);
        return out;
    });
}

lumnex_options with_cells(lumnex_options options, int cell_width, int cell_height)
{
    options.cell_width = cell_width;
    options.cell_height = cell_height;
    return options;
}

struct Sheet {
    int width, height, cell_width, cell_height;
};

// Odd and prime sizes; cells of one pixel, one row, one column, and the whole image.
const Sheet kSheets[] = {{15, 21, 5, 7}, {13, 11, 13, 1},  {7, 9, 1, 9}, {6, 4, 1, 1},
                         {11, 7, 11, 7}, {34, 26, 17, 13}, {9, 10, 3, 5}};

std::string name(const Sheet &s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " in " + std::to_string(s.cell_width) + "x" +
           std::to_string(s.cell_height);
}

TEST(Cells, EachCellIsTheModelsMagnificationOfThatCell)
{
    init_rgb_to_yuv(); // the model compares through RGBtoYUV
    for (const Sheet &s : kSheets) {
        const Image source = random_image(s.width, s.height, mixed_palette(), uint32_t(s.width * 31 + s.cell_width));
        for (const int edge : {LUMNEX_EDGE_CLAMP, LUMNEX_EDGE_WRAP}) {
            SCOPED_TRACE(name(s) + (edge == LUMNEX_EDGE_WRAP ? ", wrap" : ", clamp"));
            const auto model_edge = edge == LUMNEX_EDGE_WRAP ? lumnex_model::Edge::wrap : lumnex_model::Edge::clamp;
            const lumnex_options options =
                with_cells(make_options(LUMNEX_LAYOUT_ARGB32, edge), s.cell_width, s.cell_height);
            EXPECT_EQ("", first_difference(magnify(source, options),
                                           by_model(source, s.cell_width, s.cell_height, model_edge)));
        }
    }
}

// Alpha-aware and RGBA8 cells against cells cut out and magnified by separate calls; and the
// same words from row bands that start and end inside cells, on several threads.
TEST(Cells, MatchSeparateCallsInEveryModeRowRangeAndThreadCount)
{
    for (const Sheet &s : kSheets) {
        Image source = random_image(s.width, s.height, mixed_palette(), uint32_t(s.height * 17 + s.cell_height));
        for (std::size_t i = 0; i < source.pixels.size(); i += 3)
            source.pixels[i] = with_alpha(source.pixels[i], uint32_t(i * 37 % 256)); // some transparent
        for (const int layout : {LUMNEX_LAYOUT_ARGB32, LUMNEX_LAYOUT_RGBA8})
            for (const int alpha : {LUMNEX_ALPHA_PLAIN, LUMNEX_ALPHA_AWARE})
                for (const int edge : {LUMNEX_EDGE_CLAMP, LUMNEX_EDGE_WRAP}) {
                    SCOPED_TRACE(name(s) + ", layout " + std::to_string(layout) + ", alpha " + std::to_string(alpha) +
                                 ", edge " + std::to_string(edge));
                    const lumnex_options plain = make_options(layout, edge, alpha);
                    const Image expected = cell_by_cell(source, s.cell_width, s.cell_height,
                                                        [&](const Image &cell) { return magnify(cell, plain); });
                    const lumnex_options sheet = with_cells(plain, s.cell_width, s.cell_height);
                    EXPECT_EQ("", first_difference(magnify(source, sheet), expected));

                    // Bands of 1, 2 and 4 rows on up to 3 threads, stacked.
                    for (const int rows : {1, 2, 4}) {
                        Image stacked = blank_image(4 * s.width, 4 * s.height);
                        for (int first = 0; first < s.height; first += rows) {
                            lumnex_options band = sheet;
                            band.first_row = first;
                            band.last_row = first + rows;
                            band.threads = 3;
                            paste(stacked, magnify(source, band), 0, 4 * first);
                        }
                        EXPECT_EQ("", first_difference(stacked, expected)) << "bands of " << rows << " rows";
                    }
                }
    }
}

// Enough rows for several threads: chunks of rows cross from one row of cells into the next.
// (The suite's name puts it under the ThreadSanitizer stage.)
TEST(ThreadsCells, GiveTheWordsOfOneThread)
{
    const Image source = random_image(512, 300, mixed_palette(), 8);
    const lumnex_options one = with_cells(make_options(LUMNEX_LAYOUT_RGBA8), 64, 15);
    lumnex_options many = one;
    many.threads = 6;
    EXPECT_EQ("", first_difference(magnify(source, many), magnify(source, one)));
}

TEST(Cells, ZeroMeansTheWholeWidthOrHeight)
{
    const Image source = random_image(12, 10, mixed_palette(), 4);
    const lumnex_options plain = make_options();
    EXPECT_EQ("",
              first_difference(magnify(source, with_cells(plain, 0, 5)), magnify(source, with_cells(plain, 12, 5))));
    EXPECT_EQ("",
              first_difference(magnify(source, with_cells(plain, 4, 0)), magnify(source, with_cells(plain, 4, 10))));
    EXPECT_EQ("", first_difference(magnify(source, with_cells(plain, 0, 0)), magnify(source, plain)));
}

TEST(Cells, ThatDoNotTileTheImageAreRefusedAndTouchNothing)
{
    const int width = 12, height = 10;
    const Image source = random_image(width, height, mixed_palette(), 6);
    const struct {
        int cell_width, cell_height;
    } refused[] = {{5, 5}, {4, 3}, {24, 10}, {12, 20}, {-1, 5}, {4, -5}, {-12, -10}, {INT32_MIN, 0}, {7, 0}, {0, 3}};
    for (const auto &cells : refused) {
        SCOPED_TRACE(std::to_string(cells.cell_width) + "x" + std::to_string(cells.cell_height));
        const lumnex_options options = with_cells(make_options(), cells.cell_width, cells.cell_height);
        std::vector<uint32_t> dst(16 * width * height, 0xA5A5A5A5u);
        EXPECT_EQ(LUMNEX_ERR_CELLS, lumnex_magnify(source.pixels.data(), 4 * width, dst.data(), 16 * width,
                                                   4 * dst.size(), width, height, &options));
        EXPECT_EQ(std::vector<uint32_t>(dst.size(), 0xA5A5A5A5u), dst);
        EXPECT_EQ(0u, lumnex_dst_size(width, height, 16 * width, &options));
        EXPECT_EQ(LUMNEX_ERR_CELLS, lumnex_check(width, height, &options));
    }
    // What a front end asks before it decodes: the same verdicts as the call's.
    const lumnex_options fits = with_cells(make_options(), 4, 5);
    EXPECT_EQ(LUMNEX_OK, lumnex_check(width, height, &fits));
    EXPECT_EQ(LUMNEX_OK, lumnex_check(width, height, nullptr));
    EXPECT_EQ(LUMNEX_ERR_SIZE, lumnex_check(0, height, &fits));
    EXPECT_EQ(LUMNEX_ERR_OVERFLOW, lumnex_check(INT32_MAX / 4 + 1, 1, nullptr));
    EXPECT_STREQ("cells do not tile the image", lumnex_strerror(LUMNEX_ERR_CELLS));
}

// A program built against 1.0 passes a struct that ends after threads, with whatever follows it
// in its memory: those bytes are not the cells and must not be read.
TEST(Cells, TheOptionsOfVersion1_0AreReadWithoutCells)
{
    const Image source = random_image(9, 6, mixed_palette(), 2);
    struct {
        lumnex_options options;
        int32_t after[4];
    } old_caller;
    std::memset(&old_caller, 0xFF, sizeof old_caller); // cells of -1 x -1 if they were read
    lumnex_options_init(&old_caller.options);
    old_caller.options.size = LUMNEX_OPTIONS_SIZE_1_0;
    old_caller.options.edge = LUMNEX_EDGE_WRAP;
    old_caller.options.cell_width = -1;
    old_caller.options.cell_height = -1;
    EXPECT_EQ(offsetof(lumnex_options, cell_width), std::size_t{LUMNEX_OPTIONS_SIZE_1_0});

    // The function a 1.0 program calls writes 1.0's struct and not a byte past it.
    struct {
        unsigned char options[LUMNEX_OPTIONS_SIZE_1_0];
        unsigned char after[16];
    } from_1_0;
    std::memset(&from_1_0, 0x5A, sizeof from_1_0);
    (lumnex_options_init)(reinterpret_cast<lumnex_options *>(from_1_0.options));
    uint32_t written_size;
    std::memcpy(&written_size, from_1_0.options, sizeof written_size);
    EXPECT_EQ(uint32_t{LUMNEX_OPTIONS_SIZE_1_0}, written_size);
    EXPECT_EQ(std::vector<unsigned char>(16, 0x5A), std::vector<unsigned char>(from_1_0.after, from_1_0.after + 16));
    EXPECT_EQ("", first_difference(magnify(source, old_caller.options),
                                   magnify(source, make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP))));

    // Sizes that are neither 1.0's nor this version's are refused: a newer struct, or a struct
    // between the two.
    for (const uint32_t size : {uint32_t(sizeof(lumnex_options) + 4), uint32_t(LUMNEX_OPTIONS_SIZE_1_0 + 4),
                                uint32_t(LUMNEX_OPTIONS_SIZE_1_0 - 4)}) {
        lumnex_options options = make_options();
        options.size = size;
        std::vector<uint32_t> dst(16 * source.pixels.size());
        EXPECT_EQ(LUMNEX_ERR_OPTION,
                  lumnex_magnify(source.pixels.data(), 4 * 9, dst.data(), 16 * 9, 4 * dst.size(), 9, 6, &options))
            << size;
    }
}

TEST(Cells, ThreadCountIsTheLibrarysRule)
{
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    GTEST_SKIP() << "a WebAssembly build without pthreads runs every call on one thread";
#endif
    lumnex_options options = make_options();
    options.threads = 8;
    EXPECT_EQ(1, lumnex_thread_count(255, 256, &options)); // under 65536 pixels
    EXPECT_EQ(2, lumnex_thread_count(256, 512, &options));
    EXPECT_EQ(8, lumnex_thread_count(4096, 4096, &options));
    options.first_row = 0;
    options.last_row = 256;
    EXPECT_EQ(1, lumnex_thread_count(256, 4096, &options)); // the selected rows count
    EXPECT_EQ(1, lumnex_thread_count(4096, 4096, nullptr));
    EXPECT_EQ(1, lumnex_thread_count(0, 4096, &options)); // refused
    options.threads = 0;
    options.last_row = INT32_MAX;
    EXPECT_LE(1, lumnex_thread_count(4096, 4096, &options));
}

} // namespace
