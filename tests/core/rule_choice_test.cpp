// The model's choice of rules and tests against the top-left rule of every pattern, worked out
// once by hand.
#include <gtest/gtest.h>

#include <bitset>
#include <map>
#include <string>

#include "model.h"

namespace {

// The top-left rule of pattern 16*row + column, worked out by hand from the choice by the edge
// and corner neighbours, the grid for two differing edge neighbours and the stretch exceptions:
// an independent derivation of what the model computes.
const char *const top_left_rules[16] = {
    "AABDAABDCEJKCELM", //   0-15
    "AABFAABFCEKKCEHK", //  16-31
    "AABDAABDCENPCEQR", //  32-47
    "AABFAABFCEQKCEHR", //  48-63
    "AABDAABDCGKKCGQK", //  64-79
    "AABDAABDCEQKCEQK", //  80-95
    "AABDAABDCGHKCGHR", //  96-111
    "AABDAABFCEQKCGHR", // 112-127
    "AABDAABDCEJKCELM", // 128-143
    "AABDAABDCEQKCEQK", // 144-159
    "AABDAABDCENPCEQR", // 160-175
    "AABDAABDCEQPCEHR", // 176-191
    "AABDAABDCEQKCEQM", // 192-207
    "AABDAABDCEQKCEHK", // 208-223
    "AABDAABDCEQKCEHR", // 224-239
    "AABDAABDCEHKCEHR", // 240-255
};

TEST(RuleChoice, TopLeftRuleOfEveryPattern)
{
    for (int pattern = 0; pattern < 256; ++pattern)
        EXPECT_EQ(top_left_rules[pattern / 16][pattern % 16], lumnex_model::top_left_rule(pattern))
            << "pattern " << pattern;
}

TEST(RuleChoice, NumberOfTestsPerPattern)
{
    std::map<int, int> patterns_by_tests;
    std::map<int, std::string> patterns_with_many;
    for (int pattern = 0; pattern < 256; ++pattern) {
        const int tests = static_cast<int>(std::bitset<4>(lumnex_model::tests_made(pattern)).count());
        ++patterns_by_tests[tests];
        if (tests >= 3)
            patterns_with_many[tests] += std::to_string(pattern) + " ";
    }
    EXPECT_EQ((std::map<int, int>{{0, 112}, {1, 88}, {2, 46}, {3, 4}, {4, 6}}), patterns_by_tests);
    EXPECT_EQ("127 223 251 254 ", patterns_with_many[3]);
    EXPECT_EQ("90 91 94 122 218 255 ", patterns_with_many[4]);
}

TEST(RuleChoice, TestsOfTheWorkedPatterns)
{
    const struct {
        int pattern;
        int tests; // bit 0: 4-2, bit 1: 2-6, bit 2: 6-8, bit 3: 8-4
    } worked[] = {{0, 0}, {10, 1}, {19, 2}, {73, 8}, {90, 15}, {189, 0}, {231, 0}, {255, 15}};
    for (const auto &w : worked)
        EXPECT_EQ(w.tests, lumnex_model::tests_made(w.pattern)) << "pattern " << w.pattern;
}

} // namespace
