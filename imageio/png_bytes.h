// png_bytes.h: the byte-level facts that every PNG and APNG reader and writer here shares.
//
// PNG stores numbers big-endian, in four bytes at most 2^31 - 1 (frame counts, sequence numbers,
// sizes and chunk lengths alike); a file starts with the eight-byte signature; an APNG frame
// control's dispose and blend fields take the values below. The helpers read and write bytes the
// caller owns and keep nothing.
#ifndef LUMNEX_IMAGEIO_PNG_BYTES_H
#define LUMNEX_IMAGEIO_PNG_BYTES_H

#include <cstdint>

namespace lumnex_io {

inline constexpr uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// PNG's four-byte numbers stop at 2^31 - 1.
inline constexpr uint32_t largest_png_number = 0x7fffffff;

// An APNG frame control's dispose_op and blend_op.
enum ApngDispose : uint8_t { dispose_none = 0, dispose_background = 1, dispose_previous = 2 };
enum ApngBlend : uint8_t { blend_source = 0, blend_over = 1 };

inline uint32_t be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline void put_be32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

inline void put_be16(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

} // namespace lumnex_io

#endif
