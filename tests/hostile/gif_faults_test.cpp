// GIFs that are complete but wrong are refused with their real fault named, in one line; only a
// file that really ends early is called truncated. Each file is made by hand, byte for byte: a
// 4x2 screen with a two-colour table, a good frame, the frame of the case, then fifty good
// frames, so that the data after a bad frame is plenty to read on into.
#include "support/animations.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace lumnex_test {
namespace {

constexpr uint16_t width = 4, height = 2;

// LZW codes (value, bit width) packed least significant bit first, cut into data blocks of at
// most 255 bytes and ended by the empty block.
Bytes data_blocks(const std::vector<std::pair<unsigned, unsigned>> &codes)
{
    Bytes packed;
    uint32_t bits = 0;
    unsigned count = 0;
    for (const auto &[code, code_width] : codes) {
        bits |= code << count;
        count += code_width;
        for (; count >= 8; count -= 8, bits >>= 8)
            packed.push_back(static_cast<uint8_t>(bits));
    }
    if (count > 0)
        packed.push_back(static_cast<uint8_t>(bits));
    Bytes blocks;
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t size = std::min<size_t>(255, packed.size() - at);
        blocks.push_back(static_cast<uint8_t>(size));
        blocks.insert(blocks.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                      packed.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    blocks.push_back(0);
    return blocks;
}

// Minimum code size 2: clear is 4, end 5, codes of 3 bits while the table holds fewer than 8.
constexpr unsigned clear = 4, end = 5;

// The pixels as literals, a clear code before every two so that codes stay 3 bits wide.
std::vector<std::pair<unsigned, unsigned>> literal_codes(const std::vector<unsigned> &pixels, bool with_end = true)
{
    std::vector<std::pair<unsigned, unsigned>> codes;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i % 2 == 0)
            codes.push_back({clear, 3});
        codes.push_back({pixels[i], 3});
    }
    if (with_end)
        codes.push_back({end, 3});
    return codes;
}

const std::vector<unsigned> eight_pixels = {0, 1, 1, 0, 1, 0, 0, 1};

Bytes image(uint8_t code_size, const Bytes &blocks)
{
    Bytes out(11 + blocks.size());
    const uint8_t descriptor[11] = {',', 0, 0, 0, 0, width, 0, height, 0, 0, code_size};
    std::copy(descriptor, descriptor + 11, out.begin());
    std::copy(blocks.begin(), blocks.end(), out.begin() + 11);
    return out;
}

Bytes good_image() { return image(2, data_blocks(literal_codes(eight_pixels))); }

Bytes gif_around(const Bytes &second_image)
{
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', width, 0, height, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    const Bytes good = good_image();
    gif.insert(gif.end(), good.begin(), good.end());
    gif.insert(gif.end(), second_image.begin(), second_image.end());
    for (int i = 0; i < 50; ++i)
        gif.insert(gif.end(), good.begin(), good.end());
    gif.push_back(';');
    return gif;
}

struct GifCase {
    const char *name;
    Bytes (*make)();
    const char *reason; // the whole reason after "lumnex: IN: "; empty for a file to accept
    friend void PrintTo(const GifCase &c, std::ostream *out) { *out << c.name; }
};

template <uint8_t code_size>
Bytes with_code_size()
{
    return gif_around(image(code_size, data_blocks({})));
}

const GifCase gif_cases[] = {
    {"code_size_0", with_code_size<0>, "corrupt GIF file (LZW minimum code size 0 in frame 2, not 2 to 8)"},
    {"code_size_1", with_code_size<1>, "corrupt GIF file (LZW minimum code size 1 in frame 2, not 2 to 8)"},
    {"code_size_9", with_code_size<9>, "corrupt GIF file (LZW minimum code size 9 in frame 2, not 2 to 8)"},
    {"code_size_11", with_code_size<11>, "corrupt GIF file (LZW minimum code size 11 in frame 2, not 2 to 8)"},
    {"code_size_12", with_code_size<12>, "corrupt GIF file (LZW minimum code size 12 in frame 2, not 2 to 8)"},
    {"code_size_255", with_code_size<255>, "corrupt GIF file (LZW minimum code size 255 in frame 2, not 2 to 8)"},
    {"end_code_first",
     [] {
         return gif_around(image(2, data_blocks({{clear, 3}, {end, 3}})));
     },
     "corrupt GIF file (the LZW end code comes before the last pixel of frame 2)"},
    {"end_code_after_five_pixels",
     [] {
         return gif_around(image(2, data_blocks(literal_codes({0, 1, 1, 0, 1}))));
     },
     "corrupt GIF file (the LZW end code comes before the last pixel of frame 2)"},
    {"data_ends_after_five_pixels",
     [] {
         return gif_around(image(2, data_blocks(literal_codes({0, 1, 1, 0, 1}, false))));
     },
     "corrupt GIF file (the image data of frame 2 ends before its last pixel)"},
    // After clear and one literal the table's next code is 6; 7 is not there yet.
    {"code_past_the_table",
     [] {
         return gif_around(image(2, data_blocks({{clear, 3}, {0, 3}, {7, 3}, {end, 3}})));
     },
     "corrupt GIF file (an LZW code past the table in frame 2)"},
    // A code first thing after clear has no string before it to repeat.
    {"next_code_right_after_clear",
     [] {
         return gif_around(image(2, data_blocks({{clear, 3}, {6, 3}, {end, 3}})));
     },
     "corrupt GIF file (an LZW code past the table in frame 2)"},
    // The code about to be made (6 = "0" + its own first pixel) is valid, and so is a stream
    // without a first clear code: 0, 6 ("00"), 0 ("0") and 1 are the first four pixels, then
    // the table is full at 3 bits and codes widen to 4.
    {"code_being_made_and_widening",
     [] {
         return gif_around(image(
             2,
             data_blocks({{0, 3}, {6, 3}, {0, 3}, {1, 4}, {clear, 4}, {1, 3}, {0, 3}, {clear, 3}, {1, 3}, {end, 3}})));
     },
     ""},
    {"cut_inside_the_image_data",
     [] {
         Bytes gif = gif_around(good_image());
         gif.resize(19 + good_image().size() + 13);
         return gif;
     },
     "truncated GIF file (the data ends early)"},
    {"cut_after_the_code_size",
     [] {
         Bytes gif = gif_around(good_image());
         gif.resize(19 + good_image().size() + 11);
         return gif;
     },
     "truncated GIF file (the data ends early)"},
};

class GifFault : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifFault, IsNamedInOneLine)
{
    const GifCase &c = GetParam();
    ScratchFolder dir;
    const std::string input = dir / "in.gif";
    write_file(input, c.make());
    RunResult run = run_lumnex({input, dir / "out.png"});
    if (*c.reason == '\0') {
        EXPECT_EQ(0, run.exit_code) << run.errors;
        EXPECT_EQ(52u, frame_controls(read_chunks(read_bytes(dir / "out.png"))).size());
        return;
    }
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("lumnex: " + input + ": " + c.reason + "\n", run.errors);
}

INSTANTIATE_TEST_SUITE_P(HandMade, GifFault, ::testing::ValuesIn(gif_cases), CaseName());

} // namespace
} // namespace lumnex_test
