// downscale.cpp: the area averaging of 4x blocks (downscale.h), portable code.
#include "downscale.h"

#include <cstdint>
#include <cstring>

namespace lumnex {
namespace {

// weight[i][p]: the share of a block's 4x column (or row) p in output column i, in 1/F of a
// 4x pixel: the overlap of [4i, 4i + 4) and [pF, pF + F) on a grid of 1/F.
template <int F>
struct AreaWeights {
    int weight[F][4];
};

template <int F>
constexpr AreaWeights<F> make_area_weights()
{
    AreaWeights<F> table{};
    for (int i = 0; i < F; ++i)
        for (int p = 0; p < 4; ++p) {
            const int low = 4 * i > p * F ? 4 * i : p * F;
            const int high = 4 * (i + 1) < (p + 1) * F ? 4 * (i + 1) : (p + 1) * F;
            table.weight[i][p] = high > low ? high - low : 0;
        }
    return table;
}

template <int F>
constexpr bool every_output_pixel_weighs_four()
{
    constexpr AreaWeights<F> table = make_area_weights<F>();
    for (int i = 0; i < F; ++i) {
        int sum = 0;
        for (int p = 0; p < 4; ++p)
            sum += table.weight[i][p];
        if (sum != 4)
            return false;
    }
    return true;
}

static_assert(every_output_pixel_weighs_four<2>() && every_output_pixel_weighs_four<3>(),
              "an output pixel covers four 4x pixels' worth along each axis");
static_assert(make_area_weights<3>().weight[0][0] == 3 && make_area_weights<3>().weight[0][1] == 1 &&
                  make_area_weights<3>().weight[1][1] == 2 && make_area_weights<3>().weight[1][2] == 2,
              "factor 3 splits the middle 4x pixels in thirds");

// Where a pixel's alpha byte sits in memory: RGBA8 puts it last; an ARGB32 word has it in its
// top byte, last on little-endian machines and first on big-endian ones.
int alpha_byte(PixelLayout layout)
{
    if (layout == PixelLayout::rgba8)
        return 3;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 0;
#else
    return 3;
#endif
}

template <int F, bool Aware>
void average(const unsigned char *src, std::ptrdiff_t src_stride, unsigned char *dst, std::ptrdiff_t dst_stride,
             int blocks_per_row, int block_rows, int alpha_at)
{
    constexpr AreaWeights<F> table = make_area_weights<F>();
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        const unsigned char *block_top = src + std::ptrdiff_t(4) * block_row * src_stride;
        for (int i = 0; i < F; ++i) {
            unsigned char *out = dst + (std::ptrdiff_t(F) * block_row + i) * dst_stride;
            for (int block = 0; block < blocks_per_row; ++block) {
                const unsigned char *in = block_top + std::ptrdiff_t(16) * block;
                for (int j = 0; j < F; ++j, out += 4) {
                    uint32_t sums[4] = {0, 0, 0, 0};
                    uint32_t alpha_sum = 0;
                    for (int p = 0; p < 4; ++p) {
                        if (table.weight[i][p] == 0)
                            continue;
                        const unsigned char *row = in + p * src_stride;
                        for (int q = 0; q < 4; ++q) {
                            const uint32_t w = uint32_t(table.weight[i][p] * table.weight[j][q]);
                            if (w == 0)
                                continue;
                            const unsigned char *px = row + 4 * q;
                            if (Aware) {
                                const uint32_t wa = w * px[alpha_at];
                                alpha_sum += wa;
                                for (int c = 0; c < 4; ++c)
                                    sums[c] += wa * px[c];
                            } else {
                                for (int c = 0; c < 4; ++c)
                                    sums[c] += w * px[c];
                            }
                        }
                    }
                    if (!Aware) {
                        for (int c = 0; c < 4; ++c)
                            out[c] = (unsigned char)((sums[c] + 8) >> 4);
                        continue;
                    }
                    const uint32_t alpha = (alpha_sum + 8) >> 4;
                    if (alpha == 0) {
                        std::memset(out, 0, 4);
                        continue;
                    }
                    for (int c = 0; c < 4; ++c)
                        out[c] = (unsigned char)((2 * sums[c] + alpha_sum) / (2 * alpha_sum));
                    out[alpha_at] = (unsigned char)alpha;
                }
            }
        }
    }
}

} // namespace

void average_blocks(const unsigned char *src, std::ptrdiff_t src_stride, unsigned char *dst, std::ptrdiff_t dst_stride,
                    int blocks_per_row, int block_rows, int factor, PixelLayout layout, bool aware)
{
    const int alpha_at = alpha_byte(layout);
    if (factor == 2)
        (aware ? average<2, true> : average<2, false>)(src, src_stride, dst, dst_stride, blocks_per_row, block_rows,
                                                       alpha_at);
    else
        (aware ? average<3, true> : average<3, false>)(src, src_stride, dst, dst_stride, blocks_per_row, block_rows,
                                                       alpha_at);
}

} // namespace lumnex
