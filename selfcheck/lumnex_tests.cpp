// The self-check: the ten blends of common.h on fixed colours, 23 checks under LumnexCommonTest.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>

#include <lumnex/common.h>

namespace {

// Holds no state; it just groups the tests under one name.
class LumnexCommonTest : public testing::Test {
protected:
    LumnexCommonTest() {}
    virtual ~LumnexCommonTest() {}
};

// With a black first colour only the second one's share remains: 0x80 becoming 0x20 shows a weight
// of 1/4.
TEST_F(LumnexCommonTest, interp2)
{
    EXPECT_EQ(0x202020, Interp1(0, 0x808080));
    // Each byte blends apart and rounds down: (3*0xFF + 0x80) / 4 = 223.25 gives 0xDF.
    EXPECT_EQ(0xDF2098, Interp1(0xFF00A0, 0x808080));
    EXPECT_EQ(0x101010, Interp3(0, 0x808080));
    EXPECT_EQ(0xEF109C, Interp3(0xFF00A0, 0x808080));
    EXPECT_EQ(0x404040, Interp5(0, 0x808080));
    EXPECT_EQ(0xBF4090, Interp5(0xFF00A0, 0x808080));
    EXPECT_EQ(0x303030, Interp8(0, 0x808080));
    EXPECT_EQ(0xCF3094, Interp8(0xFF00A0, 0x808080));
}

TEST_F(LumnexCommonTest, interp3)
{
    EXPECT_EQ(0x2C3454, Interp2(0, 0x808080, 0x3050D0));
    EXPECT_EQ(0xAB34A4, Interp2(0xFF00A0, 0x808080, 0x3050D0));
    // Weights 2, 7 and 7 out of 16: the top byte is 7*(0x80 + 0x30) / 16 = 77 = 0x4D.
    EXPECT_EQ(0x4D5B93, Interp4(0, 0x808080, 0x3050D0));
    EXPECT_EQ(0x6C5BA7, Interp4(0xFF00A0, 0x808080, 0x3050D0));
    EXPECT_EQ(0x262A3A, Interp6(0, 0x808080, 0x3050D0));
    EXPECT_EQ(0xC52A9E, Interp6(0xFF00A0, 0x808080, 0x3050D0));
    EXPECT_EQ(0x161A2A, Interp7(0, 0x808080, 0x3050D0));
    EXPECT_EQ(0xD51AA2, Interp7(0xFF00A0, 0x808080, 0x3050D0));
    EXPECT_EQ(0x424E7E, Interp9(0, 0x808080, 0x3050D0));
    EXPECT_EQ(0x814EA6, Interp9(0xFF00A0, 0x808080, 0x3050D0));
    EXPECT_EQ(0x0B0D15, Interp10(0, 0x808080, 0x3050D0));
    EXPECT_EQ(0xEA0DA1, Interp10(0xFF00A0, 0x808080, 0x3050D0));
}

TEST_F(LumnexCommonTest, alpha)
{
    EXPECT_EQ(0xFF202020, Interp1(0xFF000000, 0xFF808080));
    EXPECT_EQ(0x20404040, Interp5(0, 0x40808080));
    // The alpha byte blends like the others, (0xFF + 0x80) / 4 = 95 = 0x5F; c feeds the failure
    // message, as gtest prints integers in decimal.
    uint32_t c = Interp2(0, 0xFF808080, 0x803050D0);
    EXPECT_EQ(0x5F2C3454, Interp2(0, 0xFF808080, 0x803050D0)) << "Actual hex value: " << std::hex << c;
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede Run: it takes gtest's own flags out of argv. Run's result, nonzero on failure,
    // becomes the exit status.
    testing::InitGoogleTest(&argc, argv);
    return testing::UnitTest::GetInstance()->Run();
}
