// path_scalar.cpp: the portable path of the band scan - plain C++, one pixel at a time, for
// machines without the SIMD paths and as the reference the others are tested against.
#include <cstring>
#include <utility>

#include "block_table.h"
#include "pixel_kernels.h"
#include "scan_path.h"
#include "yuv_conversion.h"

namespace lumnex {

namespace {

// The colour-difference rule without branches: |d| > t exactly when d + t, taken unsigned, is
// above 2t.
inline uint32_t yuv_differ(uint32_t p1, uint32_t p2)
{
    constexpr uint32_t ty = LUMNEX_YUV_THRESHOLDS & 0x00FF0000u;
    constexpr uint32_t tu = LUMNEX_YUV_THRESHOLDS & 0x0000FF00u;
    constexpr uint32_t tv = LUMNEX_YUV_THRESHOLDS & 0x000000FFu;
    const uint32_t dy = (p1 & 0x00FF0000u) - (p2 & 0x00FF0000u) + ty;
    const uint32_t du = (p1 & 0x0000FF00u) - (p2 & 0x0000FF00u) + tu;
    const uint32_t dv = (p1 & 0x000000FFu) - (p2 & 0x000000FFu) + tv;
    return uint32_t(dy > 2 * ty) | uint32_t(du > 2 * tu) | uint32_t(dv > 2 * tv);
}

struct PlainRule {
    static uint32_t differ(color_t, color_t, uint32_t ya, uint32_t yb) { return yuv_differ(ya, yb); }
};

struct AwareRule {
    static uint32_t differ(color_t a, color_t b, uint32_t ya, uint32_t yb)
    {
        return AwareAlpha::differ(a, b, ya, yb) ? 1u : 0u;
    }
};

template <class Comparison, bool kAware>
void pairs(const color_t *upper_px, const uint32_t *upper_yuv, const color_t *lower_px, const uint32_t *lower_yuv,
           int count, uint32_t *words)
{
    for (int x = 0; x < count; ++x) {
        const color_t px[4] = {upper_px[x], upper_px[x + 1], lower_px[x], lower_px[x + 1]};
        const uint32_t yuv[4] = {upper_yuv[x], upper_yuv[x + 1], lower_yuv[x], lower_yuv[x + 1]};
        uint32_t word = 0;
        for (int c = 0; c < 4; ++c) {
            const int a = kPairCompared[c][0], b = kPairCompared[c][1];
            if (Comparison::differ(px[a], px[b], yuv[a], yuv[b]))
                word |= kPairLayout.differ[c];
            if (px[a] != px[b])
                word |= kPairLayout.unequal[c];
            if (kAware && (px[a] ^ px[b]) >> 24 != 0)
                word |= kPairLayout.alpha[c];
        }
        words[x] = word;
    }
}

template <bool kAware>
void codes(const uint32_t *above, const uint32_t *below, const color_t *centre, int count, uint32_t *out)
{
    for (int i = 0; i < count; ++i) {
        const uint32_t views =
            (above[i + 1] & kPairLayout.view[kLowerSelf]) | (above[i] & kPairLayout.view[kLowerLeft]) |
            (below[i + 1] & kPairLayout.view[kUpperSelf]) | (below[i] & kPairLayout.view[kUpperLeft]);
        uint32_t code = (views & (0xFFu | kCodeTestBits)) ^ kCodeTestBits;
        if ((views & 0xFFu << kPairUnequalShift) == 0)
            code |= kCodeFlat;
        const bool mixed = (views & 0xFFu << kPairAlphaShift) != 0;
        if (kAware && mixed)
            code |= kCodeMixedAlpha;
        if (kAware && !mixed && centre[i] >> 24 == 0)
            code |= kCodeTransparent;
        out[i] = code;
    }
}

// The YUV words four pixels at a time, in the compiler's generic vectors (SIMD wherever the
// target has it, plain code elsewhere), with the single-precision form of yuv_conversion.h.
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint32_t Word4 __attribute__((vector_size(16)));

template <int RedShift>
void yuv_words(const color_t *px, int count, uint32_t *yuv)
{
    static_assert(4 - 1 <= kRowSlack, "a row's last vector would pass its slack");
    for (int i = 0; i < count; i += 4) {
        Word4 c;
        std::memcpy(&c, px + i, sizeof c);
        const Float4 r = __builtin_convertvector((Int4)(c >> RedShift & 0xFF), Float4);
        const Float4 g = __builtin_convertvector((Int4)(c >> 8 & 0xFF), Float4);
        const Float4 b = __builtin_convertvector((Int4)(c >> (16 - RedShift) & 0xFF), Float4);
        Word4 word = {0, 0, 0, 0};
        for (const ReducedComponent &k : kReducedYuv) {
            const Float4 n = r * float(k.r) + g * float(k.g) + b * float(k.b) + float(k.k);
            Int4 q = __builtin_convertvector(n / float(k.d), Int4);
            q -= q >> 8; // 256 -> 255
            word = word << 8 | (Word4)q;
        }
        std::memcpy(yuv + i, &word, sizeof word);
    }
}

// Stream is ignored: portable code has no non-temporal stores, and the scan asks for none on
// this path (it has no stream_fence).
//
// Blends with the four channels of a pixel spread over the 16-bit lanes of a 64-bit word (blue,
// red, green, alpha from the bottom), so one multiply-add per neighbour weighs all four, with the
// weights of the block table (sum 16); no lane exceeds 16 * 255. Unlike common.h's blends it has
// no branch, which on noise the equality shortcut mispredicted.
struct ScalarBlocks {
    static uint64_t spread(color_t c) { return (c & 0x00FF00FFu) | uint64_t(c & 0xFF00FF00u) << 24; }

    template <bool Stream>
    static void write(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                      unsigned char *block, std::ptrdiff_t stride)
    {
        // clang-format off
        const uint64_t lane[10] = {0,
                                   spread(centre[up - 1]), spread(centre[up]), spread(centre[up + 1]),
                                   spread(centre[-1]), spread(centre[0]), spread(centre[1]),
                                   spread(centre[down - 1]), spread(centre[down]), spread(centre[down + 1])};
        // clang-format on
        for (int r = 0; r < kScale; ++r) {
            color_t row[kScale];
            for (int c = 0; c < kScale; ++c) {
                const int p = r * kScale + c;
                uint64_t sum = 0;
                for (int n = 0; n < 4; ++n)
                    sum += weights[4 * p + n] * lane[slot_neighbour(p, n)];
                sum >>= 4;
                row[c] = color_t(sum & 0x00FF00FFu) | (color_t(sum >> 24) & 0xFF00FF00u);
            }
            std::memcpy(block + r * stride, row, sizeof row);
        }
    }

    template <bool Stream>
    static void aware(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, const uint8_t *weights,
                      unsigned char *block, std::ptrdiff_t stride)
    {
        aware_block(centre, up, down, weights, block, stride);
    }

    template <bool Stream>
    static void fill(unsigned char *block, std::ptrdiff_t stride, color_t colour)
    {
        const color_t row[kScale] = {colour, colour, colour, colour};
        for (int r = 0; r < kScale; ++r)
            std::memcpy(block + r * stride, row, sizeof row);
    }
};

} // namespace

const ScanPath kScalarPath = {yuv_words<16>, yuv_words<0>, pairs<PlainRule, false>,      pairs<AwareRule, true>,
                              codes<false>,  codes<true>,  render_table<ScalarBlocks>(), nullptr};

} // namespace lumnex
