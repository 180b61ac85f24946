// The worked blocks of patterns 0, 10, 19, 73, 90, 189, 231 and 255, formula by formula, on
// neighbourhoods whose nine pixels all differ from each other in colour and alpha.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <lumnex/common.h>
#include "model.h"
#include "pattern_fixtures.h"
#include "test_images.h"

namespace {

// "I6(5,2,4)" is Interp6(w[5], w[2], w[4]); "w[5]" is the centre itself.
uint32_t evaluate(const std::string &formula, const Neighbourhood &w)
{
    if (formula == "w[5]")
        return w[5];
    const int blend = formula[1] - '0';
    const auto arg = [&](std::size_t i) { return w[formula[3 + 2 * i] - '0']; };
    switch (blend) {
    case 1: return Interp1(arg(0), arg(1));
    case 2: return Interp2(arg(0), arg(1), arg(2));
    case 3: return Interp3(arg(0), arg(1));
    case 5: return Interp5(arg(0), arg(1));
    case 6: return Interp6(arg(0), arg(1), arg(2));
    case 7: return Interp7(arg(0), arg(1), arg(2));
    case 8: return Interp8(arg(0), arg(1));
    default: ADD_FAILURE() << "no such formula: " << formula; return 0;
    }
}

struct WorkedBlock {
    int pattern;
    int tests;     // the tests the pattern makes
    int differing; // those of them that give differ
    const char *rows[4];
};

// Patterns 0, 90, 189, 231 and 255 and pattern 19's alike block are the blocks worked out with
// the case table. Pattern 19's differ block and pattern 10's blocks are put together from the
// rules of each quadrant as the worked examples name them (10: TL J, TR B, BL C, BR A;
// 19: TL F, TR L, BL A, BR C), carried to their quadrants by the mirrors.
// clang-format off
const WorkedBlock worked_blocks[] = {
    {0, 0, 0,
     {"I2(5,2,4) I6(5,2,4) I6(5,2,6) I2(5,2,6)", "I6(5,4,2) I7(5,4,2) I7(5,6,2) I6(5,6,2)",
      "I6(5,4,8) I7(5,4,8) I7(5,6,8) I6(5,6,8)", "I2(5,8,4) I6(5,8,4) I6(5,8,6) I2(5,8,6)"}},
    {10, test_4_2, 0,
     {"I5(2,4) I5(2,5) I1(5,3) I8(5,3)", "I5(4,5) w[5] I3(5,3) I6(5,6,3)",
      "I1(5,7) I3(5,7) I7(5,6,8) I6(5,6,8)", "I8(5,7) I6(5,8,7) I6(5,8,6) I2(5,8,6)"}},
    {10, test_4_2, test_4_2,
     {"I8(5,1) I1(5,1) I1(5,3) I8(5,3)", "I1(5,1) I3(5,1) I3(5,3) I6(5,6,3)",
      "I1(5,7) I3(5,7) I7(5,6,8) I6(5,6,8)", "I8(5,7) I6(5,8,7) I6(5,8,6) I2(5,8,6)"}},
    {19, test_2_6, 0,
     {"I1(5,2) I1(2,5) I8(2,6) I5(2,6)", "I8(5,4) I3(5,4) I7(5,6,2) I2(6,5,2)",
      "I6(5,4,8) I7(5,4,8) I3(5,9) I1(5,9)", "I2(5,8,4) I6(5,8,4) I6(5,8,9) I8(5,9)"}},
    {19, test_2_6, test_2_6,
     {"I8(5,4) I3(5,4) I1(5,3) I8(5,3)", "I8(5,4) I3(5,4) I3(5,3) I1(5,3)",
      "I6(5,4,8) I7(5,4,8) I3(5,9) I1(5,9)", "I2(5,8,4) I6(5,8,4) I6(5,8,9) I8(5,9)"}},
    {90, 15, 0,
     {"I2(5,2,4) I1(5,2) I1(5,2) I2(5,2,6)", "I1(5,4) w[5] w[5] I1(5,6)",
      "I1(5,4) w[5] w[5] I1(5,6)", "I2(5,8,4) I1(5,8) I1(5,8) I2(5,8,6)"}},
    {90, 15, 15,
     {"I8(5,1) I1(5,1) I1(5,3) I8(5,3)", "I1(5,1) I3(5,1) I3(5,3) I1(5,3)",
      "I1(5,7) I3(5,7) I3(5,9) I1(5,9)", "I8(5,7) I1(5,7) I1(5,9) I8(5,9)"}},
    {189, 0, 0,
     {"I8(5,2) I8(5,2) I8(5,2) I8(5,2)", "I3(5,2) I3(5,2) I3(5,2) I3(5,2)",
      "I3(5,8) I3(5,8) I3(5,8) I3(5,8)", "I8(5,8) I8(5,8) I8(5,8) I8(5,8)"}},
    {231, 0, 0,
     {"I8(5,4) I3(5,4) I3(5,6) I8(5,6)", "I8(5,4) I3(5,4) I3(5,6) I8(5,6)",
      "I8(5,4) I3(5,4) I3(5,6) I8(5,6)", "I8(5,4) I3(5,4) I3(5,6) I8(5,6)"}},
    {255, 15, 0,
     {"I2(5,2,4) w[5] w[5] I2(5,2,6)", "w[5] w[5] w[5] w[5]", "w[5] w[5] w[5] w[5]",
      "I2(5,8,4) w[5] w[5] I2(5,8,6)"}},
    {255, 15, test_2_6 | test_8_4,  // each corner follows its own test
     {"I2(5,2,4) w[5] w[5] w[5]", "w[5] w[5] w[5] w[5]", "w[5] w[5] w[5] w[5]",
      "w[5] w[5] w[5] I2(5,8,6)"}},
    {255, 15, 15,
     {"w[5] w[5] w[5] w[5]", "w[5] w[5] w[5] w[5]", "w[5] w[5] w[5] w[5]", "w[5] w[5] w[5] w[5]"}},
};
// clang-format on

TEST(WorkedExamples, BlocksFormulaByFormula)
{
    for (const WorkedBlock &worked : worked_blocks) {
        SCOPED_TRACE("pattern " + std::to_string(worked.pattern) + ", tests differing " +
                     std::to_string(worked.differing));
        const std::optional<Neighbourhood> w = neighbourhood_with(worked.pattern, worked.tests, worked.differing);
        ASSERT_TRUE(w.has_value());
        const Block block = block_of(magnified(image_of(*w)), 1, 1);
        for (int r = 0; r < 4; ++r) {
            std::istringstream formulas(worked.rows[r]);
            std::string formula;
            for (int c = 0; c < 4 && formulas >> formula; ++c)
                EXPECT_EQ(hex(evaluate(formula, *w)), hex(block[4 * r + c]))
                    << "(" << r << ", " << c << ") should be " << formula;
        }
    }
}

// Exchanging w[2] with w[4], w[3] with w[7] and w[6] with w[8] turns pattern 19 into 73.
Neighbourhood transposed(const Neighbourhood &w) { return {0, w[1], w[4], w[7], w[2], w[5], w[8], w[3], w[6], w[9]}; }

TEST(WorkedExamples, Pattern73IsPattern19Transposed)
{
    for (int differing : {0, test_2_6}) {
        const std::optional<Neighbourhood> w19 = neighbourhood_with(19, test_2_6, differing);
        ASSERT_TRUE(w19.has_value());
        const Block block19 = block_of(magnified(image_of(*w19)), 1, 1);
        const Neighbourhood w73 = transposed(*w19);
        ASSERT_EQ(73, lumnex_model::pattern_of(w73.data()));
        const Block block73 = block_of(magnified(image_of(w73)), 1, 1);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(hex(block19[4 * c + r]), hex(block73[4 * r + c]))
                    << "(" << r << ", " << c << "), test 2-6 of pattern 19 " << (differing ? "differing" : "alike");
    }
}

} // namespace
