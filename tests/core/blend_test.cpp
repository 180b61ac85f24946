// The ten blends: every weight in every channel, truncation, argument order, no carries between
// channels, and agreement with plain per-channel arithmetic on random colours.
#include <gtest/gtest.h>

#include <random>

#include <lumnex/common.h>
#include "test_images.h"

namespace {

// One row of the table the tests loop over. The weights and alone_255 describe the same blend in
// two ways, and different tests use them, so a changed blend needs both updated.
struct Blend {
    const char *name;
    // One signature for all ten, so that a loop can call any of them with three colours.
    color_t (*call)(color_t c1, color_t c2, color_t c3); // two-colour blends ignore c3
    int colours;
    // In argument order, with 0 for the missing third colour. They must add up to 1 << shift,
    // which the last test asserts before it uses them.
    unsigned weights[3];
    int shift;
    // The channel of the result when one argument has 255 in that channel and the others 0, as
    // the blends' definition tabulates it; -1 where the blend has no such argument.
    int alone_255[3];
};

// Each alone_255 value is weight * 255 >> shift, rounded down: Interp1 has 3 * 255 / 4 = 191 and
// 255 / 4 = 63, Interp10 has 14 * 255 / 16 = 223 and 255 / 16 = 15.
const Blend blends[] = {
    {"Interp1", [](color_t a, color_t b, color_t) { return Interp1(a, b); }, 2, {3, 1, 0}, 2, {191, 63, -1}},
    {"Interp2", [](color_t a, color_t b, color_t c) { return Interp2(a, b, c); }, 3, {2, 1, 1}, 2, {127, 63, 63}},
    {"Interp3", [](color_t a, color_t b, color_t) { return Interp3(a, b); }, 2, {7, 1, 0}, 3, {223, 31, -1}},
    {"Interp4", [](color_t a, color_t b, color_t c) { return Interp4(a, b, c); }, 3, {2, 7, 7}, 4, {31, 111, 111}},
    {"Interp5", [](color_t a, color_t b, color_t) { return Interp5(a, b); }, 2, {1, 1, 0}, 1, {127, 127, -1}},
    {"Interp6", [](color_t a, color_t b, color_t c) { return Interp6(a, b, c); }, 3, {5, 2, 1}, 3, {159, 63, 31}},
    {"Interp7", [](color_t a, color_t b, color_t c) { return Interp7(a, b, c); }, 3, {6, 1, 1}, 3, {191, 31, 31}},
    {"Interp8", [](color_t a, color_t b, color_t) { return Interp8(a, b); }, 2, {5, 3, 0}, 3, {159, 95, -1}},
    {"Interp9", [](color_t a, color_t b, color_t c) { return Interp9(a, b, c); }, 3, {2, 3, 3}, 3, {63, 95, 95}},
    {"Interp10", [](color_t a, color_t b, color_t c) { return Interp10(a, b, c); }, 3, {14, 1, 1}, 4, {223, 15, 15}},
};

// The argument loop stops at the blend's own number of colours, so the -1 entries are never used
// as an expected value.
TEST(Blends, EachWeightShowsAloneInEachChannel)
{
    for (const Blend &blend : blends)
        for (int argument = 0; argument < blend.colours; ++argument)
            for (int shift : {0, 8, 16, 24}) {
                color_t c[3] = {0, 0, 0};
                c[argument] = 0xFFu << shift;
                // The cast comes before the shift because a value such as 223 moved up to bit 24
                // does not fit a signed int.
                EXPECT_EQ(static_cast<uint32_t>(blend.alone_255[argument]) << shift, blend.call(c[0], c[1], c[2]))
                    << blend.name << ", argument " << argument + 1 << ", channel at bit " << shift;
                // All four channels at once: no carry from one channel reaches the next.
                c[argument] = 0xFFFFFFFF;
                // The multiplication repeats the byte in all four channels: 191 becomes
                // 0xBFBFBFBF.
                EXPECT_EQ(0x01010101u * static_cast<uint32_t>(blend.alone_255[argument]), blend.call(c[0], c[1], c[2]))
                    << blend.name << ", argument " << argument + 1 << ", all channels";
            }
}

// As the weights add up to the divisor, equal channels divide without a remainder and nothing is
// lost to truncation. 0x01020304 differs in every channel, so swapped channels would show.
TEST(Blends, EqualColoursComeBackUnchanged)
{
    for (const Blend &blend : blends)
        for (color_t colour : {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0x80FF00FFu, 0x01020304u})
            EXPECT_EQ(colour, blend.call(colour, colour, colour)) << blend.name << " of " << hex(colour);
}

TEST(Blends, TruncateAndKeepArgumentOrder)
{
    // The sum is truncated once, not each product: Interp7 of 255, 255 and 0 is 7 * 255 / 8 = 223
    // (0xDF), where separate truncation would give 191 + 31 = 222. In the last case alpha is (255
    // + 128) / 4 = 95 (0x5F) and red (128 + 48) / 4 = 44 (0x2C).
    const struct {
        color_t result;
        color_t blended;
        const char *what;
    } cases[] = {
        {0x00000000, Interp5(0x01010101, 0), "Interp5 of 1 and 0 truncates to 0"},
        {0x00000000, Interp5(0, 0x01010101), "Interp5 of 0 and 1 truncates to 0"},
        {0x7F7F7F7F, Interp5(0xFFFFFFFF, 0), "Interp5 of 255 and 0"},
        {0x7F123456, Interp5(0xFF123456, 0x00123456), "colours apart in alpha only are blended"},
        {0x06060606, Interp3(0x07070707, 0), "Interp3 of 7 against 0"},
        {0x00000000, Interp3(0, 0x07070707), "Interp3 of 0 against 7"},
        {0x60606060, Interp1(0x80808080, 0), "Interp1 of 128 and 0"},
        {0x20202020, Interp1(0, 0x80808080), "Interp1 of 0 and 128"},
        {0xDF000000, Interp7(0xFF000000, 0xFF000000, 0), "Interp7 of two opaque colours and a clear one"},
        {0xFF000000, Interp2(0xFF000000, 0xFF000000, 0xFF000000), "opaque stays opaque"},
        {0x001F0000, Interp4(0x00FF0000, 0, 0), "red in the first colour only, no leak"},
        {0x5F2C3454, Interp2(0, 0xFF808080, 0x803050D0), "the third colour's alpha counts"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, c.blended) << c.what;
}

TEST(Blends, MatchPerChannelArithmetic)
{
    // The fixed seed repeats the same colours on every run, so a failure can be reproduced.
    std::mt19937 random(20240601);
    for (const Blend &blend : blends) {
        const unsigned weight_sum = blend.weights[0] + blend.weights[1] + blend.weights[2];
        ASSERT_EQ(1u << blend.shift, weight_sum) << blend.name;
        for (int round = 0; round < 20000; ++round) {
            color_t c[3];
            for (color_t &colour : c)
                colour = static_cast<color_t>(random());
            // Two random 32-bit colours are almost never equal, so every fourth round forces it.
            if (round % 4 == 0)
                c[1] = c[0]; // the equality shortcut of the two-colour blends
            uint32_t want = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                unsigned sum = 0;
                // Each channel is taken out and summed on its own, so no carry can reach the
                // expected value. A two-colour blend leaves out c[2], although the call below
                // still passes it a random colour.
                for (int i = 0; i < blend.colours; ++i)
                    sum += blend.weights[i] * (c[i] >> shift & 0xFF);
                want |= (sum / weight_sum) << shift;
            }
            // A mismatch ends the whole test here, so a broken blend reports one set of colours
            // instead of thousands.
            ASSERT_EQ(want, blend.call(c[0], c[1], c[2]))
                << blend.name << "(" << hex(c[0]) << ", " << hex(c[1]) << ", " << hex(c[2]) << ")";
        }
    }
}

} // namespace
