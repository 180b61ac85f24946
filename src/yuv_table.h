// yuv_table.h: the colour conversion behind RGBtoYUV, for code inside the library.
#ifndef LUMNEX_YUV_TABLE_H
#define LUMNEX_YUV_TABLE_H

#include <cstdint>

namespace lumnex {

// The packed YUV word that init_rgb_to_yuv stores for the colour (r, g, b).
uint32_t yuv_of(uint32_t r, uint32_t g, uint32_t b);

}  // namespace lumnex

#endif  // LUMNEX_YUV_TABLE_H
