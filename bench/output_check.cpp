/*
 * Reduces an image to 64 bits: each pixel is read as an ARGB word and mixed into one of four
 * running hashes in turn, which are finally folded together in a fixed order.
 */
#include "output_check.h"

#include <cstring>

namespace lumnex_bench {

uint64_t fingerprint(const void *pixels, std::size_t count, bool rgba)
{
    const auto *bytes = static_cast<const unsigned char *>(pixels);
    // Four independent lanes keep the multiplies from forming one long dependency chain.
    uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t word;
        // Bytes 11 22 33 44 (hex) become the word 0x44112233, alpha on top.
        if (rgba)
            word = uint32_t(bytes[4 * i]) << 16 | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) |
                   uint32_t(bytes[4 * i + 3]) << 24;
        else
            std::memcpy(&word, bytes + 4 * i, 4);
        uint64_t &h = lane[i & 3];
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    // Starting from the count makes the image's length part of the result.
    uint64_t h = count;
    for (uint64_t l : lane)
        h = (h ^ l) * 0xBF58476D1CE4E5B9ull ^ (h >> 31);
    return h;
}

} // namespace lumnex_bench
