// factor_rules.h: what the engine derives from how each factor is made (LUMNEX_FACTORS,
// lumnex.h): how far the magnifier reads beyond a pixel whose output it writes, and the widest
// source whose one row a band can hold. A factor added to the list gets both from its entry.
#ifndef LUMNEX_FACTOR_RULES_H
#define LUMNEX_FACTOR_RULES_H

#include <lumnex/lumnex.h>

#include <algorithm>
#include <cstdint>

namespace lumnex_io {

namespace factor_rules {

enum class Making { magnified, averaged };

struct Entry {
    uint32_t factor;
    Making how;
    uint32_t from; // 1: the source image
};

constexpr Entry kEntries[] = {
#define LUMNEX_FACTOR(f, how, from) {f, Making::how, from},
    LUMNEX_FACTORS(LUMNEX_FACTOR)
#undef LUMNEX_FACTOR
};

constexpr const Entry &entry_of(uint32_t factor)
{
    for (const Entry &entry : kEntries)
        if (entry.factor == factor)
            return entry;
    return kEntries[0]; // not reached for a factor the options accepted
}

// A reach in source pixels, as a fraction.
struct Reach {
    uint64_t numerator, denominator;
};

// Each pass of the method reads one pixel of its source beyond the pixel it magnifies: one
// source pixel for the first pass, 1/from of one for a pass over from's result. An average
// stays inside the blocks of the pixels it averages, so it reads nothing more.
constexpr Reach exact_reach(uint32_t factor)
{
    if (factor == 1)
        return Reach{0, 1};
    const Entry &made = entry_of(factor);
    const Reach before = exact_reach(made.from);
    if (made.how == Making::averaged)
        return before;
    return Reach{before.numerator * made.from + before.denominator, before.denominator * made.from};
}

// The pixels of output, and of the results it is made from, that one source pixel of a row
// holds at once: its own factor^2 output pixels; and for an average, the rows of the result it
// averages that one row of that result's pass makes (LUMNEX_SCALE rows, from pixels a source
// pixel wide: the library's scratch).
constexpr uint64_t held_per_pixel(uint32_t factor)
{
    const Entry &made = entry_of(factor);
    const uint64_t own = uint64_t{factor} * factor;
    return made.how == Making::averaged ? std::max<uint64_t>(own, uint64_t{LUMNEX_SCALE} * made.from) : own;
}

} // namespace factor_rules

// How far, in whole source pixels, the magnifier at factor reads beyond a pixel whose output it
// writes.
constexpr uint32_t reach_of(uint32_t factor)
{
    const factor_rules::Reach reach = factor_rules::exact_reach(factor);
    return static_cast<uint32_t>((reach.numerator + reach.denominator - 1) / reach.denominator);
}

// The widest source at factor: LUMNEX_WIDEST_BAND is that of 4x, whose one source row holds
// LUMNEX_SCALE^2 pixels of output a source pixel; a factor whose row holds more is narrower by as
// much.
constexpr uint64_t widest_input(uint32_t factor)
{
    return uint64_t{LUMNEX_WIDEST_BAND} * factor_rules::held_per_pixel(LUMNEX_SCALE) /
           factor_rules::held_per_pixel(factor);
}

} // namespace lumnex_io

#endif // LUMNEX_FACTOR_RULES_H
