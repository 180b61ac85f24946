// case_table.h: the 256 cases of the magnifier, expanded by the compiler from case_rules.h.
//
// block_plan(pattern) works out at compile time, for every pixel (r, c) of the block, its
// formula on each outcome of the edge test it depends on (already carried over to its quadrant),
// and which of the four tests the block makes. The scans do not run it pixel by pixel: the block
// table (block_table.h) is derived from these plans, as weights. kCaseTable<Cases> holds one
// straight-line case per pattern, built from a Cases class with
//   template <int Pattern> static void write(const color_t *centre, std::ptrdiff_t up,
//       std::ptrdiff_t down, unsigned alike, unsigned char *block, std::ptrdiff_t stride)
// where the neighbours are centre[up - 1], centre[up], centre[up + 1] (w[1] w[2] w[3]),
// centre[-1], centre[0], centre[1] (w[4] w[5] w[6]) and centre[down - 1] .. centre[down + 1]
// (w[7] w[8] w[9]); bit t of alike says that edge test t (kTest42 .. kTest84) found its two
// neighbours alike, for every test the pattern makes (the others are ignored); and pixel (r, c)
// goes to the four bytes at block + r * stride + 4 * c, a word in memory order (no alignment).
// PixelCases (below) computes such a case formula by formula with a Blender: with AwareAlpha it
// is the readable form that the tests hold the table-driven alpha-aware blocks to.
#ifndef LUMNEX_CASE_TABLE_H
#define LUMNEX_CASE_TABLE_H

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "case_rules.h"
#include "common.h"

namespace lumnex {

// A blend's weights for its first, second and third colour (w3 = 0 for two colours) and the
// shift that divides by their sum, taken from common.h's LUMNEX_INTERPn_WEIGHTS; the copy of the
// centre is the one-colour blend 1 : 0 : 0.
struct BlendWeights {
    uint32_t w1, w2, w3, shift;
};

constexpr BlendWeights blend_weights(uint32_t w1, uint32_t w2, uint32_t w3)
{
    uint32_t shift = 0;
    while ((1u << shift) < w1 + w2 + w3)
        ++shift;
    return {w1, w2, w3, shift};
}

constexpr BlendWeights blend_weights(Blend blend)
{
    switch (blend) {
    case kI1: return blend_weights(LUMNEX_INTERP1_WEIGHTS);
    case kI2: return blend_weights(LUMNEX_INTERP2_WEIGHTS);
    case kI3: return blend_weights(LUMNEX_INTERP3_WEIGHTS);
    case kI5: return blend_weights(LUMNEX_INTERP5_WEIGHTS);
    case kI6: return blend_weights(LUMNEX_INTERP6_WEIGHTS);
    case kI7: return blend_weights(LUMNEX_INTERP7_WEIGHTS);
    case kI8: return blend_weights(LUMNEX_INTERP8_WEIGHTS);
    case kCopy: break;
    }
    return blend_weights(1, 0, 0);
}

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
    EdgeTest test; // the block test this pixel depends on, or kNoTest
    Formula alike, differ;
};

