// band_scan.h: the scan behind hq4x_32 and lumnex_magnify - the blocks of a band of source rows.
//
// The band is done in strips of columns. For each source row of a strip the scan copies the
// three rows it needs (above, the row, below) into padded row buffers, with each pixel's packed
// YUV word beside it (its RGBtoYUV entry for hq4x_32, computed by the path for lumnex_magnify), so
// that a pixel's colour is looked up once per row it appears in rather than once per
// neighbourhood; a row stays in its buffer while the next two rows use it. Each pair of
// neighbouring rows is compared once, into pair words that serve both rows (scan_path.h). Runs
// of up to kRunPixels pixels then go through the path's steps: code words for the run from the
// pair words, then its blocks, written to the destination, with non-temporal stores for outputs
// larger than the caches. All of it lives on the stack (about 22 KiB), whatever the image's size.
#ifndef LUMNEX_BAND_SCAN_H
#define LUMNEX_BAND_SCAN_H

#include <cstddef>
#include <cstdint>

namespace lumnex {

enum class PixelLayout { argb32, rgba8 };

// Packed YUV words for count pixels: ScanPath's conversions (scan_path.h), or hq4x_32's table.
using YuvFn = void (*)(const uint32_t *px, int count, uint32_t *yuv);

struct Band {
    const unsigned char *src;
    std::ptrdiff_t src_stride; // bytes
    unsigned char *dst;        // destination row 4 * first_row
    std::ptrdiff_t dst_stride; // bytes
    int width, height;
    int first_row;
    bool wrap; // neighbours beyond an edge from the opposite edge, else repeated
    PixelLayout layout;
    bool aware; // the alpha-aware mode, else hq4x_32's plain comparisons and blends
    // Where the YUV words come from when not from the path's conversion: hq4x_32's lookup in
    // RGBtoYUV (ARGB32 words only). The table is named only by hq4x.cpp, so a program that never
    // calls hq4x_32 links no 64 MiB of it.
    YuvFn table_words;
    bool stream; // non-temporal stores (worth_streaming)
};

// Writes the blocks of source rows [first, last), band.first_row <= first <= last <= height.
// Returns the position y * width + x of the last pixel, in hq4x_32's scan order, whose nine
// neighbours are not all one 32-bit word; -1 when there is none.
int64_t magnify_rows(const Band &band, int first, int last);

// Whether a call writing this many bytes should use non-temporal stores, which spare memory the
// read of every destination line before it is written and leave the caches to the source: when
// the output is larger than the caches, on one thread as on several (measured both ways in
// docs/performance.md). Smaller outputs, such as the program's bands, which its encoder reads
// right after they are magnified, stay in the cache.
bool worth_streaming(uint64_t output_bytes);

} // namespace lumnex

#endif // LUMNEX_BAND_SCAN_H
