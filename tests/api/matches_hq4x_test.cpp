// With clamped edges, plain alpha, ARGB32 words and packed strides, lumnex_magnify is hq4x_32:
// on an image that reaches every pattern together with both outcomes of each of the four edge
// tests (more than the tests each pattern makes), and on the sizes where the border handling is
// most of the image.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "api_support.h"

namespace {

// Which (pattern, edge test, outcome) triples an image reaches, worked out with Diff on the
// clamped neighbourhoods. The tests, in their fixed argument order: 4-2, 2-6, 6-8, 8-4.
struct Coverage {
    std::array<std::array<std::array<bool, 2>, 4>, 256> seen{};

    std::string missing() const
    {
        static const char *const names[4] = {"4-2", "2-6", "6-8", "8-4"};
        std::string text;
        int count = 0;
        for (int p = 0; p < 256; ++p)
            for (int t = 0; t < 4; ++t)
                for (int o = 0; o < 2; ++o)
                    if (!seen[p][t][o] && ++count <= 10)
                        text += " pattern " + std::to_string(p) + " test " + names[t] + (o ? " differ" : " alike");
        return count == 0 ? "" : std::to_string(count) + " missing, e.g." + text;
    }
};

Coverage coverage_of(const Image &image)
{
    Coverage coverage;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const int pattern = clamped_pattern(image, x, y), tests = clamped_edge_tests(image, x, y);
            for (int t = 0; t < 4; ++t)
                coverage.seen[std::size_t(pattern)][std::size_t(t)][std::size_t(tests >> t & 1)] = true;
        }
    return coverage;
}

TEST(MatchesHq4x, ImageReachingEveryPatternAndTestOutcome)
{
    const Image source = random_image(384, 320, mixed_palette(), 20240611);
    // The comparison below is only as strong as the cases the image reaches.
    ASSERT_EQ("", coverage_of(source).missing());

    EXPECT_EQ("", first_difference(magnify(source, make_options()), hq4x(source)));
}

TEST(MatchesHq4x, DefaultsAndNullOptionsAreThePlainCall)
{
    const Image source = random_image(23, 19, mixed_palette(), 7);
    const Image want = hq4x(source);

    lumnex_options defaults;
    lumnex_options_init(&defaults);
    EXPECT_EQ(LUMNEX_LAYOUT_ARGB32, defaults.layout);
    EXPECT_EQ(LUMNEX_EDGE_CLAMP, defaults.edge);
    EXPECT_EQ(LUMNEX_ALPHA_PLAIN, defaults.alpha);
    EXPECT_EQ(0, defaults.first_row);
    EXPECT_EQ(1, defaults.threads);
    EXPECT_EQ("", first_difference(magnify(source, defaults), want));

    Image got = blank_image(4 * source.width, 4 * source.height, 0x5A5A5A5A);
    ASSERT_EQ(LUMNEX_OK, lumnex_magnify(source.pixels.data(), 4 * source.width, got.pixels.data(), 16 * source.width,
                                        4 * got.pixels.size(), source.width, source.height, nullptr));
    EXPECT_EQ("", first_difference(got, want));
}

// Odd, prime, single-row and single-column sizes: every pixel is near a border, where clamping
// and the neighbour indices are easiest to get wrong. Widths around powers of two (63 .. 65,
// 511 .. 513, 1025), where an implementation that works in runs of columns changes run.
TEST(MatchesHq4x, SmallOddPrimeAndSlimSizes)
{
    const std::array<std::array<int, 2>, 24> sizes = {{{1, 1},  {1, 2},   {2, 1},   {2, 2},   {1, 13},   {13, 1},
                                                       {1, 97}, {97, 1},  {2, 31},  {31, 2},  {3, 3},    {5, 7},
                                                       {7, 5},  {17, 31}, {61, 37}, {127, 3}, {63, 2},   {64, 3},
                                                       {65, 3}, {511, 2}, {512, 3}, {513, 3}, {1025, 2}, {3, 513}}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        const Image source = random_image(size[0], size[1], mixed_palette(), uint32_t(size[0] * 1000 + size[1]));
        EXPECT_EQ("", first_difference(magnify(source, make_options()), hq4x(source)));
    }
}

} // namespace
