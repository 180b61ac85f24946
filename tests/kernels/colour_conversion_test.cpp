// lumnex_magnify converts colours to YUV itself: every path's conversion against the table that
// init_rgb_to_yuv fills, on all 2^24 colours; and the call's independence from RGBtoYUV, which
// it neither reads nor touches, while hq4x_32 goes on following the table.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <lumnex/hq4x.h>
#include <lumnex/lumnex.h>
#include "model.h"
#include "scan_path.h"
#include "simd_path.h"

namespace {

using lumnex::ScanPath;
using lumnex::SimdPath;

struct Path {
    SimdPath id;
    const ScanPath *functions;
};

// The paths this build has and this machine runs.
std::vector<Path> paths()
{
    std::vector<Path> all;
    for (SimdPath id : lumnex::kSimdPaths)
        if (const ScanPath *functions = lumnex::scan_path_of(id))
            all.push_back({id, functions});
    return all;
}

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

TEST(ColourConversion, EqualsTheTableOnEveryColourOnEveryPath)
{
    init_rgb_to_yuv();
    constexpr int kChunk = 4096;
    // Room for the slack the conversion may read and write past the pixels it is given.
    std::vector<color_t> argb(kChunk + lumnex::kRowSlack), abgr(kChunk + lumnex::kRowSlack);
    std::vector<uint32_t> yuv(kChunk + lumnex::kRowSlack);
    for (const Path &path : paths()) {
        SCOPED_TRACE(lumnex::simd_path_name(path.id));
        uint32_t wrong = 0, first_wrong = 0;
        for (uint32_t first = 0; first < (1u << 24); first += kChunk) {
            for (int i = 0; i < kChunk; ++i) {
                const uint32_t rgb = first + uint32_t(i);
                // Alpha varies too: it must play no part.
                argb[i] = uint32_t(i * 37) << 24 | rgb;
                abgr[i] = (argb[i] & 0xFF00FF00u) | (rgb >> 16 & 0xFF) | (rgb & 0xFF) << 16;
            }
            for (const auto &[words, convert] :
                 {std::pair{&argb, path.functions->yuv_argb}, std::pair{&abgr, path.functions->yuv_abgr}}) {
                convert(words->data(), kChunk, yuv.data());
                for (int i = 0; i < kChunk; ++i)
                    if (yuv[i] != RGBtoYUV[first + uint32_t(i)] && wrong++ == 0)
                        first_wrong = first + uint32_t(i);
            }
        }
        EXPECT_EQ(0u, wrong) << "first at colour " << hex(first_wrong) << ", whose entry is "
                             << hex(RGBtoYUV[first_wrong]);
    }
}

// A small image whose neighbours are sometimes alike and sometimes not (a gradient with noise,
// every pixel its own colour or nearly), with some transparent and half-transparent pixels for
// the alpha-aware mode.
std::vector<uint32_t> test_image(int w, int h)
{
    std::vector<uint32_t> px(std::size_t(w) * h);
    uint32_t state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const uint32_t noise = state >> 27;
            const uint32_t alpha = (state >> 8 & 7) == 0 ? 0 : (state >> 8 & 7) == 1 ? 0x80 : 0xFF;
            px[std::size_t(y) * w + x] = alpha << 24 | (8 * uint32_t(x) + noise) << 16 |
                                         (9 * uint32_t(y) + noise) << 8 | (0x40 + 4 * uint32_t(x + y));
        }
    return px;
}

struct Mode {
    int layout, alpha, edge;
};
const Mode kModes[] = {
    {LUMNEX_LAYOUT_ARGB32, LUMNEX_ALPHA_PLAIN, LUMNEX_EDGE_CLAMP},
    {LUMNEX_LAYOUT_RGBA8, LUMNEX_ALPHA_PLAIN, LUMNEX_EDGE_WRAP},
    {LUMNEX_LAYOUT_ARGB32, LUMNEX_ALPHA_AWARE, LUMNEX_EDGE_WRAP},
    {LUMNEX_LAYOUT_RGBA8, LUMNEX_ALPHA_AWARE, LUMNEX_EDGE_CLAMP},
};

