// pixel_kernels.h: how lumnex_magnify reads, compares, blends and writes pixels.
//
// Inside the kernels every pixel is a 32-bit word with alpha in bits 24-31; the other three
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
    static uint32_t table_index(color_t c) { return c & 0x00FFFFFFu; }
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
    static uint32_t table_index(color_t c)
    {
        return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
    }
};

// hq4x_32's comparisons and blends: alpha ignored by the one, blended like colour by the other.
struct PlainAlpha {
    static bool differ(color_t, color_t, uint32_t yuv_a, uint32_t yuv_b)
    {
        return yuv_words_differ(yuv_a, yuv_b) != 0;
    }
    template <unsigned Code>
    static color_t blend(const color_t *w)
    {
        return plain_blend<Code>(w);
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

    template <unsigned Code>
    static color_t blend(const color_t *w)
    {
        constexpr Formula f = decode(Code);
        if constexpr (f.blend == kCopy) {
            return (w[5] >> 24) == 0 ? 0 : w[5];
        } else {
            constexpr Weights k = weights(f.blend);
            const color_t c1 = w[f.a], c2 = w[f.b], c3 = k.w3 ? w[f.c] : c2;
            const uint32_t a1 = c1 >> 24, a2 = c2 >> 24, a3 = c3 >> 24;
            if (a1 == a2 && a1 == a3) {
                // One alpha throughout: the weighting cancels and the plain blend is exact.
                return a1 == 0 ? 0 : plain_blend<Code>(w);
            }
            const uint32_t weight = k.w1 * a1 + k.w2 * a2 + k.w3 * a3;
            const uint32_t alpha = weight >> k.shift;
            if (alpha == 0)
                return 0;
            const auto channel = [&](int shift) {
                const uint32_t sum = k.w1 * a1 * (c1 >> shift & 0xFF) + k.w2 * a2 * (c2 >> shift & 0xFF) +
                                     k.w3 * a3 * (c3 >> shift & 0xFF);
                return sum / weight << shift;
            };
            return alpha << 24 | channel(16) | channel(8) | channel(0);
        }
    }

private:
    struct Weights {
        uint32_t w1, w2, w3, shift;
    };
    static constexpr Weights weights(Blend b)
    {
        switch (b) {
        case kI1: return {3, 1, 0, 2};
        case kI2: return {2, 1, 1, 2};
        case kI3: return {7, 1, 0, 3};
        case kI5: return {1, 1, 0, 1};
        case kI6: return {5, 2, 1, 3};
        case kI7: return {6, 1, 1, 3};
        case kI8: return {5, 3, 0, 3};
        case kCopy: break;
        }
        return {1, 0, 0, 0};
    }
};

// The kernel the case table runs for lumnex_magnify: the neighbourhood's YUV words are looked up
// once per pixel and kept here, so the edge tests compare locally and no global is written.
template <class Layout, class Alpha>
struct LocalKernel {
    unsigned char *dp;          // pixel (0,0) of the current block
    std::ptrdiff_t dst_stride;  // bytes
    uint32_t yuv[10];

    template <int A, int B>
    bool edge_differs(const color_t *w) const
    {
        return Alpha::differ(w[A], w[B], yuv[A], yuv[B]);
    }
    template <unsigned Code>
    color_t blend(const color_t *w) const
    {
        return Alpha::template blend<Code>(w);
    }
    template <int Row, int Column>
    void store(color_t v) const
    {
        Layout::store(dp + Row * dst_stride + Column * 4, v);
    }
};

}  // namespace lumnex

#endif  // LUMNEX_PIXEL_KERNELS_H
