// Neighbourhoods made to order: a centre with a given difference pattern and given outcomes of
// the edge tests that the pattern's block makes. Uses the library's Diff, so RGBtoYUV must be
// filled, and YUV1/YUV2 are overwritten.
#ifndef LUMNEX_TESTS_CORE_PATTERN_FIXTURES_H
#define LUMNEX_TESTS_CORE_PATTERN_FIXTURES_H

#include <optional>

#include "test_images.h"

// The edge tests as the bits of lumnex_model::tests_made: 4-2, 2-6, 6-8, 8-4.
constexpr int test_4_2 = 1, test_2_6 = 2, test_6_8 = 4, test_8_4 = 8;

// A neighbourhood whose centre has `pattern` and whose tests among `tests` (a mask of the bits
// above) give differ exactly where `differing` has a bit. Every pixel has an alpha and a tint of
// its own, so distinct formulas give distinct colours. Nullopt when no such neighbourhood exists.
std::optional<Neighbourhood> neighbourhood_with(int pattern, int tests, int differing);

// The two neighbours that a test compares, in the order the magnifier compares them.
struct TestPair {
    int first;
    int second;
};
TestPair pair_of_test(int test_bit);

#endif // LUMNEX_TESTS_CORE_PATTERN_FIXTURES_H
