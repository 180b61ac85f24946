// hq4x.cpp: hq4x_32, and the program's one colour table and scratch words.
//
// hq4x_32 runs the band scan (band_scan.h) over the whole image on the calling thread, with the
// plain comparisons and blends and clamped edges, then settles YUV1 and YUV2 to what its
// pixel-by-pixel definition leaves in them (scratch_words.h).
#include "hq4x.h"

#include <cstddef>

#include "band_scan.h"
#include "make_band.h"
#include "scratch_words.h"

extern "C" {
uint32_t RGBtoYUV[16777216];
uint32_t YUV1;
uint32_t YUV2;
}

namespace {

void table_words(const color_t *px, int count, uint32_t *yuv)
{
    for (int i = 0; i < count; ++i)
        yuv[i] = rgb_to_yuv(px[i]);
}

} // namespace

extern "C" void hq4x_32(const color_t *sp, color_t *dp, int Xres, int Yres)
{
    if (Xres <= 0 || Yres <= 0)
        return;
    using lumnex::kBytesPerPixel;
    using lumnex::kScale;
    lumnex::Band band =
        lumnex::make_band(reinterpret_cast<const unsigned char *>(sp), int64_t{kBytesPerPixel} * Xres,
                          reinterpret_cast<unsigned char *>(dp), int64_t{kBytesPerPixel} * kScale * Xres, Xres, Yres);
    band.table_words = table_words;
    band.stream = lumnex::worth_streaming(uint64_t(Xres) * uint64_t(Yres) * lumnex::kBlockBytes);
    const int64_t last_busy = lumnex::magnify_rows(band, 0, Yres);
    lumnex::settle_scratch_words(sp, Xres, Yres, last_busy);
}
