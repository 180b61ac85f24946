// The two layouts are the same magnification in different byte orders, and the strides only say
// where rows begin: padding bytes are never read (junk in them changes nothing) nor written (a
// sentinel in them survives), and nothing beyond the first or last pixel is touched (guard pages).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api_support.h"

namespace {

struct Mode {
    const char *name;
    int edge;
    int alpha;
};
const std::array<Mode, 4> kModes = {{{"clamp plain", LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_PLAIN},
                                     {"wrap plain", LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_PLAIN},
                                     {"clamp aware", LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE},
                                     {"wrap aware", LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_AWARE}}};

// The mixed palette, two near-greys that are alike grey 0x80 but differ from it with red and
// blue exchanged (so a layout that compares the wrong channels gets other patterns), and
// transparent and translucent colours for the alpha-aware mode.
const std::vector<uint32_t> &layout_palette()
{
    static const std::vector<uint32_t> palette = [] {
        std::vector<uint32_t> colours = mixed_palette();
        colours.insert(colours.end(), {0xFF788070, 0xFF888090, 0x00FF00FF, 0x00000000, 0x40C02040, 0xC0E0A010});
        return colours;
    }();
    return palette;
}

// The packed bytes of an image in a layout: ARGB32 native words, or RGBA8.
std::vector<uint8_t> bytes_of(const Image &image, int layout)
{
    if (layout == LUMNEX_LAYOUT_RGBA8)
        return to_rgba8(image);
    std::vector<uint8_t> bytes(image.pixels.size() * 4);
    std::memcpy(bytes.data(), image.pixels.data(), bytes.size());
    return bytes;
}

// Empty when the byte strings are equal; otherwise the first byte where they differ.
std::string first_byte_difference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want)
{
    if (got.size() != want.size())
        return std::to_string(got.size()) + " bytes instead of " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + " (pixel " + std::to_string(i / 4) + ") is " + std::to_string(got[i]) +
                   " instead of " + std::to_string(want[i]);
    return "";
}

// Copies `rows` packed rows of row_bytes each to base with the given stride, and back.
void put_rows(unsigned char *base, int64_t stride, const std::vector<uint8_t> &packed, std::size_t row_bytes, int rows)
{
    for (int y = 0; y < rows; ++y)
        std::memcpy(base + y * stride, packed.data() + std::size_t(y) * row_bytes, row_bytes);
}
std::vector<uint8_t> get_rows(const unsigned char *base, int64_t stride, std::size_t row_bytes, int rows)
{
    std::vector<uint8_t> packed(row_bytes * std::size_t(rows));
    for (int y = 0; y < rows; ++y)
        std::memcpy(packed.data() + std::size_t(y) * row_bytes, base + y * stride, row_bytes);
    return packed;
}

Image red_and_blue_exchanged(const Image &image)
{
    Image out = image;
    for (uint32_t &p : out.pixels)
        p = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
    return out;
}

TEST(Layouts, Rgba8BytesAreArgb32WordsWithChannelsSwapped)
{
    const Image source = random_image(17, 13, layout_palette(), 31337);
    // The image has pixels whose pattern changes when red and blue are exchanged: reading the
    // RGBA8 bytes as if they were ARGB words would not go unnoticed.
    const Image exchanged = red_and_blue_exchanged(source);
    int changed = 0;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            changed += clamped_pattern(source, x, y) != clamped_pattern(exchanged, x, y);
    ASSERT_GT(changed, 10);

    for (const Mode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        const Image words = magnify(source, make_options(LUMNEX_LAYOUT_ARGB32, mode.edge, mode.alpha));
        ASSERT_FALSE(words.pixels.empty());

        // The RGBA8 call is made here on raw bytes, so the only conversion is the test's own.
        const std::vector<uint8_t> src = to_rgba8(source);
        std::vector<uint8_t> dst(words.pixels.size() * 4, 0x5A);
        const lumnex_options options = make_options(LUMNEX_LAYOUT_RGBA8, mode.edge, mode.alpha);
        ASSERT_EQ(LUMNEX_OK, lumnex_magnify(src.data(), 4 * source.width, dst.data(), 16 * source.width, dst.size(),
                                            source.width, source.height, &options));
        EXPECT_EQ("", first_difference(from_rgba8(dst, words.width, words.height), words));
    }
}

