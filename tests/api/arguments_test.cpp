// Every rejected argument gives its own status and leaves the destination as it was; the status
// texts; empty row ranges; sources and destinations that touch without overlapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api_support.h"

namespace {

// One call of lumnex_magnify, described by its arguments, over a buffer of its own. By default a
// valid call: a 5x3 source at the start of the buffer and its destination behind it.
struct Call {
    static constexpr int kWidth = 5, kHeight = 3;
    std::vector<uint8_t> buffer;
    const void *src;
    int64_t src_stride = 4 * kWidth;
    void *dst;
    int64_t dst_stride = 16 * kWidth;
    std::size_t dst_size = kDstBytes;
    int32_t width = kWidth, height = kHeight;
    lumnex_options options = make_options();
    bool null_options = false;

    static constexpr std::size_t kSrcBytes = 4 * kWidth * kHeight;
    static constexpr std::size_t kDstBytes = 16 * kWidth * 4 * kHeight;

    Call() : buffer(4 * (kSrcBytes + kDstBytes), 0xA5)
    {
        const Image source = random_image(kWidth, kHeight, mixed_palette(), 3);
        std::memcpy(buffer.data(), source.pixels.data(), kSrcBytes);
        src = buffer.data();
        dst = buffer.data() + kSrcBytes;
    }
    uint8_t *at(std::size_t offset) { return buffer.data() + offset; }
    int run() const
    {
        return lumnex_magnify(src, src_stride, dst, dst_stride, dst_size, width, height,
                              null_options ? nullptr : &options);
    }
};

struct Rejection {
    const char *name;
    int status;
    std::function<void(Call &)> change;
};

TEST(Arguments, EachRejectionHasItsStatusAndTouchesNothing)
{
    const std::vector<Rejection> table = {
        {"null source", LUMNEX_ERR_NULL, [](Call &c) { c.src = nullptr; }},
        {"null destination", LUMNEX_ERR_NULL, [](Call &c) { c.dst = nullptr; }},
        {"width 0", LUMNEX_ERR_SIZE, [](Call &c) { c.width = 0; }},
        {"width -1", LUMNEX_ERR_SIZE, [](Call &c) { c.width = -1; }},
        {"width INT32_MIN", LUMNEX_ERR_SIZE, [](Call &c) { c.width = INT32_MIN; }},
        {"height 0", LUMNEX_ERR_SIZE, [](Call &c) { c.height = 0; }},
        {"height -5", LUMNEX_ERR_SIZE, [](Call &c) { c.height = -5; }},
        {"source stride 4w-1", LUMNEX_ERR_STRIDE, [](Call &c) { c.src_stride = 4 * Call::kWidth - 1; }},
        {"source stride 0", LUMNEX_ERR_STRIDE, [](Call &c) { c.src_stride = 0; }},
        {"source stride negative", LUMNEX_ERR_STRIDE, [](Call &c) { c.src_stride = -4 * Call::kWidth; }},
        {"destination stride 16w-1", LUMNEX_ERR_STRIDE, [](Call &c) { c.dst_stride = 16 * Call::kWidth - 1; }},
        {"destination stride 4w (pixels, not bytes)", LUMNEX_ERR_STRIDE,
         [](Call &c) { c.dst_stride = 4 * Call::kWidth; }},
        {"destination stride negative", LUMNEX_ERR_STRIDE, [](Call &c) { c.dst_stride = -16 * Call::kWidth; }},
        {"destination stride INT64_MIN", LUMNEX_ERR_STRIDE, [](Call &c) { c.dst_stride = INT64_MIN; }},
        // 4 * width no longer fits an int32_t; the strides are long enough, so only the size is wrong.
        {"width INT32_MAX/4 + 1", LUMNEX_ERR_OVERFLOW,
         [](Call &c) {
             c.width = INT32_MAX / 4 + 1;
             c.src_stride = 4 * int64_t(c.width);
             c.dst_stride = 16 * int64_t(c.width);
         }},
        {"height INT32_MAX/4 + 1", LUMNEX_ERR_OVERFLOW, [](Call &c) { c.height = INT32_MAX / 4 + 1; }},
        {"width INT32_MAX", LUMNEX_ERR_OVERFLOW,
         [](Call &c) {
             c.width = INT32_MAX;
             c.src_stride = 4 * int64_t(c.width);
             c.dst_stride = 16 * int64_t(c.width);
         }},
        // Strides long enough for a row, but whose (rows - 1) * stride + row overflows.
        {"source extent overflows", LUMNEX_ERR_OVERFLOW, [](Call &c) { c.src_stride = INT64_MAX; }},
        {"source extent overflows by a row", LUMNEX_ERR_OVERFLOW,
         [](Call &c) { c.src_stride = INT64_MAX / (Call::kHeight - 1); }},
        {"destination extent overflows", LUMNEX_ERR_OVERFLOW, [](Call &c) { c.dst_stride = INT64_MAX / 8; }},
        {"destination extent overflows at the tallest size", LUMNEX_ERR_OVERFLOW,
         [](Call &c) {
             c.height = INT32_MAX / 4;        // 2^31 - 4 destination rows
             c.dst_stride = int64_t(1) << 33; // 2^33 bytes each: about 2^64 in all
         }},
        // An extent that fits an int64_t but runs past the top of the address space. The pointer
        // is never dereferenced by a call that checks first.
        {"destination wraps past the end of the address space", LUMNEX_ERR_OVERFLOW,
         [](Call &c) { c.dst = reinterpret_cast<void *>(UINTPTR_MAX - 64); }},
        // Overlaps, down to a single shared byte.
        {"destination inside the source", LUMNEX_ERR_OVERLAP,
         [](Call &c) {
             // Source rows 960 bytes apart; the destination, 480..1439, holds the second one.
             c.src_stride = int64_t(Call::kDstBytes);
             c.dst = c.at(Call::kDstBytes / 2);
         }},
        {"source inside the destination", LUMNEX_ERR_OVERLAP,
         [](Call &c) {
             c.dst = c.at(0);
             c.src = c.at(Call::kDstBytes / 2);
         }},
        {"source starts on the destination's last byte", LUMNEX_ERR_OVERLAP,
         [](Call &c) {
             c.dst = c.at(0);
             c.src = c.at(Call::kDstBytes - 1);
         }},
        {"destination starts on the source's last byte", LUMNEX_ERR_OVERLAP,
         [](Call &c) { c.dst = c.at(Call::kSrcBytes - 1); }},
        {"same address", LUMNEX_ERR_OVERLAP, [](Call &c) { c.dst = c.at(0); }},
        {"layout 2", LUMNEX_ERR_OPTION, [](Call &c) { c.options.layout = 2; }},
        {"layout -1", LUMNEX_ERR_OPTION, [](Call &c) { c.options.layout = -1; }},
        {"edge 2", LUMNEX_ERR_OPTION, [](Call &c) { c.options.edge = 2; }},
        {"edge -1", LUMNEX_ERR_OPTION, [](Call &c) { c.options.edge = -1; }},
        {"alpha 2", LUMNEX_ERR_OPTION, [](Call &c) { c.options.alpha = 2; }},
        {"alpha INT32_MIN", LUMNEX_ERR_OPTION, [](Call &c) { c.options.alpha = INT32_MIN; }},
        {"threads -1", LUMNEX_ERR_OPTION, [](Call &c) { c.options.threads = -1; }},
        {"first row -1", LUMNEX_ERR_ROWS, [](Call &c) { c.options.first_row = -1; }},
        {"first row after last row", LUMNEX_ERR_ROWS,
         [](Call &c) {
             c.options.first_row = 2;
             c.options.last_row = 1;
         }},
        {"last row negative", LUMNEX_ERR_ROWS, [](Call &c) { c.options.last_row = -1; }},
        // Options that lumnex_options_init never set up, or from a newer, larger struct.
        {"options size 0", LUMNEX_ERR_OPTION, [](Call &c) { c.options.size = 0; }},
        {"options size one field larger", LUMNEX_ERR_OPTION,
         [](Call &c) { c.options.size = sizeof(lumnex_options) + 4; }},
        {"options size one field smaller than one with cells", LUMNEX_ERR_OPTION,
         [](Call &c) { c.options.size = LUMNEX_OPTIONS_SIZE_CELLS - 4; }},
        {"options size between known ones", LUMNEX_ERR_OPTION,
         [](Call &c) { c.options.size = LUMNEX_OPTIONS_SIZE_CELLS + 2; }},
        {"unknown factor", LUMNEX_ERR_OPTION, [](Call &c) { c.options.scale = 5; }},
        {"destination one byte short", LUMNEX_ERR_DST_SIZE, [](Call &c) { c.dst_size = Call::kDstBytes - 1; }},
        {"destination size 0", LUMNEX_ERR_DST_SIZE, [](Call &c) { c.dst_size = 0; }},
        // A stride too long for the buffer: the mistake that would otherwise run off its end.
        {"padded stride in a packed buffer", LUMNEX_ERR_DST_SIZE,
         [](Call &c) { c.dst_stride = 16 * Call::kWidth + 4; }},
        {"height larger than the buffer was made for", LUMNEX_ERR_DST_SIZE,
         [](Call &c) {
             c.height = Call::kHeight + 1;
             c.src_stride = 4 * Call::kWidth;
             c.src = c.at(Call::kDstBytes);
             c.dst = c.at(0);
         }},
    };
    for (const Rejection &r : table) {
        SCOPED_TRACE(r.name);
        Call call;
        r.change(call);
        const std::vector<uint8_t> before = call.buffer;
        EXPECT_EQ(r.status, call.run());
        EXPECT_TRUE(call.buffer == before) << "a byte of the buffer changed";
    }
}

// The near misses of the table: each is accepted and writes only the destination.
TEST(Arguments, BoundaryCasesAreAccepted)
{
    const std::vector<std::pair<const char *, std::function<void(Call &)>>> table = {
        {"the valid call", [](Call &) {}},
        {"null options", [](Call &c) { c.null_options = true; }},
        {"destination starts right after the source", [](Call &c) { c.dst = c.at(Call::kSrcBytes); }},
        {"source starts right after the destination",
         [](Call &c) {
             c.dst = c.at(0);
             c.src = c.at(Call::kDstBytes);
         }},
        // The last row of an image ends at its last pixel: its padding is not part of it, so the
        // source may live there.
        {"source in the padding after the destination's last row",
         [](Call &c) {
             c.dst = c.at(0);
             c.dst_stride = 16 * Call::kWidth + 64;
             c.dst_size = std::size_t(c.dst_stride) * (4 * Call::kHeight - 1) + 16 * Call::kWidth;
             c.src = c.at(c.dst_size);
         }},
        {"last row past the height (clipped)", [](Call &c) { c.options.last_row = INT32_MAX; }},
        {"many threads for three rows", [](Call &c) { c.options.threads = 64; }},
    };
    for (const auto &entry : table) {
        SCOPED_TRACE(entry.first);
        Call call;
        entry.second(call);
        const auto *src = static_cast<const uint8_t *>(call.src);
        Image source = blank_image(Call::kWidth, Call::kHeight);
        std::memcpy(source.pixels.data(), src, Call::kSrcBytes);
        const Image want = hq4x(source);

        ASSERT_EQ(LUMNEX_OK, call.run());
        Image got = blank_image(4 * Call::kWidth, 4 * Call::kHeight);
        for (int y = 0; y < got.height; ++y)
            std::memcpy(&got.at(0, y), static_cast<uint8_t *>(call.dst) + y * call.dst_stride, 16 * Call::kWidth);
        EXPECT_EQ("", first_difference(got, want));
    }
}

// A call with no rows to do succeeds and writes nothing (first_row == height is the end of a split).
TEST(Arguments, EmptyRowRangesSucceedAndTouchNothing)
{
    const std::vector<std::pair<int32_t, int32_t>> ranges = {
        {0, 0}, {1, 1}, {Call::kHeight, Call::kHeight}, {Call::kHeight, INT32_MAX}};
    for (const auto &range : ranges) {
        SCOPED_TRACE(std::to_string(range.first) + ".." + std::to_string(range.second));
        Call call;
        call.options.first_row = range.first;
        call.options.last_row = range.second;
        const std::vector<uint8_t> before = call.buffer;
        EXPECT_EQ(LUMNEX_OK, call.run());
        EXPECT_TRUE(call.buffer == before) << "a byte of the buffer changed";
    }
}

// The size a call needs is exactly what it writes: the rows the options select, (4 * rows - 1)
// strides and one output row. That size is accepted and one byte less is refused untouched, on
// every layout, band of rows and stride.
TEST(DestinationSize, ExactSizeIsEnoughAndOneByteShortIsRefused)
{
    const int width = 6, height = 5;
    const Image source = random_image(width, height, mixed_palette(), 65);
    const std::vector<uint8_t> src_rgba = to_rgba8(source);
    struct Band {
        int first, last;
    };
    for (const int layout : {LUMNEX_LAYOUT_ARGB32, LUMNEX_LAYOUT_RGBA8})
        for (const Band band : {Band{0, INT32_MAX}, Band{0, 1}, Band{2, 4}, Band{4, height}})
            for (const int64_t dst_stride : {int64_t(16 * width), int64_t(16 * width + 4), int64_t(16 * width + 61)}) {
                SCOPED_TRACE(std::string(layout == LUMNEX_LAYOUT_RGBA8 ? "RGBA8" : "ARGB32") + ", rows " +
                             std::to_string(band.first) + ".." + std::to_string(band.last) + ", stride " +
                             std::to_string(dst_stride));
                lumnex_options options = make_options(layout);
                options.first_row = band.first;
                options.last_row = band.last;
                const int rows = std::min(band.last, height) - band.first;
                const std::size_t needed = std::size_t(4 * rows - 1) * std::size_t(dst_stride) + 16 * width;
                EXPECT_EQ(needed, lumnex_dst_size(width, height, dst_stride, &options));

                const void *src = layout == LUMNEX_LAYOUT_RGBA8 ? static_cast<const void *>(src_rgba.data())
                                                                : static_cast<const void *>(source.pixels.data());
                std::vector<uint8_t> dst(needed + 1, 0xA5);
                const std::vector<uint8_t> before = dst;
                EXPECT_EQ(LUMNEX_ERR_DST_SIZE,
                          lumnex_magnify(src, 4 * width, dst.data(), dst_stride, needed - 1, width, height, &options));
                EXPECT_TRUE(dst == before) << "a refused call wrote to its destination";
                EXPECT_EQ(LUMNEX_OK,
                          lumnex_magnify(src, 4 * width, dst.data(), dst_stride, needed, width, height, &options));
                EXPECT_EQ(0xA5, dst[needed]) << "the call wrote past the size it asked for";
            }
}

// lumnex_dst_size answers 0 where lumnex_magnify would refuse, and for an empty row range.
TEST(DestinationSize, ZeroForRefusedArgumentsAndEmptyRanges)
{
    lumnex_options empty = make_options();
    empty.first_row = empty.last_row = 3;
    lumnex_options unset = make_options();
    unset.size = 0;
    EXPECT_EQ(0u, lumnex_dst_size(0, 5, 16, nullptr));
    EXPECT_EQ(0u, lumnex_dst_size(1, -1, 16, nullptr));
    EXPECT_EQ(0u, lumnex_dst_size(1, 1, 15, nullptr));
    EXPECT_EQ(0u, lumnex_dst_size(1, 1, 16, &unset));
    EXPECT_EQ(0u, lumnex_dst_size(1, 5, 16, &empty));
    EXPECT_EQ(0u, lumnex_dst_size(1, INT32_MAX / 4, int64_t(1) << 40, nullptr));
    EXPECT_EQ(std::size_t(16 * 4), lumnex_dst_size(1, 1, 16, nullptr));
    EXPECT_EQ(std::size_t(19 * 1000 + 16 * 3), lumnex_dst_size(3, 5, 1000, nullptr));
}

TEST(Strerror, DistinctTextForEachStatusAndSomethingForOthers)
{
    const int statuses[] = {LUMNEX_OK,           LUMNEX_ERR_NULL,    LUMNEX_ERR_SIZE,   LUMNEX_ERR_STRIDE,
                            LUMNEX_ERR_OVERFLOW, LUMNEX_ERR_OVERLAP, LUMNEX_ERR_OPTION, LUMNEX_ERR_ROWS,
                            LUMNEX_ERR_DST_SIZE, LUMNEX_ERR_CELLS};
    std::set<std::string> texts;
    for (const int status : statuses) {
        const char *text = lumnex_strerror(status);
        ASSERT_NE(nullptr, text) << status;
        EXPECT_STRNE("", text) << status;
        texts.insert(text);
    }
    EXPECT_EQ(sizeof statuses / sizeof statuses[0], texts.size()) << "two statuses share a text";

    for (const int unknown : {-1, 10, 1000, INT_MIN, INT_MAX}) {
        const char *text = lumnex_strerror(unknown);
        ASSERT_NE(nullptr, text) << unknown;
        EXPECT_STRNE("", text) << unknown;
        EXPECT_EQ(0u, texts.count(text)) << unknown << " reads like a known status: " << text;
    }
}

TEST(Strerror, VersionIsTheHeaders) { EXPECT_STREQ(LUMNEX_VERSION_STRING, lumnex_version()); }

} // namespace
