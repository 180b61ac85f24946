// scale.h: the magnification's geometry, named once for the kernels: each source pixel becomes a
// block of kScale x kScale destination pixels, each kBytesPerPixel bytes (one 32-bit word).
#ifndef LUMNEX_SCALE_H
#define LUMNEX_SCALE_H

namespace lumnex {

constexpr int kScale = 4;
constexpr int kBlockPixels = kScale * kScale;
constexpr int kBytesPerPixel = 4;
// One block row, in bytes.
constexpr int kBlockRowBytes = kScale * kBytesPerPixel;

} // namespace lumnex

#endif // LUMNEX_SCALE_H
