// block_table.h: the 256 patterns' blocks as data - what every path's render loop reads instead
// of running one case function per pattern.
//
// Every formula of a quadrant names only that quadrant's centre w[5], its edge neighbour above or
// below (w[2] or w[8]), its edge neighbour beside (w[4] or w[6]) and its corner (w[1], w[3], w[7]
// or w[9]) (checked below), and with its weights scaled to a sum of 16 (row_weights.h) a pixel is
//     (16 * w[5] * c + ... ) / 16:   (c * centre + v * vertical + h * horizontal + k * corner) >> 4
// per channel. A block entry holds those four weights for each of the 16 pixels, row by row:
// weight[4 * pixel + n], n = kCentre, kVertical, kHorizontal, kCorner; 64 bytes, aligned to them.
//
// An entry depends on the pattern and the outcomes of the tests the pattern makes, so a scan's
// code word (scan_path.h: the pattern in bits 0-7, the four outcomes in bits 8-11) picks it
// through kBlockTable.index[code & kBlockIndexMask]. All of it is derived at compile time from
// case_table.h's plans, so case_rules.h stays the one statement of the method; patterns and
// outcomes that give the same weights share an entry.
#ifndef LUMNEX_BLOCK_TABLE_H
#define LUMNEX_BLOCK_TABLE_H

#include <cstdint>

#include "case_table.h"
#include "row_weights.h"
#include "scale.h"

namespace lumnex {

enum BlockWeightSlot { kCentre, kVertical, kHorizontal, kCorner };

// The neighbour (1 .. 9) behind slot n of block pixel p.
constexpr int slot_neighbour(int p, int n)
{
    const bool bottom = p / kScale >= kScale / 2, right = p % kScale >= kScale / 2;
    switch (n) {
    case kCentre: return 5;
    case kVertical: return bottom ? 8 : 2;
    case kHorizontal: return right ? 6 : 4;
    default: return bottom ? (right ? 9 : 7) : (right ? 3 : 1);
    }
}

struct alignas(64) BlockEntry {
    uint8_t weight[kBlockPixels * 4];
};

constexpr unsigned kBlockIndexMask = 0xFFF; // the pattern and the four test outcomes
constexpr int kMaxBlockEntries = 512;

struct BlockTable {
    BlockEntry entry[kMaxBlockEntries];
    uint16_t index[kBlockIndexMask + 1];
    int count; // entries in use
};

// The entry of a pattern on one outcome of its tests (bit t of alike: test t alike), derived from
// its plan.
constexpr BlockEntry block_entry(const BlockPlan &plan, unsigned alike)
{
    BlockEntry e{};
    for (int p = 0; p < kBlockPixels; ++p) {
        const PixelPlan &px = plan.pixel[p];
        const Formula f = px.test == kNoTest || (alike >> px.test & 1u) != 0 ? px.alike : px.differ;
        for (int n = 0; n < 4; ++n)
            e.weight[4 * p + n] = uint8_t(scaled_weight(f, slot_neighbour(p, n)));
    }
    return e;
}

// Whether every formula names only the four neighbours of its pixel's slots.
constexpr bool formulas_fit_slots()
{
    for (int pattern = 0; pattern < 256; ++pattern) {
        const BlockPlan plan = block_plan(pattern);
        for (unsigned alike = 0; alike < 16; ++alike) {
            const BlockEntry e = block_entry(plan, alike);
            for (int p = 0; p < kBlockPixels; ++p) {
                int sum = 0;
                for (int n = 0; n < 4; ++n)
                    sum += e.weight[4 * p + n];
                if (sum != 16)
                    return false;
            }
        }
    }
    return true;
}

constexpr bool same_entry(const BlockEntry &a, const BlockEntry &b)
{
    for (int i = 0; i < kBlockPixels * 4; ++i)
        if (a.weight[i] != b.weight[i])
            return false;
    return true;
}

constexpr BlockTable build_block_table()
{
    BlockTable t{};
    BlockPlan plans[256] = {};
    for (int pattern = 0; pattern < 256; ++pattern)
        plans[pattern] = block_plan(pattern);
    for (unsigned code = 0; code <= kBlockIndexMask; ++code) {
        const int pattern = int(code & 0xFF);
        const unsigned alike = code >> 8 & plans[pattern].tests; // outcomes of tests not made are ignored
        const unsigned first = (alike << 8) | unsigned(kRecipePattern[std::size_t(pattern)]);
        if (first < code) { // the same recipe on the same outcomes came before
            t.index[code] = t.index[first];
            continue;
        }
        const BlockEntry e = block_entry(plans[pattern], alike);
        int at = 0;
        while (at < t.count && !same_entry(t.entry[at], e))
            ++at;
        if (at == t.count) {
            if (t.count == kMaxBlockEntries)
                return t; // the static_assert in block_table.cpp says so
            t.entry[t.count++] = e;
        }
        t.index[code] = uint16_t(at);
    }
    return t;
}

// Defined once, in block_table.cpp, so that the paths' units (the AVX2 one above all) refer to it
// instead of each emitting a copy.
extern const BlockTable kBlockTable;

} // namespace lumnex

#endif // LUMNEX_BLOCK_TABLE_H