// lumnex_magnify's output in every mode (the RGBA8 source holds the same pixels as bytes).
std::vector<std::vector<uint32_t>> magnify_all_modes(const std::vector<uint32_t> &argb, int w, int h)
{
    std::vector<unsigned char> rgba(argb.size() * 4);
    for (std::size_t i = 0; i < argb.size(); ++i) {
        const unsigned char bytes[4] = {uint8_t(argb[i] >> 16), uint8_t(argb[i] >> 8), uint8_t(argb[i]),
                                        uint8_t(argb[i] >> 24)};
        std::memcpy(&rgba[4 * i], bytes, 4);
    }
    std::vector<std::vector<uint32_t>> outputs;
    for (const Mode &mode : kModes) {
        lumnex_options options;
        lumnex_options_init(&options);
        options.layout = mode.layout;
        options.alpha = mode.alpha;
        options.edge = mode.edge;
        std::vector<uint32_t> out(argb.size() * 16);
        const void *src = mode.layout == LUMNEX_LAYOUT_RGBA8 ? static_cast<const void *>(rgba.data())
                                                             : static_cast<const void *>(argb.data());
        EXPECT_EQ(LUMNEX_OK, lumnex_magnify(src, 4 * w, out.data(), 16 * w, out.size() * 4, w, h, &options));
        outputs.push_back(out);
    }
    return outputs;
}

TEST(ColourConversion, MagnifyIgnoresWhatTheTableHoldsWhileHq4xFollowsIt)
{
    constexpr int w = 29, h = 17;
    const std::vector<uint32_t> image = test_image(w, h);
    init_rgb_to_yuv();
    const std::vector<std::vector<uint32_t>> want = magnify_all_modes(image, w, h);
    std::vector<uint32_t> hq4x_before(image.size() * 16);
    hq4x_32(image.data(), hq4x_before.data(), w, h);
    // The call agrees with hq4x_32 while the table is right.
    EXPECT_TRUE(want[0] == hq4x_before);

    // Garbage in every entry, the real table kept to put back.
    const std::vector<uint32_t> saved(RGBtoYUV, RGBtoYUV + (1u << 24));
    uint32_t state = 2463534242u;
    for (uint32_t &entry : RGBtoYUV) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        entry = state;
    }
    const std::vector<std::vector<uint32_t>> got = magnify_all_modes(image, w, h);
    std::vector<uint32_t> hq4x_after(image.size() * 16);
    hq4x_32(image.data(), hq4x_after.data(), w, h);
    const std::vector<uint32_t> model_after = lumnex_model::magnify(image.data(), w, h);
    std::copy(saved.begin(), saved.end(), RGBtoYUV);

    for (std::size_t m = 0; m < want.size(); ++m)
        EXPECT_TRUE(want[m] == got[m]) << "mode " << m << " changed with the table";
    EXPECT_FALSE(hq4x_after == hq4x_before) << "the garbage changed no comparison: a weak test";
    EXPECT_TRUE(hq4x_after == model_after) << "hq4x_32 did not follow the table";
}

// How many of RGBtoYUV's whole pages are in memory.
std::size_t resident_table_pages()
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(RGBtoYUV) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(RGBtoYUV + (1u << 24)) / page * page;
    std::vector<unsigned char> in_core((end - begin) / page);
    if (mincore(reinterpret_cast<void *>(begin), end - begin, in_core.data()) != 0)
        return std::size_t(-1);
    std::size_t resident = 0;
    for (unsigned char c : in_core)
        resident += c & 1;
    return resident;
}

// A process that only calls lumnex_magnify never fills the table or brings its 64 MiB into
// memory. ctest runs this test in a process of its own, where nothing has touched the table.
TEST(ColourConversion, MagnifyLeavesTheTableUntouched)
{
    if (resident_table_pages() != 0)
        GTEST_SKIP() << "the table was touched earlier in this process (run this test alone)";
    constexpr int w = 64, h = 48;
    const std::vector<uint32_t> image = test_image(w, h);
    magnify_all_modes(image, w, h);
    EXPECT_EQ(0u, resident_table_pages());
    EXPECT_EQ(0u, RGBtoYUV[0x3050D0]); // never filled
}

} // namespace