// The layout fixes the byte order of a pixel in memory, whatever the machine: R first in RGBA8,
// the native word in ARGB32.
TEST(Layouts, ByteOrderOfOnePixel)
{
    const uint8_t rgba[4] = {0x11, 0x22, 0x33, 0x44};
    uint8_t out[16 * 4];
    const lumnex_options options = make_options(LUMNEX_LAYOUT_RGBA8);
    ASSERT_EQ(LUMNEX_OK, lumnex_magnify(rgba, 4, out, 16, sizeof out, 1, 1, &options));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, std::memcmp(out + 4 * i, rgba, 4)) << "pixel " << i;

    const uint32_t word = 0x44112233;
    uint32_t words[16];
    ASSERT_EQ(LUMNEX_OK, lumnex_magnify(&word, 4, words, 16, sizeof words, 1, 1, nullptr));
    for (uint32_t w : words)
        EXPECT_EQ(word, w);
}

struct StrideCase {
    const char *name;
    int64_t src_pad, dst_pad; // bytes after each row
    std::size_t offset;       // of both images from an aligned address: no alignment is needed
};
const std::array<StrideCase, 5> kStrideCases = {{{"packed", 0, 0, 0},
                                                 {"word padding", 4, 8, 0},
                                                 {"odd padding, unaligned", 1, 3, 1},
                                                 {"wide padding, unaligned", 61, 16 * 9, 3},
                                                 {"source padded only", 12, 0, 2}}};

TEST(Strides, PaddingIsNeitherReadNorWritten)
{
    const int width = 9, height = 7;
    const Image source = random_image(width, height, layout_palette(), 4242);
    std::mt19937 rng(1);
    for (const int layout : {LUMNEX_LAYOUT_ARGB32, LUMNEX_LAYOUT_RGBA8})
        for (const Mode &mode : kModes)
            for (const StrideCase &sc : kStrideCases) {
                SCOPED_TRACE(std::string(layout == LUMNEX_LAYOUT_RGBA8 ? "RGBA8 " : "ARGB32 ") + mode.name + ", " +
                             sc.name);
                const lumnex_options options = make_options(layout, mode.edge, mode.alpha);
                const std::vector<uint8_t> want = bytes_of(magnify(source, options), layout);

                const int64_t src_stride = 4 * width + sc.src_pad, dst_stride = 16 * width + sc.dst_pad;
                // Junk in the source padding: if it were read as pixels, the output would change.
                std::vector<uint8_t> src(sc.offset + std::size_t(src_stride) * height);
                for (uint8_t &b : src)
                    b = uint8_t(rng());
                put_rows(src.data() + sc.offset, src_stride, bytes_of(source, layout), 4 * width, height);
                const std::vector<uint8_t> src_before = src;
                // A sentinel everywhere in the destination buffer, a row's padding beyond the last row.
                std::vector<uint8_t> dst(sc.offset + std::size_t(dst_stride) * (4 * height + 1), 0xA5);
                std::vector<uint8_t> sentinel = dst;

                ASSERT_EQ(LUMNEX_OK, lumnex_magnify(src.data() + sc.offset, src_stride, dst.data() + sc.offset,
                                                    dst_stride, dst.size() - sc.offset, width, height, &options));
                const unsigned char *pixels = dst.data() + sc.offset;
                EXPECT_EQ("", first_byte_difference(get_rows(pixels, dst_stride, 16 * width, 4 * height), want));
                // Everything but the pixels still holds the sentinel.
                put_rows(dst.data() + sc.offset, dst_stride, want, 16 * width, 4 * height);
                put_rows(sentinel.data() + sc.offset, dst_stride, want, 16 * width, 4 * height);
                EXPECT_TRUE(dst == sentinel) << "a byte outside the pixels was written";
                EXPECT_TRUE(src == src_before) << "the source was written";
            }
}

