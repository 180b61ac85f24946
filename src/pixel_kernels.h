// pixel_kernels.h: how the scans read, compare and blend pixels.
//
// Inside the scans every pixel is a 32-bit word with alpha in bits 24-31; the other three
// bytes are colour channels, blended each on its own, so the blends need not know their order.
// A layout says how such a word is loaded from and stored to memory, and which 24-bit index of
// RGBtoYUV belongs to it. An alpha mode says when two pixels differ and how formulas blend.
#ifndef LUMNEX_PIXEL_KERNELS_H
#define LUMNEX_PIXEL_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "case_table.h"
#include "common.h"

namespace lumnex {

// Native color_t words: A R G B from the top byte down.
struct Argb32Layout {
    static color_t load(const unsigned char *p)
    {
        color_t c;
        std::memcpy(&c, p, sizeof c);
        return c;
    }
    static void store(unsigned char *p, color_t c) { std::memcpy(p, &c, sizeof c); }
};

// Bytes R, G, B, A in memory, held as the word A B G R (alpha still on top).
struct Rgba8Layout {
    static color_t load(const unsigned char *p)
    {
        return color_t(p[0]) | color_t(p[1]) << 8 | color_t(p[2]) << 16 | color_t(p[3]) << 24;
    }
    static void store(unsigned char *p, color_t c)
    {
        p[0] = uint8_t(c);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c >> 16);
        p[3] = uint8_t(c >> 24);
    }
};

// Alpha-aware mode (see lumnex.h): alpha takes part in comparisons, the colour of a transparent
// pixel takes none, and blends weigh each colour by its alpha.
struct AwareAlpha {
    static constexpr int kAlphaThreshold = 48;

    static bool differ(color_t a, color_t b, uint32_t yuv_a, uint32_t yuv_b)
    {
        const int alpha_a = int(a >> 24), alpha_b = int(b >> 24);
        const int gap = alpha_a > alpha_b ? alpha_a - alpha_b : alpha_b - alpha_a;
        if (gap > kAlphaThreshold)
            return true;
        if (alpha_a == 0 || alpha_b == 0)
            return false;
        return yuv_words_differ(yuv_a, yuv_b) != 0;
    }

    // The nine neighbours as they are: w[1] .. w[9].
    struct Neighbourhood {
        color_t w[10];
        LUMNEX_CASE_CODE Neighbourhood(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down)
            : w{0,         centre[up - 1], centre[up],       centre[up + 1], centre[-1],
                centre[0], centre[1],      centre[down - 1], centre[down],   centre[down + 1]}
        {
        }
    };

    template <unsigned Code>
    LUMNEX_CASE_CODE static color_t blend(const Neighbourhood &n)
    {
        constexpr Formula f = decode(Code);
        const color_t *w = n.w;
        if constexpr (f.blend == kCopy) {
            return (w[5] >> 24) == 0 ? 0 : w[5];
        } else {
            constexpr BlendWeights k = blend_weights(f.blend);
            return mix(w[f.a], w[f.b], k.w3 ? w[f.c] : w[f.b], k.w1, k.w2, k.w3, k.shift);
        }
    }

    // c1, c2, c3 with weights w1, w2, w3 summing to 2^shift (w3 = 0 for two colours, c3 = c2),
    // weighted by alpha. One function for every formula: the cases call it with constants, and
    // the blocks that need it (alphas that differ) are few.
    static color_t mix(color_t c1, color_t c2, color_t c3, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t shift);
};

} // namespace lumnex

#endif // LUMNEX_PIXEL_KERNELS_H
