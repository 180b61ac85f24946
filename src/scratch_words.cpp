// scratch_words.cpp: the final YUV1 and YUV2 of hq4x_32 (scratch_words.h).
#include "scratch_words.h"

#include <cstddef>

#include "case_table.h"

namespace lumnex {

namespace {

// The comparisons hq4x_32 makes for source pixel (x, y), with their writes to YUV1 and YUV2.
void replay(const color_t *sp, int xres, int yres, int x, int y)
{
    const auto at = [&](int dx, int dy) {
        const int cx = x + dx < 0 ? 0 : (x + dx >= xres ? xres - 1 : x + dx);
        const int cy = y + dy < 0 ? 0 : (y + dy >= yres ? yres - 1 : y + dy);
        return sp[std::ptrdiff_t(cy) * xres + cx];
    };
    // clang-format off
    const color_t w[10] = {0,
                           at(-1, -1), at(0, -1), at(1, -1),
                           at(-1, 0),  at(0, 0),  at(1, 0),
                           at(-1, 1),  at(0, 1),  at(1, 1)};
    // clang-format on
    int pattern = 0;
    YUV1 = rgb_to_yuv(w[5]);
    for (int k = 1; k <= 9; ++k) {
        if (k == 5 || w[k] == w[5])
            continue;
        YUV2 = rgb_to_yuv(w[k]);
        if (yuv_words_differ(YUV1, YUV2))
            pattern |= 1 << pattern_bit(k);
    }
    for (int t = 0; t < 4; ++t)
        if (kTestsMade[pattern] >> t & 1)
            Diff(w[kTestPair[t][0]], w[kTestPair[t][1]]);
}

} // namespace

void settle_scratch_words(const color_t *sp, int xres, int yres, int64_t last_busy)
{
    const int64_t final_pixel = int64_t(xres) * yres - 1;
    if (last_busy >= 0)
        replay(sp, xres, yres, int(last_busy % xres), int(last_busy / xres));
    // The last pixel writes YUV1 in any case; its YUV2 write, if it makes one, was replayed above.
    if (last_busy != final_pixel)
        replay(sp, xres, yres, xres - 1, yres - 1);
}

} // namespace lumnex
