// The block table that every path's render loop reads (block_table.h) against the recipes it is
// derived from: each entry, applied to colours, gives what common.h's blends give for the
// formulas of its pattern's plan on that outcome of the tests; and patterns share entries exactly
// when they share a recipe, while every test a pattern makes changes its entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include <lumnex/common.h>
#include "block_table.h"
#include "case_table.h"
#include "xorshift.h"

namespace {

using lumnex::kBlockTable;

color_t by_blends(const lumnex::Formula &f, const color_t *w)
{
    switch (f.blend) {
    case lumnex::kCopy: return w[f.a];
    case lumnex::kI1: return Interp1(w[f.a], w[f.b]);
    case lumnex::kI2: return Interp2(w[f.a], w[f.b], w[f.c]);
    case lumnex::kI3: return Interp3(w[f.a], w[f.b]);
    case lumnex::kI5: return Interp5(w[f.a], w[f.b]);
    case lumnex::kI6: return Interp6(w[f.a], w[f.b], w[f.c]);
    case lumnex::kI7: return Interp7(w[f.a], w[f.b], w[f.c]);
    case lumnex::kI8: return Interp8(w[f.a], w[f.b]);
    }
    return 0;
}

color_t by_entry(const lumnex::BlockEntry &e, int p, const color_t *w)
{
    color_t out = 0;
    for (int channel = 0; channel < 32; channel += 8) {
        uint32_t sum = 0;
        for (int n = 0; n < 4; ++n)
            sum += e.weight[4 * p + n] * (w[lumnex::slot_neighbour(p, n)] >> channel & 0xFF);
        out |= (sum >> 4) << channel;
    }
    return out;
}

const lumnex::BlockEntry &entry_of(int pattern, unsigned alike)
{
    return kBlockTable.entry[kBlockTable.index[alike << 8 | unsigned(pattern)]];
}

TEST(BlockTable, EveryEntryBlendsAsItsPatternsFormulas)
{
    Xorshift next(7);
    int wrong = 0;
    for (int pattern = 0; pattern < 256; ++pattern) {
        const lumnex::BlockPlan plan = lumnex::block_plan(pattern);
        for (unsigned alike = 0; alike < 16; ++alike)
            for (int round = 0; round < 20; ++round) {
                // Extreme channels every few rounds, where a wrong weight shows most.
                color_t w[10] = {0};
                for (int k = 1; k <= 9; ++k)
                    w[k] = round % 4 == 0 ? (next() & 1 ? 0xFFFFFFFFu : 0u) : next();
                for (int p = 0; p < 16; ++p) {
                    const lumnex::PixelPlan &px = plan.pixel[p];
                    const bool on_alike = px.test == lumnex::kNoTest || (alike >> px.test & 1u) != 0;
                    const color_t want = by_blends(on_alike ? px.alike : px.differ, w);
                    if (by_entry(entry_of(pattern, alike), p, w) != want && wrong++ < 5)
                        ADD_FAILURE() << "pattern " << pattern << ", alike bits " << alike << ", pixel " << p;
                }
            }
    }
    EXPECT_EQ(0, wrong);
}

TEST(BlockTable, PatternsShareEntriesExactlyWhenTheyShareARecipe)
{
    std::set<std::vector<uint16_t>> recipes;
    for (int pattern = 0; pattern < 256; ++pattern) {
        std::vector<uint16_t> entries;
        for (unsigned alike = 0; alike < 16; ++alike)
            entries.push_back(kBlockTable.index[alike << 8 | unsigned(pattern)]);
        recipes.insert(entries);
        const int first = lumnex::kRecipePattern[std::size_t(pattern)];
        for (unsigned alike = 0; alike < 16; ++alike)
            EXPECT_EQ(kBlockTable.index[alike << 8 | unsigned(first)], entries[alike]) << "pattern " << pattern;
        // A test the pattern makes changes some pixel; one it does not make changes nothing.
        const unsigned tests = lumnex::block_plan(pattern).tests;
        for (unsigned alike = 0; alike < 16; ++alike)
            for (unsigned t = 0; t < 4; ++t)
                EXPECT_EQ((tests >> t & 1u) != 0, entries[alike] != entries[alike ^ 1u << t])
                    << "pattern " << pattern << ", alike bits " << alike << ", test " << t;
    }
    EXPECT_EQ(157u, recipes.size());
}

} // namespace
