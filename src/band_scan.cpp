// band_scan.cpp: the band scan (band_scan.h).
#include "band_scan.h"

#include <algorithm>
#include <cstring>

#include "pixel_kernels.h"
#include "scale.h"
#include "scan_path.h"
#include "simd_path.h"

namespace lumnex {

namespace {

constexpr int kStripWidth = 8 * kRunPixels;
constexpr int kSlotLength = kStripWidth + 2 + kRowSlack;

struct RowBuffers {
    alignas(64) color_t px[3 * kSlotLength];
    alignas(64) uint32_t yuv[3 * kSlotLength];
    // The pair words (scan_path.h) of the two row pairs around the current row.
    alignas(64) uint32_t pairs[2 * kSlotLength];
};

int column_of(int c, int width, bool wrap)
{
    if (c < 0)
        return wrap ? width - 1 : 0;
    if (c >= width)
        return wrap ? 0 : width - 1;
    return c;
}

// Source row y, columns x0 - 1 .. x0 + n (the strip and its two neighbours), into px and yuv,
// the YUV words made by convert.
template <class Layout>
void load_row(const Band &band, YuvFn convert, int y, int x0, int n, color_t *px, uint32_t *yuv)
{
    const unsigned char *row = band.src + std::ptrdiff_t(y) * band.src_stride;
    px[0] = Layout::load(row + kBytesPerPixel * std::ptrdiff_t(column_of(x0 - 1, band.width, band.wrap)));
    const unsigned char *run = row + kBytesPerPixel * std::ptrdiff_t(x0);
    for (int i = 0; i < n; ++i)
        px[1 + i] = Layout::load(run + kBytesPerPixel * i);
    px[n + 1] = Layout::load(row + kBytesPerPixel * std::ptrdiff_t(column_of(x0 + n, band.width, band.wrap)));
    // The SIMD code steps read (and then ignore) up to kRowSlack elements past the row, and the
    // render loops look at the code after the last: keep all of it defined.
    std::memset(px + n + 2, 0, kRowSlack * sizeof *px);
    convert(px, n + 2, yuv);
    std::memset(yuv + n + 2, 0, kRowSlack * sizeof *yuv);
}

// Words in the staging area to R, G, B, A bytes, for machines where a word's memory order is not
// that (big-endian ones); everywhere else the blocks go straight to the destination.
void copy_swapped(const unsigned char *stage, int count, unsigned char *dst, std::ptrdiff_t dst_stride)
{
    for (int r = 0; r < kScale; ++r)
        for (int i = 0; i < kScale * count; ++i) {
            color_t c;
            std::memcpy(&c, stage + r * kStageStride + kBytesPerPixel * i, sizeof c);
            Rgba8Layout::store(dst + r * dst_stride + kBytesPerPixel * i, c);
        }
}

constexpr bool kWordsAreRgbaBytes =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

} // namespace

int64_t magnify_rows(const Band &band, int first, int last)
{
    const ScanPath &path = scan_path();
    const PairsFn pairs_of = band.aware ? path.pairs_aware : path.pairs_plain;
    const CodesFn codes_of = band.aware ? path.codes_aware : path.codes_plain;
    const bool swap = band.layout == PixelLayout::rgba8 && !kWordsAreRgbaBytes;
    // Non-temporal stores want 16-byte-aligned block rows.
    const bool aligned = ((reinterpret_cast<std::uintptr_t>(band.dst) | std::uintptr_t(band.dst_stride)) & 15) == 0;
    const bool stream = band.stream && path.stream_fence != nullptr && aligned && !swap;
    const RenderFn render = path.render.fn[band.aware][stream];
    const auto load = band.layout == PixelLayout::rgba8 ? load_row<Rgba8Layout> : load_row<Argb32Layout>;
    const YuvFn convert = band.table_words != nullptr         ? band.table_words
                          : band.layout == PixelLayout::rgba8 ? path.yuv_abgr
                                                              : path.yuv_argb;

    RowBuffers rows;
    alignas(64) unsigned char stage[kScale * kStageStride];
    alignas(64) uint32_t codes[kRunPixels + kRowSlack] = {};

    int64_t last_busy = -1;
    for (int x0 = 0; x0 < band.width; x0 += kStripWidth) {
        const int n = std::min(kStripWidth, band.width - x0);
        int held[3] = {-1, -1, -1}; // the source row in each buffer
        // The rows (upper, lower) of the pair in each pair buffer: each pair is compared once,
        // when the row above it is scanned, and used again for the row below it.
        int held_pair[2][2] = {{-1, -1}, {-1, -1}};
        for (int y = first; y < last; ++y) {
            const int wanted[3] = {
                y > 0 ? y - 1 : (band.wrap ? band.height - 1 : 0),
                y,
                y < band.height - 1 ? y + 1 : (band.wrap ? 0 : band.height - 1),
            };
            int slot[3] = {-1, -1, -1};
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s)
                    if (held[s] == wanted[r])
                        slot[r] = s;
            for (int r = 0; r < 3; ++r) {
                if (slot[r] >= 0)
                    continue;
                int free = 0;
                while (free == slot[0] || free == slot[1] || free == slot[2])
                    ++free;
                load(band, convert, wanted[r], x0, n, rows.px + free * kSlotLength, rows.yuv + free * kSlotLength);
                held[free] = wanted[r];
                for (int r2 = r; r2 < 3; ++r2)
                    if (wanted[r2] == wanted[r])
                        slot[r2] = free;
            }

            // The pair above the row (r = 0) and the pair below it (r = 1).
            int pair_slot[2] = {-1, -1};
            for (int r = 0; r < 2; ++r)
                for (int s = 0; s < 2; ++s)
                    if (held_pair[s][0] == wanted[r] && held_pair[s][1] == wanted[r + 1])
                        pair_slot[r] = s;
            for (int r = 0; r < 2; ++r) {
                if (pair_slot[r] >= 0)
                    continue;
                const int free = pair_slot[1 - r] == 0 ? 1 : 0;
                uint32_t *words = rows.pairs + free * kSlotLength;
                const std::ptrdiff_t upper = std::ptrdiff_t(slot[r]) * kSlotLength;
                const std::ptrdiff_t lower = std::ptrdiff_t(slot[r + 1]) * kSlotLength;
                pairs_of(rows.px + upper, rows.yuv + upper, rows.px + lower, rows.yuv + lower, n + 1, words);
                // The code steps read (and then ignore) words past the strip.
                std::memset(words + n + 1, 0, kRowSlack * sizeof *words);
                held_pair[free][0] = wanted[r];
                held_pair[free][1] = wanted[r + 1];
                pair_slot[r] = free;
                if (r == 0 && wanted[1] == wanted[0] && wanted[2] == wanted[1])
                    pair_slot[1] = free;
            }

            const color_t *centre_row = rows.px + slot[1] * kSlotLength + 1;
            const uint32_t *above = rows.pairs + pair_slot[0] * kSlotLength;
            const uint32_t *below = rows.pairs + pair_slot[1] * kSlotLength;
            const std::ptrdiff_t up = std::ptrdiff_t(slot[0] - slot[1]) * kSlotLength;
            const std::ptrdiff_t down = std::ptrdiff_t(slot[2] - slot[1]) * kSlotLength;
            unsigned char *out = band.dst + std::ptrdiff_t(y - band.first_row) * kScale * band.dst_stride +
                                 std::ptrdiff_t(x0) * kBlockRowBytes;

            for (int c0 = 0; c0 < n; c0 += kRunPixels) {
                const int count = std::min(kRunPixels, n - c0);
                const color_t *centre = centre_row + c0;
                codes_of(above + c0, below + c0, centre, count, codes);
                unsigned char *dst = out + std::ptrdiff_t(c0) * kBlockRowBytes;
                unsigned char *blocks = swap ? stage : dst;
                const std::ptrdiff_t stride = swap ? kStageStride : band.dst_stride;
                const int busy = render(codes, count, centre, up, down, blocks, stride);
                if (busy >= 0)
                    last_busy = std::max(last_busy, int64_t(y) * band.width + x0 + c0 + busy);
                if (swap)
                    copy_swapped(stage, count, dst, band.dst_stride);
            }
        }
    }
    if (stream)
        path.stream_fence();
    return last_busy;
}

bool worth_streaming(uint64_t output_bytes) { return output_bytes > (uint64_t(32) << 20); }

} // namespace lumnex