// The images in buffers that end (or begin) exactly at a PROT_NONE page: a read or write one byte
// past the last pixel (or before the first) faults. The last row has no padding in the buffer,
// as the contract allows. A band of rows gets a buffer of just that band.
TEST(GuardPages, NothingBeyondTheFirstOrLastPixelIsTouched)
{
    const int width = 7, height = 5;
    const Image source = random_image(width, height, layout_palette(), 777);
    const int64_t src_stride = 4 * width + 5, dst_stride = 16 * width + 7;
    struct Band {
        int first, last;
    };
    for (const int layout : {LUMNEX_LAYOUT_ARGB32, LUMNEX_LAYOUT_RGBA8})
        for (const Mode &mode : kModes)
            for (const bool at_end : {true, false})
                for (const Band band : {Band{0, height}, Band{height - 2, height}, Band{0, 1}}) {
                    SCOPED_TRACE(std::string(layout == LUMNEX_LAYOUT_RGBA8 ? "RGBA8 " : "ARGB32 ") + mode.name +
                                 (at_end ? ", buffers end at a guard" : ", buffers begin at a guard") + ", rows " +
                                 std::to_string(band.first) + ".." + std::to_string(band.last));
                    lumnex_options options = make_options(layout, mode.edge, mode.alpha);
                    options.first_row = band.first;
                    options.last_row = band.last;
                    const std::vector<uint8_t> want = bytes_of(magnify(source, options), layout);
                    const int dst_rows = 4 * (band.last - band.first);

                    GuardedBuffer src(std::size_t((height - 1) * src_stride + 4 * width), at_end);
                    GuardedBuffer dst(std::size_t((dst_rows - 1) * dst_stride + 16 * width), at_end);
                    ASSERT_NE(nullptr, src.data());
                    ASSERT_NE(nullptr, dst.data());
                    put_rows(src.data(), src_stride, bytes_of(source, layout), 4 * width, height);
                    ASSERT_EQ(LUMNEX_OK, lumnex_magnify(src.data(), src_stride, dst.data(), dst_stride, dst.size(),
                                                        width, height, &options));
                    EXPECT_EQ("", first_byte_difference(get_rows(dst.data(), dst_stride, 16 * width, dst_rows), want));
                }
}

// An output of more than 32 MiB (large outputs may be written another way than small ones), in
// rows wider than 1024 pixels, into a destination whose rows start at addresses that are not
// even 16-byte aligned and whose padding holds a sentinel.
TEST(LargeImages, PaddedUnalignedRowsInBothLayouts)
{
    const int width = 1031, height = 523;
    const Image source = random_image(width, height, layout_palette(), 1031523);
    const int64_t dst_stride = 16 * width + 12;
    const std::size_t offset = 4, row_bytes = 16 * std::size_t(width), rows = 4 * std::size_t(height);
    const Image clamp_words = hq4x(source);
    const Image wrap_words = magnify(source, make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_AWARE));
    struct Case {
        const char *name;
        lumnex_options options;
        const Image &want;
    };
    const Case cases[] = {
        {"ARGB32 clamp plain, one thread", make_options(), clamp_words},
        {"ARGB32 clamp plain, all threads",
         make_options(LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_PLAIN, 0), clamp_words},
        {"RGBA8 wrap aware, three threads", make_options(LUMNEX_LAYOUT_RGBA8, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_AWARE, 3),
         wrap_words},
    };
    const std::vector<uint8_t> src_argb = bytes_of(source, LUMNEX_LAYOUT_ARGB32);
    const std::vector<uint8_t> src_rgba = bytes_of(source, LUMNEX_LAYOUT_RGBA8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool rgba = c.options.layout == LUMNEX_LAYOUT_RGBA8;
        std::vector<uint8_t> dst(offset + std::size_t(dst_stride) * rows, 0xA5);
        ASSERT_EQ(LUMNEX_OK, lumnex_magnify((rgba ? src_rgba : src_argb).data(), 4 * width, dst.data() + offset,
                                            dst_stride, dst.size() - offset, width, height, &c.options));
        const std::vector<uint8_t> want = bytes_of(c.want, c.options.layout);
        EXPECT_EQ("", first_byte_difference(get_rows(dst.data() + offset, dst_stride, row_bytes, int(rows)), want));
        std::size_t written = 0;
        for (std::size_t i = 0; i < dst.size(); ++i) {
            const std::size_t in_row = i < offset ? row_bytes : (i - offset) % std::size_t(dst_stride);
            written += in_row >= row_bytes && dst[i] != 0xA5;
        }
        EXPECT_EQ(0u, written) << "bytes outside the pixels were written";
    }
}

} // namespace
