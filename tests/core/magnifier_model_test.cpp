// hq4x_32 against the slow model: every pattern with every outcome of the tests its block makes,
// then random images of awkward sizes.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>

#include <lumnex/common.h>
#include "model.h"
#include "pattern_fixtures.h"
#include "test_images.h"

namespace {

std::string tests_text(int tests, int differing)
{
    const char *names[] = {"4-2", "2-6", "6-8", "8-4"};
    std::string text;
    for (int bit = 0; bit < 4; ++bit)
        if (tests >> bit & 1)
            text += std::string(text.empty() ? "" : ", ") + names[bit] + (differing >> bit & 1 ? " differ" : " alike");
    return text.empty() ? "no tests" : text;
}

TEST(MagnifierAgainstModel, EveryPatternAndEveryOutcomeOfItsTests)
{
    int combinations = 0;
    for (int pattern = 0; pattern < 256; ++pattern) {
        const int tests = lumnex_model::tests_made(pattern);
        // Every subset of the tests, the empty one (all alike) included.
        for (int differing = tests;; differing = (differing - 1) & tests) {
            SCOPED_TRACE("pattern " + std::to_string(pattern) + ", " + tests_text(tests, differing));
            const std::optional<Neighbourhood> w = neighbourhood_with(pattern, tests, differing);
            ASSERT_TRUE(w.has_value());
            ASSERT_EQ(pattern, lumnex_model::pattern_of(w->data()));
            for (int bit = 1; bit <= 8; bit <<= 1) {
                if (!(tests & bit))
                    continue;
                const TestPair pair = pair_of_test(bit);
                ASSERT_EQ((differing & bit) != 0, Diff((*w)[pair.first], (*w)[pair.second]) == 1);
            }
            const Image source = image_of(*w);
            EXPECT_EQ("", first_difference(magnified(source), modelled(source)));
            ++combinations;
            if (differing == 0)
                break;
        }
    }
    // 112 patterns make no test, 88 one, 46 two, 4 three and 6 four.
    EXPECT_EQ(112 + 88 * 2 + 46 * 4 + 4 * 8 + 6 * 16, combinations);
}

// A few colours, some alike each other and some not, one differing from another in alpha only,
// so that random images reach every pattern.
const uint32_t palette[] = {0xFF000000, 0xFF303030, 0xFF606060, 0xFF909090, 0x80909090,
                            0xFFC0C0C0, 0xFFF0F0F0, 0xFF3050D0, 0x00FF00A0};

Image random_image(int width, int height, std::mt19937 &random)
{
    Image image = blank_image(width, height);
    for (uint32_t &pixel : image.pixels)
        pixel = palette[random() % std::size(palette)];
    return image;
}

TEST(MagnifierAgainstModel, RandomImagesOfOddAndPrimeSizes)
{
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {1, 2}, {2, 1},  {1, 13}, {17, 1},  {1, 64},  {64, 1},  {2, 2},
                 {3, 5}, {5, 3}, {7, 11}, {13, 7}, {31, 37}, {61, 67}, {101, 3}, {3, 101}};
    std::mt19937 random(7);
    std::set<int> patterns_seen;
    for (int round = 0; round < 3; ++round)
        for (const auto &size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", round " +
                         std::to_string(round));
            const Image source = random_image(size.width, size.height, random);
            ASSERT_EQ("", first_difference(magnified(source), modelled(source)));
            for (int y = 0; y < source.height; ++y)
                for (int x = 0; x < source.width; ++x)
                    patterns_seen.insert(lumnex_model::pattern_of(neighbourhood_of(source, x, y).data()));
        }
    EXPECT_EQ(256u, patterns_seen.size());
}

} // namespace
