// factors.h: the factors of LUMNEX_FACTORS (lumnex.h) as a table, and the rules the library
// derives from how each one is made: which values options->scale takes, the passes of the method
// a factor's result takes, the sizes its coordinates must fit and the work a source pixel costs.
// A factor is made in at most two passes of the method, and an average is of a result that a
// pass made: what factor_bands.cpp has steps for; the checks below refuse any other entry.
#ifndef LUMNEX_FACTORS_H
#define LUMNEX_FACTORS_H

#include <algorithm>
#include <cstdint>

#include "scale.h"

namespace lumnex {

enum class Making { magnified, averaged };

struct Factor {
    int factor;
    Making how;
    int from; // the factor whose result it is made from; 1 is the source image
};

constexpr Factor kFactors[] = {
#define LUMNEX_FACTOR(f, how, from) {f, Making::how, from},
    LUMNEX_FACTORS(LUMNEX_FACTOR)
#undef LUMNEX_FACTOR
};

// The entry of factor, or nullptr when the list has none.
constexpr const Factor *find_factor(int factor)
{
    for (const Factor &entry : kFactors)
        if (entry.factor == factor)
            return &entry;
    return nullptr;
}

constexpr bool known_factor(int factor) { return find_factor(factor) != nullptr; }

// The passes of the method that factor's result takes: 0 for the source.
constexpr int passes_of(int factor)
{
    if (factor == 1)
        return 0;
    const Factor &made = *find_factor(factor);
    return passes_of(made.from) + (made.how == Making::magnified ? 1 : 0);
}

// The side of the block that each 4x4 block of the averaged result becomes; 0 for a factor that
// is not an average.
constexpr int averaged_block(int factor)
{
    const Factor &made = *find_factor(factor);
    return made.how == Making::averaged ? kScale * factor / made.from : 0;
}

// The largest result on the way to factor's, its own included.
constexpr int largest_result(int factor)
{
    return factor == 1 ? 1 : std::max(factor, largest_result(find_factor(factor)->from));
}

// The factor whose sizes (width and height times it) must fit an int32_t. A second pass takes
// the first pass's result as an image of its own, so a factor made through one keeps the limits
// of every result it passes through (8: 16x's); in one pass only the output's sizes are held.
constexpr int widest_factor(int factor) { return passes_of(factor) > 1 ? largest_result(factor) : factor; }

// The source pixels' worth of scanning one source pixel costs: what the last pass reads for it
// (from^2 pixels of the result it magnifies).
constexpr int64_t work_per_pixel(int factor)
{
    const Factor &made = *find_factor(factor);
    return made.how == Making::magnified ? int64_t(made.from) * made.from : work_per_pixel(made.from);
}

// Every entry is one of the steps factor_bands.cpp has.
constexpr bool entries_are_made_as_listed()
{
    for (const Factor &entry : kFactors) {
        if (find_factor(entry.factor) != &entry || (entry.from != 1 && !known_factor(entry.from)))
            return false;
        if (entry.how == Making::magnified && entry.factor != kScale * entry.from)
            return false;
        if (entry.how == Making::averaged) {
            const int block = kScale * entry.factor;
            if (entry.from == 1 || block % entry.from != 0 || (block / entry.from != 2 && block / entry.from != 3) ||
                find_factor(entry.from)->how != Making::magnified)
                return false;
        }
    }
    return true;
}
static_assert(entries_are_made_as_listed(),
              "LUMNEX_FACTORS: each factor once; magnified is 4 times its from, averaged takes a magnified "
              "result's 4x4 blocks to 2x2 or 3x3 (lumnex.h)");

constexpr bool at_most_two_passes()
{
    for (const Factor &entry : kFactors)
        if (passes_of(entry.factor) < 1 || passes_of(entry.factor) > 2)
            return false;
    return true;
}
static_assert(at_most_two_passes(), "LUMNEX_FACTORS: factor_bands.cpp makes a factor in one pass or two");
static_assert(known_factor(kScale), "LUMNEX_FACTORS: the default factor is one of them");

} // namespace lumnex

#endif // LUMNEX_FACTORS_H
