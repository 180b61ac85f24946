// hq4x.cpp: hq4x_32, its scan over the source, and the program's one colour table and scratch
// words.
#include "hq4x.h"

#include <cstddef>

#include "case_table.h"

extern "C" {
uint32_t RGBtoYUV[16777216];
uint32_t YUV1;
uint32_t YUV2;
}

namespace {

// hq4x_32's kernel: packed ARGB words, edge tests through Diff and so through YUV1 and YUV2.
struct ScratchWordKernel {
    color_t *dp;  // pixel (0,0) of the current block
    std::ptrdiff_t dpL;
    template <int A, int B>
    bool edge_differs(const color_t *w)
    {
        return Diff(w[A], w[B]) != 0;
    }
    template <unsigned Code>
    color_t blend(const color_t *w)
    {
        return lumnex::plain_blend<Code>(w);
    }
    template <int Row, int Column>
    void store(color_t v)
    {
        dp[Row * dpL + Column] = v;
    }
};

}  // namespace

extern "C" void hq4x_32(const color_t *sp, color_t *dp, int Xres, int Yres)
{
    if (Xres <= 0 || Yres <= 0)
        return;
    const std::ptrdiff_t dpL = 4 * std::ptrdiff_t(Xres);
    ScratchWordKernel kernel{dp, dpL};
    for (int j = 0; j < Yres; ++j) {
        const std::ptrdiff_t prevline = j > 0 ? -std::ptrdiff_t(Xres) : 0;
        const std::ptrdiff_t nextline = j < Yres - 1 ? std::ptrdiff_t(Xres) : 0;
        for (int i = 0; i < Xres; ++i) {
            color_t w[10];
            w[0] = 0;
            w[2] = sp[prevline];
            w[5] = sp[0];
            w[8] = sp[nextline];
            if (i > 0) {
                w[1] = sp[prevline - 1];
                w[4] = sp[-1];
                w[7] = sp[nextline - 1];
            } else {
                w[1] = w[2];
                w[4] = w[5];
                w[7] = w[8];
            }
            if (i < Xres - 1) {
                w[3] = sp[prevline + 1];
                w[6] = sp[1];
                w[9] = sp[nextline + 1];
            } else {
                w[3] = w[2];
                w[6] = w[5];
                w[9] = w[8];
            }

            int pattern = 0;
            int flag = 1;
            YUV1 = rgb_to_yuv(w[5]);
            for (int k = 1; k <= 9; ++k) {
                if (k == 5)
                    continue;
                if (w[k] != w[5]) {
                    YUV2 = rgb_to_yuv(w[k]);
                    if (yuv_words_differ(YUV1, YUV2))
                        pattern |= flag;
                }
                flag <<= 1;
            }

            kernel.dp = dp;
            lumnex::kCaseTable<ScratchWordKernel>[pattern](kernel, w);
            ++sp;
            dp += 4;
        }
        dp += 3 * dpL;
    }
}
