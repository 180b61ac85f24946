// A still PNG that is not interlaced has its first bands magnified and compressed on the workers
// while its later rows are still being decoded, and written once the output has begun with the
// metadata that follows the image data. The output must be the bytes of the image decoded whole
// first: those of one thread, where nothing overlaps, and those of the same pixels interlaced,
// which is decoded whole before its bands, on many threads. A file that fails midway fails as
// before, in the same words, and leaves no output, an older one untouched.
#include "support/png_files.h"
#include "support/program.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumnex_test {
namespace {

struct OverlapCase {
    const char *name;
    int colour_type;
    int bit_depth;
    uint32_t width, height;
    std::vector<std::string> options;
    friend void PrintTo(const OverlapCase &c, std::ostream *out) { *out << c.name; }
};

// Odd and prime sizes of several bands each, the factors that read one neighbour (4x, 2x) and
// two (8x), and the wrapped edge, whose first band reads the last row.
const OverlapCase overlap_cases[] = {
    {"rgb_601x397", PNG_COLOR_TYPE_RGB, 8, 601, 397, {}},
    {"palette_211x257_at_8x", PNG_COLOR_TYPE_PALETTE, 8, 211, 257, {"--scale", "8"}},
    {"grey16_509x503_at_2x_fast", PNG_COLOR_TYPE_GRAY, 16, 509, 503, {"--scale", "2", "--compression", "fast"}},
    {"rgba_331x293_wrapped", PNG_COLOR_TYPE_RGB_ALPHA, 8, 331, 293, {"--edge", "wrap"}},
};

class DecodeOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(DecodeOverlap, GivesTheBytesOfTheImageDecodedWhole)
{
    const OverlapCase &c = GetParam();
    ScratchFolder dir;
    PngRecipe recipe = make_recipe(c.colour_type, c.bit_depth, false, false, c.width, c.height, 31);
    recipe.texts_before = {{PNG_TEXT_COMPRESSION_NONE, "Title", "Tiles", "", ""}};
    recipe.texts_after = {{PNG_TEXT_COMPRESSION_NONE, "Comment", "after the image data", "", ""},
                          {PNG_ITXT_COMPRESSION_NONE, "Author", "Someone", "en", ""}};
    write_png(dir / "rows.png", recipe);
    recipe.interlaced = true;
    write_png(dir / "interlaced.png", recipe);

    const auto output = [&](const std::string &threads, const std::string &input) {
        const std::string out = dir / ("out_" + threads + "_" + input);
        std::vector<std::string> args = {"-j", threads};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir / input, out});
        RunResult run = run_lumnex(args);
        EXPECT_EQ(0, run.exit_code) << run.errors;
        return read_bytes(out);
    };
    const Bytes whole = output("8", "interlaced.png");
    EXPECT_TRUE(output("1", "rows.png") == whole);
    EXPECT_TRUE(output("3", "rows.png") == whole);
    EXPECT_TRUE(output("8", "rows.png") == whole);
    // The texts from after the image data are in the output's header.
    Decoded decoded = decode_png(dir / "out_8_rows.png");
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(3u, decoded.texts.size());
}

INSTANTIATE_TEST_SUITE_P(Stills, DecodeOverlap, ::testing::ValuesIn(overlap_cases), CaseName());

// The chunks of a PNG's bytes, its image data cut into chunks of at most piece bytes.
Png with_image_data_in_pieces(const Bytes &bytes, size_t piece)
{
    std::vector<Chunk> chunks;
    Bytes data;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const size_t length = size_t{bytes[at]} << 24 | size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 |
                              bytes[at + 3];
        Chunk chunk{std::string(bytes.begin() + at + 4, bytes.begin() + at + 8),
                    Bytes(bytes.begin() + at + 8, bytes.begin() + at + 8 + length)};
        at += 12 + length;
        if (chunk.type == "IDAT")
            data.insert(data.end(), chunk.data.begin(), chunk.data.end());
        chunks.push_back(std::move(chunk));
    }
    Png png;
    bool placed = false;
    for (Chunk &chunk : chunks) {
        if (chunk.type != "IDAT") {
            png.chunks.push_back(std::move(chunk));
        } else if (!placed) {
            for (size_t start = 0; start < data.size(); start += piece)
                png.chunks.push_back(
                    {"IDAT", Bytes(data.begin() + start, data.begin() + std::min(data.size(), start + piece))});
            placed = true;
        }
    }
    return png;
}

struct FaultCase {
    const char *name;
    Bytes (*make)();
    const char *message;
    friend void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.name; }
};

// Noise, so that the image data is long: 400x300 RGB is 8 bands at 4x, its data in 2 KiB chunks.
Png noise_in_pieces() { return with_image_data_in_pieces(noise_rgb_png(400, 300, 7).bytes(), 2048); }

// 400x300 indices into a palette of 5 colours, one of them, at pixel bad, past it.
Png palette_noise(size_t bad)
{
    Bytes indices(size_t{400} * 300);
    uint32_t state = 5;
    for (uint8_t &index : indices) {
        state = state * 1103515245 + 12345;
        index = static_cast<uint8_t>(state >> 16) % 5;
    }
    indices[bad] = 5;
    return make_png(400, 300, PNG_COLOR_TYPE_PALETTE, indices, Bytes(15, 0x80));
}

const FaultCase fault_cases[] = {
    {"data_ending_mid_image",
     [] {
         const Bytes bytes = noise_in_pieces().bytes();
         return Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2);
     },
     "truncated PNG file (the data ends early)"},
    {"bad_crc_in_a_later_image_data_chunk",
     [] {
         Png png = noise_in_pieces();
         const int first = png.find("IDAT");
         const size_t chunks = png.chunks.size() - 2; // IHDR and IEND beside them
         png.chunks[static_cast<size_t>(first) + chunks * 3 / 4].bad_crc = true;
         return png.bytes();
     },
     "corrupt PNG file (IDAT: CRC error)"},
    {"palette_index_outside_the_palette_in_the_last_row", [] { return palette_noise(120000 - 3).bytes(); },
     "corrupt PNG file (palette index 5 outside the palette of 5 colours)"},
    // Told once every row is read, as before: the data ending early is what the file shows.
    {"palette_index_outside_the_palette_then_data_ending_early",
     [] {
         const Bytes bytes = palette_noise(3).bytes();
         return Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2);
     },
     "truncated PNG file (the data ends early)"},
};

class DecodeOverlapFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DecodeOverlapFault, FailsInTheSameWordsAndLeavesTheOutputAlone)
{
    ScratchFolder dir;
    write_file(dir / "in.png", GetParam().make());
    write_file(dir / "old.png", "an earlier output");
    for (const char *threads : {"1", "8"}) {
        RunResult replacing = run_lumnex({"-j", threads, "--overwrite", dir / "in.png", dir / "old.png"});
        EXPECT_EQ(1, replacing.exit_code);
        EXPECT_EQ("lumnex: " + (dir / "in.png") + ": " + GetParam().message + "\n", replacing.errors);
        EXPECT_EQ("an earlier output", read_file(dir / "old.png"));
        RunResult run = run_lumnex({"-j", threads, dir / "in.png", dir / "new.png"});
        EXPECT_EQ(1, run.exit_code);
        EXPECT_EQ(replacing.errors, run.errors);
    }
    EXPECT_EQ((std::vector<std::string>{"in.png", "old.png"}), list_folder(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Faults, DecodeOverlapFault, ::testing::ValuesIn(fault_cases), CaseName());

} // namespace
} // namespace lumnex_test
