// case_rules.h: the rules of the 4x magnifier, as data.
//
// A block is four 2x2 quadrants. Each quadrant is filled by one of sixteen rules, written once
// for the top-left quadrant (TL) in the names of that quadrant: neighbours w[1]..w[9] laid out
//     1 2 3
//     4 5 6
//     7 8 9
// with w[5] the centre, and positions (0,0) (0,1) (1,0) (1,1). The other quadrants are mirror
// images of TL (kMirrorNeighbour, kMirrorPosition, kMirrorTest). Which rule a quadrant takes
// depends on its view of the difference pattern (bit 0 for w[1] .. bit 7 for w[9], w[5] having
// none), through kEdgeCornerRule, kBothEdgesDifferGrid and the stretch exceptions.
//
// Everything here is constexpr; case_table.h expands it into one straight-line case per pattern.
#ifndef LUMNEX_CASE_RULES_H
#define LUMNEX_CASE_RULES_H

#include <cstdint>

namespace lumnex {

// The blends a formula may use; kCopy is a plain copy of the centre.
enum Blend : uint8_t { kCopy, kI1, kI2, kI3, kI5, kI6, kI7, kI8 };

// One pixel's formula: a blend of neighbours a, b (and c), in argument order.
struct Formula {
    Blend blend;
    uint8_t a, b, c;
};

constexpr bool operator==(Formula x, Formula y) { return x.blend == y.blend && x.a == y.a && x.b == y.b && x.c == y.c; }

constexpr Formula W5 = {kCopy, 5, 0, 0};
constexpr Formula I1(int a, int b) { return {kI1, uint8_t(a), uint8_t(b), 0}; }
constexpr Formula I2(int a, int b, int c) { return {kI2, uint8_t(a), uint8_t(b), uint8_t(c)}; }
constexpr Formula I3(int a, int b) { return {kI3, uint8_t(a), uint8_t(b), 0}; }
constexpr Formula I5(int a, int b) { return {kI5, uint8_t(a), uint8_t(b), 0}; }
constexpr Formula I6(int a, int b, int c) { return {kI6, uint8_t(a), uint8_t(b), uint8_t(c)}; }
constexpr Formula I7(int a, int b, int c) { return {kI7, uint8_t(a), uint8_t(b), uint8_t(c)}; }
constexpr Formula I8(int a, int b) { return {kI8, uint8_t(a), uint8_t(b), 0}; }

// The four edge tests, each a comparison of two edge neighbours made as Diff(first, second):
// 4-2 is Diff(w[4], w[2]), 2-6 Diff(w[2], w[6]), 6-8 Diff(w[6], w[8]), 8-4 Diff(w[8], w[4]).
enum EdgeTest : uint8_t { kTest42, kTest26, kTest68, kTest84, kNoTest };
constexpr uint8_t kTestPair[4][2] = {{4, 2}, {2, 6}, {6, 8}, {8, 4}};

// A rule: its test and the four TL pixels (0,0) (0,1) (1,0) (1,1) on each outcome. An
// unconditional rule has kNoTest and the same formulas on both sides.
struct Rule {
    char letter;
    EdgeTest test;
    Formula alike[4];
    Formula differ[4];
};

// clang-format off
constexpr Rule kRules[] = {
    {'A', kNoTest, {I2(5, 2, 4), I6(5, 2, 4), I6(5, 4, 2), I7(5, 4, 2)},
                   {I2(5, 2, 4), I6(5, 2, 4), I6(5, 4, 2), I7(5, 4, 2)}},
    {'B', kNoTest, {I8(5, 1), I1(5, 1), I6(5, 4, 1), I3(5, 1)},
                   {I8(5, 1), I1(5, 1), I6(5, 4, 1), I3(5, 1)}},
    {'C', kNoTest, {I8(5, 1), I6(5, 2, 1), I1(5, 1), I3(5, 1)},
                   {I8(5, 1), I6(5, 2, 1), I1(5, 1), I3(5, 1)}},
    {'D', kNoTest, {I8(5, 4), I3(5, 4), I8(5, 4), I3(5, 4)},
                   {I8(5, 4), I3(5, 4), I8(5, 4), I3(5, 4)}},
    {'E', kNoTest, {I8(5, 2), I8(5, 2), I3(5, 2), I3(5, 2)},
                   {I8(5, 2), I8(5, 2), I3(5, 2), I3(5, 2)}},
    {'F', kTest26, {I1(5, 2), I1(2, 5), I8(5, 4), I3(5, 4)},
                   {I8(5, 4), I3(5, 4), I8(5, 4), I3(5, 4)}},
    {'G', kTest84, {I1(5, 4), I8(5, 2), I1(4, 5), I3(5, 2)},
                   {I8(5, 2), I8(5, 2), I3(5, 2), I3(5, 2)}},
    {'H', kNoTest, {I8(5, 1), I1(5, 1), I1(5, 1), I3(5, 1)},
                   {I8(5, 1), I1(5, 1), I1(5, 1), I3(5, 1)}},
    {'J', kTest42, {I5(2, 4), I5(2, 5), I5(4, 5), W5},
                   {I8(5, 1), I1(5, 1), I1(5, 1), I3(5, 1)}},
    {'K', kTest42, {I5(2, 4), I5(2, 5), I5(4, 5), W5},
                   {W5, W5, W5, W5}},
    {'L', kTest42, {I5(2, 4), I8(2, 4), I2(4, 5, 2), I7(5, 4, 2)},
                   {I8(5, 1), I1(5, 1), I1(5, 1), I3(5, 1)}},
    {'M', kTest42, {I5(2, 4), I8(2, 4), I2(4, 5, 2), I7(5, 4, 2)},
                   {W5, W5, W5, W5}},
    {'N', kTest42, {I5(2, 4), I2(2, 5, 4), I8(4, 2), I7(5, 4, 2)},
                   {I8(5, 1), I1(5, 1), I1(5, 1), I3(5, 1)}},
    {'P', kTest42, {I5(2, 4), I2(2, 5, 4), I8(4, 2), I7(5, 4, 2)},
                   {W5, W5, W5, W5}},
    {'Q', kTest42, {I2(5, 2, 4), I1(5, 2), I1(5, 4), W5},
                   {I8(5, 1), I1(5, 1), I1(5, 1), I3(5, 1)}},
    {'R', kTest42, {I2(5, 2, 4), W5, W5, W5},
                   {W5, W5, W5, W5}},
};
// clang-format on
constexpr int kRuleCount = sizeof kRules / sizeof kRules[0];

// The rule chosen from the edge neighbours w[2], w[4] and the corner w[1], indexed
// [w2 differs][w4 differs][w1 differs]. '*' defers to the grid below; D and E give way to F and
// G in the stretch exceptions.
constexpr char kEdgeCornerRule[2][2][2] = {
    {{'A', 'A'}, {'C', 'E'}},
    {{'B', 'D'}, {'*', '*'}},
};

// Both edge neighbours differ: the rule depends on the other five. Row: w[3], w[6], w[7] as three
// bits (w[3] highest, 1 = differs); column: w[8], w[9] likewise; each cell holds the rule when w[1]
// is alike, then when it differs.
// clang-format off
constexpr char kBothEdgesDifferGrid[8][4][3] = {
    {"JK", "JK", "KK", "QK"},
    {"NP", "NP", "HK", "QK"},
    {"KK", "QK", "QK", "QK"},
    {"QK", "QP", "QK", "HK"},
    {"LM", "LM", "QK", "QM"},
    {"QR", "QR", "HR", "HR"},
    {"HK", "QK", "QK", "HK"},
    {"HR", "HR", "HR", "HR"},
};
// clang-format on

// F takes D's place (w[1], w[2] differ, w[4] alike) and G takes E's (w[1], w[4] differ, w[2]
// alike) when the neighbours that differ among w[3], w[6], w[7], w[8], w[9] are exactly one of
// these sets: the patterns in which the neighbouring quadrant stretches its edge towards TL.
constexpr uint8_t kStretchSets[2][5][5] = {
    {{6}, {3, 6}, {6, 7}, {3, 6, 7}, {3, 6, 7, 8}}, // F
    {{8}, {3, 8}, {7, 8}, {3, 7, 8}, {3, 6, 7, 8}}, // G
};

// Quadrants, in block order, and the names each takes for TL's neighbours, positions and tests.
enum Quadrant : uint8_t { kTL, kTR, kBL, kBR };
constexpr uint8_t kMirrorNeighbour[4][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
    {0, 3, 2, 1, 6, 5, 4, 9, 8, 7},
    {0, 7, 8, 9, 4, 5, 6, 1, 2, 3},
    {0, 9, 8, 7, 6, 5, 4, 3, 2, 1},
};
// Block position (row * 4 + column) of TL's (0,0), (0,1), (1,0), (1,1).
constexpr uint8_t kMirrorPosition[4][4] = {
    {0, 1, 4, 5},
    {3, 2, 7, 6},
    {12, 13, 8, 9},
    {15, 14, 11, 10},
};
// The test that TL's 4-2, 2-6 and 8-4 become (TL never names 6-8).
constexpr EdgeTest kMirrorTest[4][4] = {
    {kTest42, kTest26, kTest68, kTest84},
    {kTest26, kTest42, kTest84, kTest68},
    {kTest84, kTest68, kTest26, kTest42},
    {kTest68, kTest84, kTest42, kTest26},
};

// The pattern bit of neighbour k (k != 5).
constexpr int pattern_bit(int k) { return k < 5 ? k - 1 : k - 2; }

} // namespace lumnex

#endif // LUMNEX_CASE_RULES_H
