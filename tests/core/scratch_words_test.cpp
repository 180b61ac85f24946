// After a call, YUV1 and YUV2 hold the last comparison the call made: that of the bottom-right
// pixel, whose neighbours to the right and below repeat it. Table entries get top bytes of their
// own so that every colour's entry can be told apart.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>

#include <lumnex/common.h>
#include <lumnex/hq4x.h>
#include "model.h"
#include "table_entries.h"
#include "test_images.h"

namespace {

// clang-format off
const std::map<char, uint32_t> palette = {
    {'a', 0xFF204060}, {'A', 0x10204060},  // 'A' is 'a' in another alpha
    {'b', 0xFF0080FF}, {'c', 0xFF0090F0}, {'d', 0xFFFF8000}};
// clang-format on
// 'b' and 'c' differ from 'a' and are alike each other; 'd' differs from all.
const std::map<uint32_t, uint32_t> entries = {
    {0x204060, 0x11008080}, {0x0080FF, 0x22648080}, {0x0090F0, 0x336E8080}, {0xFF8000, 0x44C88080}};

uint32_t entry(uint32_t colour) { return entries.at(colour & 0x00FFFFFF); }

TEST(ScratchWords, HoldTheLastComparison)
{
    TableEntries set(entries);
    const struct {
        std::initializer_list<const char *> art;
        const char *last_comparison;
    } cases[] = {
        {{"aa", "aa"}, "none: every neighbour is the centre's own word"},
        {{"a"}, "none"},
        {{"ab", "ca"}, "test 4-2: left against above"},
        {{"ab", "da"}, "test 4-2, which gives differ"},
        {{"ba", "aa"}, "the centre against above left"},
        {{"ab", "aa"}, "the centre against above (repeated at above right)"},
        {{"aa", "Aa"}, "the centre against left (repeated below left), alike"},
        {{"aab"}, "the centre against left"},
        {{"a", "d"}, "the centre against above"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.last_comparison);
        const Image source = from_art(c.art, palette);
        const Neighbourhood w = neighbourhood_of(source, source.width - 1, source.height - 1);
        // Compare neighbours in index order, then make the block's one possible test, 4-2.
        uint32_t yuv1 = entry(w[5]), yuv2 = 0xB2B2B2B2;
        for (int k = 1; k <= 9; ++k)
            if (w[k] != w[5])
                yuv2 = entry(w[k]);
        const int tests = lumnex_model::tests_made(lumnex_model::pattern_of(w.data()));
        ASSERT_EQ(0, tests & ~1);
        if (tests) {
            yuv1 = entry(w[4]);
            yuv2 = entry(w[2]);
        }
        YUV1 = 0xA1A1A1A1;
        YUV2 = 0xB2B2B2B2;
        magnified(source);
        EXPECT_EQ(hex(yuv1), hex(YUV1));
        EXPECT_EQ(hex(yuv2), hex(YUV2));
    }
}

} // namespace
