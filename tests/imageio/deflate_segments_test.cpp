// A band's segment depends on its rows and the level alone: not on what the compressor made
// before (a worker makes many bands, one after another), nor on the room the segment's buffer
// already has (the slots are reused from band to band). Either would make the bytes depend on
// the number of threads.
#include "imageio/deflate_segments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumnex_test {
namespace {

using lumnex_io::Compression;

// width x count RGBA pixels: blocks of flat colour with noise in some, as magnified art has.
std::vector<uint8_t> band(uint32_t width, uint32_t count, uint32_t seed)
{
    std::vector<uint8_t> rows(size_t{4} * width * count);
    uint32_t state = seed;
    for (uint32_t y = 0; y < count; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const uint32_t block = (x / 8) * 31 + (y / 4) * 17 + seed;
            for (int c = 0; c < 4; ++c)
                rows[(size_t{y} * width + x) * 4 + c] =
                    static_cast<uint8_t>(block % 5 == 0 ? state >> (8 * c) : block * (c + 3));
        }
    return rows;
}

TEST(DeflateSegments, SameBytesWhateverTheCompressorDidBeforeAndTheRoomGiven)
{
    const uint32_t width = 2000, count = 128;
    const std::vector<uint8_t> other = band(width, count, 7), rows = band(width, count, 8);
    for (Compression level : {Compression::fast, Compression::standard, Compression::best}) {
        SCOPED_TRACE(static_cast<int>(level));
        const lumnex_io::ImageCoding coding{lumnex_io::plain_format(true), level};
        lumnex_io::DeflateSegment fresh, reused, roomy;
        lumnex_io::BandCompressor first, second;
        ASSERT_TRUE(first.compress(rows.data(), size_t{4} * width, count, width, coding, false, false, fresh));
        ASSERT_TRUE(second.compress(other.data(), size_t{4} * width, count, width, coding, false, false, reused));
        ASSERT_TRUE(second.compress(rows.data(), size_t{4} * width, count, width, coding, false, false, reused));
        roomy.bytes.reserve(size_t{16} << 20);
        ASSERT_TRUE(first.compress(rows.data(), size_t{4} * width, count, width, coding, false, false, roomy));
        // A buffer whose room ends exactly where the segment does: zlib, left with no room at
        // the end of a sync flush, added a second empty block when called again.
        lumnex_io::DeflateSegment exact;
        exact.bytes.resize(fresh.bytes.size());
        exact.bytes.shrink_to_fit();
        ASSERT_TRUE(first.compress(rows.data(), size_t{4} * width, count, width, coding, false, false, exact));
        EXPECT_TRUE(fresh.bytes == reused.bytes);
        EXPECT_TRUE(fresh.bytes == roomy.bytes);
        EXPECT_TRUE(fresh.bytes == exact.bytes);
        EXPECT_EQ(fresh.adler, reused.adler);
    }
}

} // namespace
} // namespace lumnex_test
