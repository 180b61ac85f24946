// case_table.h: the 256 cases of the magnifier, expanded by the compiler from case_rules.h.
//
// block_plan(pattern) works out at compile time, for every pixel (r, c) of the block, its
// formula on each outcome of the edge test it depends on (already carried over to its quadrant),
// and which of the four tests the block makes. write_block<Pattern, Kernel> is the straight-line
// case: it makes each of those tests once, then computes each of the 16 pixels once.
// kCaseTable<Kernel> holds one instance per pattern; the scans dispatch on it directly.
//
// A Kernel decides how a case reads and writes and compares; it provides
//   bool edge_differs<A, B>(const color_t *w)   the edge test Diff(w[A], w[B])
//   color_t blend<Formula>(const color_t *w)    one formula of the block
//   void store<Row, Column>(color_t v)          pixel (Row, Column) of the current block
// so hq4x_32 (scratch-word comparisons) and lumnex_magnify (local comparisons, layouts, alpha
// modes) share this one table.
#ifndef LUMNEX_CASE_TABLE_H
#define LUMNEX_CASE_TABLE_H

#include <array>
#include <cstddef>
#include <utility>

#include "case_rules.h"
#include "common.h"

namespace lumnex {

constexpr bool differs(int pattern, int k) { return (pattern >> pattern_bit(k)) & 1; }

// The pattern as quadrant q sees it: TL's neighbour k takes the bit of the quadrant's mirror.
constexpr int quadrant_view(int pattern, int q)
{
    int view = 0;
    for (int k = 1; k <= 9; ++k)
        if (k != 5 && differs(pattern, kMirrorNeighbour[q][k]))
            view |= 1 << pattern_bit(k);
    return view;
}

constexpr bool is_stretch_exception(int view, int which)
{
    for (const auto &set : kStretchSets[which]) {
        int wanted = 0;
        for (uint8_t k : set)
            if (k != 0)
                wanted |= 1 << pattern_bit(k);
        const int others = (1 << pattern_bit(3)) | (1 << pattern_bit(6)) | (1 << pattern_bit(7)) |
                           (1 << pattern_bit(8)) | (1 << pattern_bit(9));
        if ((view & others) == wanted)
            return true;
    }
    return false;
}

constexpr char top_left_rule(int view)
{
    const bool d1 = differs(view, 1), d2 = differs(view, 2), d4 = differs(view, 4);
    const char rule = kEdgeCornerRule[d2][d4][d1];
    if (rule == 'D' && is_stretch_exception(view, 0))
        return 'F';
    if (rule == 'E' && is_stretch_exception(view, 1))
        return 'G';
    if (rule != '*')
        return rule;
    const int row = differs(view, 3) * 4 + differs(view, 6) * 2 + differs(view, 7);
    const int column = differs(view, 8) * 2 + differs(view, 9);
    return kBothEdgesDifferGrid[row][column][d1 ? 1 : 0];
}

constexpr const Rule &rule_by_letter(char letter)
{
    int i = 0;
    while (i + 1 < kRuleCount && kRules[i].letter != letter)
        ++i;
    return kRules[i];
}

constexpr Formula mirrored(Formula f, int q)
{
    return {f.blend, kMirrorNeighbour[q][f.a], kMirrorNeighbour[q][f.b], kMirrorNeighbour[q][f.c]};
}

struct PixelPlan {
    EdgeTest test;  // the block test this pixel depends on, or kNoTest
    Formula alike, differ;
};

struct BlockPlan {
    PixelPlan pixel[16];  // row * 4 + column
    unsigned tests;       // bit t set when the block makes test t
};

constexpr BlockPlan block_plan(int pattern)
{
    BlockPlan plan{};
    for (int q = 0; q < 4; ++q) {
        const Rule &rule = rule_by_letter(top_left_rule(quadrant_view(pattern, q)));
        const EdgeTest test = rule.test == kNoTest ? kNoTest : kMirrorTest[q][rule.test];
        for (int p = 0; p < 4; ++p) {
            PixelPlan &px = plan.pixel[kMirrorPosition[q][p]];
            px.alike = mirrored(rule.alike[p], q);
            px.differ = mirrored(rule.differ[p], q);
            // A pixel whose formulas agree on both outcomes does not wait for the test.
            px.test = px.alike == px.differ ? kNoTest : test;
            if (px.test != kNoTest)
                plan.tests |= 1u << px.test;
        }
    }
    return plan;
}

template <int Pattern>
struct Plan {
    static constexpr BlockPlan value = block_plan(Pattern);
};

// A formula as a template argument (C++17 takes no class-type template parameters).
constexpr unsigned encode(Formula f) { return f.blend | f.a << 4 | f.b << 8 | f.c << 12; }
constexpr Formula decode(unsigned code)
{
    return {Blend(code & 15), uint8_t(code >> 4 & 15), uint8_t(code >> 8 & 15), uint8_t(code >> 12 & 15)};
}

template <int Pattern, int Pixel, class Kernel>
inline void write_pixel(Kernel &kernel, const color_t *w, const bool *alike)
{
    constexpr PixelPlan px = Plan<Pattern>::value.pixel[Pixel];
    color_t v;
    if constexpr (px.test == kNoTest)
        v = kernel.template blend<encode(px.alike)>(w);
    else
        v = alike[px.test] ? kernel.template blend<encode(px.alike)>(w)
                           : kernel.template blend<encode(px.differ)>(w);
    kernel.template store<Pixel / 4, Pixel % 4>(v);
}

template <int Pattern, int Test, class Kernel>
inline bool edge_test_alike(Kernel &kernel, const color_t *w)
{
    if constexpr ((Plan<Pattern>::value.tests >> Test & 1) != 0)
        return !kernel.template edge_differs<kTestPair[Test][0], kTestPair[Test][1]>(w);
    else
        return false;
}

template <int Pattern, class Kernel, std::size_t... Pixel>
inline void write_pixels(Kernel &kernel, const color_t *w, const bool *alike,
                         std::index_sequence<Pixel...>)
{
    (write_pixel<Pattern, int(Pixel)>(kernel, w, alike), ...);
}

// The case of one pattern: its edge tests, each made once, then its 16 pixels.
template <int Pattern, class Kernel>
void write_block(Kernel &kernel, const color_t *w)
{
    const bool alike[4] = {
        edge_test_alike<Pattern, kTest42>(kernel, w),
        edge_test_alike<Pattern, kTest26>(kernel, w),
        edge_test_alike<Pattern, kTest68>(kernel, w),
        edge_test_alike<Pattern, kTest84>(kernel, w),
    };
    write_pixels<Pattern>(kernel, w, alike, std::make_index_sequence<16>{});
}

template <class Kernel>
using BlockWriter = void (*)(Kernel &, const color_t *);

template <class Kernel, std::size_t... Pattern>
constexpr std::array<BlockWriter<Kernel>, 256> make_case_table(std::index_sequence<Pattern...>)
{
    return {{&write_block<int(Pattern), Kernel>...}};
}

template <class Kernel>
inline constexpr std::array<BlockWriter<Kernel>, 256> kCaseTable =
    make_case_table<Kernel>(std::make_index_sequence<256>{});

// The blends of common.h by formula code, for kernels that blend as hq4x_32 does.
template <unsigned Code>
inline color_t plain_blend(const color_t *w)
{
    constexpr Formula f = decode(Code);
    if constexpr (f.blend == kCopy)
        return w[5];
    else if constexpr (f.blend == kI1)
        return Interp1(w[f.a], w[f.b]);
    else if constexpr (f.blend == kI2)
        return Interp2(w[f.a], w[f.b], w[f.c]);
    else if constexpr (f.blend == kI3)
        return Interp3(w[f.a], w[f.b]);
    else if constexpr (f.blend == kI5)
        return Interp5(w[f.a], w[f.b]);
    else if constexpr (f.blend == kI6)
        return Interp6(w[f.a], w[f.b], w[f.c]);
    else if constexpr (f.blend == kI7)
        return Interp7(w[f.a], w[f.b], w[f.c]);
    else
        return Interp8(w[f.a], w[f.b]);
}

}  // namespace lumnex

#endif  // LUMNEX_CASE_TABLE_H
