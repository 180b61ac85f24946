// scale.h: the magnification's geometry, named once inside the library (from the public
// LUMNEX_SCALE and LUMNEX_BYTES_PER_PIXEL): each source pixel becomes a block of kScale x kScale
// destination pixels, each kBytesPerPixel bytes (one 32-bit word).
#ifndef LUMNEX_SCALE_H
#define LUMNEX_SCALE_H

#include "lumnex.h"

namespace lumnex {

constexpr int kScale = LUMNEX_SCALE;
constexpr int kBlockPixels = kScale * kScale;
constexpr int kBytesPerPixel = LUMNEX_BYTES_PER_PIXEL;
// One block row, and one whole block, in bytes.
constexpr int kBlockRowBytes = kScale * kBytesPerPixel;
constexpr int kBlockBytes = kBlockPixels * kBytesPerPixel;

} // namespace lumnex

#endif // LUMNEX_SCALE_H
