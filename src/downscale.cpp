// downscale.cpp: the area averaging of 4x blocks (downscale.h), portable code.
#include "downscale.h"

#include <cstdint>
#include <cstring>
#include <utility>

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

// One output pixel (i, j) of a block in plain mode. The four channels are summed two at a time
// in 16-bit lanes of a word (a sum is at most 16 * 255), and i and j are known when compiled, so
// the 4x pixels outside the output pixel's area cost nothing.
template <int F, int I, int J>
void plain_pixel(const unsigned char *block, std::ptrdiff_t stride, unsigned char *out)
{
    constexpr AreaWeights<F> table = make_area_weights<F>();
    uint32_t even = 0, odd = 0; // bytes 0 and 2, bytes 1 and 3
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q) {
            const uint32_t w = uint32_t(table.weight[I][p] * table.weight[J][q]);
            if (w == 0)
                continue;
            uint32_t px;
            std::memcpy(&px, block + p * stride + 4 * q, 4);
            even += w * (px & 0x00FF00FFu);
            odd += w * ((px >> 8) & 0x00FF00FFu);
        }
    const uint32_t result =
        (((even + 0x00080008u) >> 4) & 0x00FF00FFu) | ((((odd + 0x00080008u) >> 4) & 0x00FF00FFu) << 8);
    std::memcpy(out, &result, 4);
}

template <int F, int... K>
void plain_block(const unsigned char *block, std::ptrdiff_t stride, unsigned char *out, std::ptrdiff_t out_stride,
                 std::integer_sequence<int, K...>)
{
    (plain_pixel<F, K / F, K % F>(block, stride, out + (K / F) * out_stride + 4 * (K % F)), ...);
}

// The same in aware mode, for a block whose alphas differ.
template <int F>
void aware_pixel(const unsigned char *block, std::ptrdiff_t stride, int i, int j, int alpha_at, unsigned char *out)
{
    constexpr AreaWeights<F> table = make_area_weights<F>();
    uint32_t sums[4] = {0, 0, 0, 0};
    uint32_t alpha_sum = 0;
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q) {
            const unsigned char *px = block + p * stride + 4 * q;
            const uint32_t wa = uint32_t(table.weight[i][p] * table.weight[j][q]) * px[alpha_at];
            alpha_sum += wa;
            for (int c = 0; c < 4; ++c)
                sums[c] += wa * px[c];
        }
    const uint32_t alpha = (alpha_sum + 8) >> 4;
    if (alpha == 0) {
        std::memset(out, 0, 4);
        return;
    }
    for (int c = 0; c < 4; ++c)
        out[c] = (unsigned char)((2 * sums[c] + alpha_sum) / (2 * alpha_sum));
    out[alpha_at] = (unsigned char)alpha;
}

// Whether the 16 pixels of a block have one alpha, and which.
bool one_alpha(const unsigned char *block, std::ptrdiff_t stride, int alpha_at, unsigned char *alpha)
{
    const unsigned char first = block[alpha_at];
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q)
            if (block[p * stride + 4 * q + alpha_at] != first)
                return false;
    *alpha = first;
    return true;
}

template <int F, bool Aware>
void average(const unsigned char *src, std::ptrdiff_t src_stride, unsigned char *dst, std::ptrdiff_t dst_stride,
             int blocks_per_row, int block_rows, int alpha_at)
{
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        const unsigned char *row = src + std::ptrdiff_t(4) * block_row * src_stride;
        unsigned char *out_row = dst + std::ptrdiff_t(F) * block_row * dst_stride;
        for (int b = 0; b < blocks_per_row; ++b) {
            const unsigned char *block = row + std::ptrdiff_t(16) * b;
            unsigned char *out = out_row + std::ptrdiff_t(4 * F) * b;
            // Where every alpha of the block is one value a, the aware average is the plain one
            // (the factor a cancels out), or transparent black for a = 0: the divisions are
            // needed only where alphas differ, at the edges of sprites.
            unsigned char alpha = 0;
            const bool plain = !Aware || one_alpha(block, src_stride, alpha_at, &alpha);
            if (plain && !(Aware && alpha == 0)) {
                plain_block<F>(block, src_stride, out, dst_stride, std::make_integer_sequence<int, F * F>());
                continue;
            }
            for (int i = 0; i < F; ++i) {
                unsigned char *px = out + i * dst_stride;
                if (plain) // every alpha 0
                    std::memset(px, 0, 4 * F);
                else
                    for (int j = 0; j < F; ++j)
                        aware_pixel<F>(block, src_stride, i, j, alpha_at, px + 4 * j);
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