struct BlockPlan {
    PixelPlan pixel[16]; // row * 4 + column
    unsigned tests;      // bit t set when the block makes test t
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

constexpr bool same_recipe(const BlockPlan &a, const BlockPlan &b)
{
    if (a.tests != b.tests)
        return false;
    for (int p = 0; p < 16; ++p)
        if (a.pixel[p].test != b.pixel[p].test || !(a.pixel[p].alike == b.pixel[p].alike) ||
            !(a.pixel[p].differ == b.pixel[p].differ))
            return false;
    return true;
}

// For each pattern, the first pattern with the same recipe - the same tests and the same
// formula for every pixel on every outcome. The 256 patterns have 157 recipes; patterns that
// share one share its case (and its entries of the block table).
constexpr std::array<uint8_t, 256> recipe_patterns()
{
    BlockPlan plans[256] = {};
    std::array<uint8_t, 256> first{};
    for (int p = 0; p < 256; ++p) {
        plans[p] = block_plan(p);
        first[p] = uint8_t(p);
        for (int q = 0; q < p; ++q)
            if (same_recipe(plans[q], plans[p])) {
                first[p] = uint8_t(q);
                break;
            }
    }
    return first;
}
inline constexpr std::array<uint8_t, 256> kRecipePattern = recipe_patterns();

// A formula as a template argument (C++17 takes no class-type template parameters).
constexpr unsigned encode(Formula f) { return f.blend | f.a << 4 | f.b << 8 | f.c << 12; }
constexpr Formula decode(unsigned code)
{
    return {Blend(code & 15), uint8_t(code >> 4 & 15), uint8_t(code >> 8 & 15), uint8_t(code >> 12 & 15)};
}

// Every case function is marked LUMNEX_CASE_CODE. Under AddressSanitizer a case's checked loads
// and stores made the compiler several times slower on a unit of 256 cases (docs/performance.md),
// so the cases go unchecked: they read only a neighbourhood and write only a block, at offsets
// fixed at compile time.
#if defined(__GNUC__)
#define LUMNEX_CASE_CODE __attribute__((no_sanitize("address")))
#else
#define LUMNEX_CASE_CODE
#endif

using CaseFn = void (*)(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, unsigned alike,
                        unsigned char *block, std::ptrdiff_t stride);

template <class Cases, std::size_t... Pattern>
constexpr std::array<CaseFn, 256> make_case_table(std::index_sequence<Pattern...>)
{
    return {{&Cases::template write<kRecipePattern[Pattern]>...}};
}

template <class Cases>
inline constexpr std::array<CaseFn, 256> kCaseTable = make_case_table<Cases>(std::make_index_sequence<256>{});

// The tests each pattern's block makes (bit t for test t), for code that replays comparisons.
template <std::size_t... Pattern>
constexpr std::array<uint8_t, 256> make_tests_made(std::index_sequence<Pattern...>)
{
    return {{uint8_t(Plan<int(Pattern)>::value.tests)...}};
}
inline constexpr std::array<uint8_t, 256> kTestsMade = make_tests_made(std::make_index_sequence<256>{});

// Cases that compute the block pixel by pixel with a Blender, which provides
//   Blender::Neighbourhood(centre, up, down)         the nine neighbours in the form it blends
//   template <unsigned Code> color_t blend(const Neighbourhood &)   one formula (encode())
// for the portable path and for the alpha-aware mode's alpha-weighted blocks.
template <class Blender>
struct PixelCases {
    using Neighbourhood = typename Blender::Neighbourhood;

    template <int Pattern, int Pixel>
    LUMNEX_CASE_CODE static color_t pixel(const Neighbourhood &w, unsigned alike)
    {
        constexpr PixelPlan px = Plan<Pattern>::value.pixel[Pixel];
        if constexpr (px.test == kNoTest)
            return Blender::template blend<encode(px.alike)>(w);
        else
            return (alike >> px.test & 1u) != 0 ? Blender::template blend<encode(px.alike)>(w)
                                                : Blender::template blend<encode(px.differ)>(w);
    }

    template <int Pattern, std::size_t... Pixel>
    LUMNEX_CASE_CODE static void write_pixels(const Neighbourhood &w, unsigned alike, unsigned char *block,
                                              std::ptrdiff_t stride, std::index_sequence<Pixel...>)
    {
        const color_t v[16] = {pixel<Pattern, int(Pixel)>(w, alike)...};
        for (int r = 0; r < 4; ++r)
            std::memcpy(block + r * stride, v + 4 * r, 16);
    }

    template <int Pattern>
    LUMNEX_CASE_CODE static void write(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, unsigned alike,
                                       unsigned char *block, std::ptrdiff_t stride)
    {
        const Neighbourhood w(centre, up, down);
        write_pixels<Pattern>(w, alike, block, stride, std::make_index_sequence<16>{});
    }
};

} // namespace lumnex

#endif // LUMNEX_CASE_TABLE_H
