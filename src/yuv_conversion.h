// yuv_conversion.h: the colour conversion behind the colour-difference rule, written once.
//
// Full-range BT.601 in exact integers. The coefficients are whole millionths, so with every term
// scaled by 10^6 the rounding (halves up) and the clamp to a byte give exactly what the
// real-valued formula rounds to:
//   Y = 0.299 R + 0.587 G + 0.114 B
//   U = 128 - 0.168736 R - 0.331264 G + 0.5 B
//   V = 128 + 0.5 R - 0.418688 G - 0.081312 B
// init_rgb_to_yuv writes it into RGBtoYUV (yuv_word) for hq4x_32 and Diff; lumnex_magnify
// computes it for each pixel instead, in the single-precision form below, on the portable path
// (path_scalar.cpp) and on the SIMD paths (RowYuv, row_yuv_simd.h). All of them derive from kYuv.
#ifndef LUMNEX_YUV_CONVERSION_H
#define LUMNEX_YUV_CONVERSION_H

#include <cstdint>

namespace lumnex {

// One component: the weights of R, G and B and the offset, in millionths.
struct YuvComponent {
    int64_t r, g, b, offset;
};
constexpr int64_t kYuvScale = 1000000;
constexpr YuvComponent kYuv[3] = {
    {299000, 587000, 114000, 0},           // Y, bits 16-23
    {-168736, -331264, 500000, 128000000}, // U, bits 8-15
    {500000, -418688, -81312, 128000000},  // V, bits 0-7
};

constexpr int64_t gcd(int64_t a, int64_t b)
{
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// A component as n / d with n = r R + g G + b B + k: the rounding half folded into k and the
// fraction reduced, so that the component is min(floor(n / d), 255) with every number small.
struct ReducedComponent {
    int32_t r, g, b, k, d;
};
constexpr ReducedComponent reduced(const YuvComponent &c)
{
    const int64_t k = c.offset + kYuvScale / 2;
    const int64_t f = gcd(gcd(gcd(c.r, c.g), gcd(c.b, k)), kYuvScale);
    return {int32_t(c.r / f), int32_t(c.g / f), int32_t(c.b / f), int32_t(k / f), int32_t(kYuvScale / f)};
}
constexpr ReducedComponent kReducedYuv[3] = {reduced(kYuv[0]), reduced(kYuv[1]), reduced(kYuv[2])};

// The extremes of n over all colours, and of the partial sums on the way to it.
constexpr int64_t positive_part(int32_t w) { return w > 0 ? w : 0; }
constexpr int64_t negative_part(int32_t w) { return w < 0 ? w : 0; }
constexpr int64_t largest(const ReducedComponent &c)
{
    return c.k + 255 * (positive_part(c.r) + positive_part(c.g) + positive_part(c.b));
}
constexpr int64_t smallest(const ReducedComponent &c)
{
    return c.k + 255 * (negative_part(c.r) + negative_part(c.g) + negative_part(c.b));
}

// lumnex_magnify computes n and n / d in single precision and truncates. That is exact, and these
// checks are the proof:
//  - n and every partial sum are whole numbers below 2^24 in magnitude, so a float holds each
//    exactly and every product and sum is exact;
//  - the division is correctly rounded. Where d divides n the quotient is a whole number and comes
//    out exact. Elsewhere floor(n / d) < n / d <= floor(n / d) + 1 - 1/d; the quotient is below
//    512, where a float's unit in the last place is at most 2^-15, and rounding moves it by half
//    of that at most, less than 1/d; so the rounded quotient stays in [floor(n / d),
//    floor(n / d) + 1), and truncation gives floor(n / d);
//  - n is never negative, and floor(n / d) is at most 256 (U and V reach 256 before the clamp), so
//    q - (q >> 8) is the clamp to 255.
constexpr bool float_exact(const ReducedComponent &c)
{
    const int64_t span = 255 * (positive_part(c.r) - negative_part(c.r) + positive_part(c.g) - negative_part(c.g) +
                                positive_part(c.b) - negative_part(c.b)) +
                         (c.k < 0 ? -c.k : c.k);
    return span < (int64_t(1) << 24) && smallest(c) >= 0 && largest(c) / c.d <= 256 && c.d < (int64_t(1) << 15);
}
static_assert(float_exact(kReducedYuv[0]) && float_exact(kReducedYuv[1]) && float_exact(kReducedYuv[2]),
              "the conversion no longer fits single precision exactly");

// The packed YUV word of the colour (r, g, b), exactly as init_rgb_to_yuv stores it.
constexpr uint32_t yuv_word(uint32_t r, uint32_t g, uint32_t b)
{
    uint32_t word = 0;
    for (const ReducedComponent &c : kReducedYuv) {
        const uint32_t n = uint32_t(c.r * int32_t(r) + c.g * int32_t(g) + c.b * int32_t(b) + c.k);
        const uint32_t q = n / uint32_t(c.d);
        word = word << 8 | (q > 255 ? 255 : q);
    }
    return word;
}

} // namespace lumnex

#endif // LUMNEX_YUV_CONVERSION_H
