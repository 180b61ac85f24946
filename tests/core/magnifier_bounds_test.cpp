// The magnifier reads only its source and writes every pixel of its destination, and nothing
// else: buffers set against inaccessible pages, sentinels around the destination, and sizes
// that are not positive.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <lumnex/common.h>
#include <lumnex/hq4x.h>
#include "test_images.h"

namespace {

// `count` pixels placed right before an inaccessible page, or right after one, so that any
// access past that end faults. With count 0 the pointer lies between two inaccessible pages.
class GuardedPixels {
public:
    enum class Guard { after, before };

    GuardedPixels(std::size_t count, Guard guard)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = (count * sizeof(uint32_t) + page - 1) / page * page;
        size_ = bytes + 2 * page;
        base_ = static_cast<char *>(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        if (bytes > 0)
            mprotect(base_ + page, bytes, PROT_READ | PROT_WRITE);
        char *start = guard == Guard::after ? base_ + page + bytes - count * sizeof(uint32_t) : base_ + page;
        pixels_ = reinterpret_cast<uint32_t *>(start);
    }
    ~GuardedPixels() { munmap(base_, size_); }
    GuardedPixels(const GuardedPixels &) = delete;
    GuardedPixels &operator=(const GuardedPixels &) = delete;

    uint32_t *data() { return pixels_; }

private:
    char *base_;
    std::size_t size_;
    uint32_t *pixels_;
};

// Every source pixel is opaque, so no blend can give this colour with alpha 0.
constexpr uint32_t sentinel = 0x00BADBAD;

TEST(MagnifierBounds, TouchesOnlyItsTwoImages)
{
    std::mt19937 random(11);
    const uint32_t colours[] = {0xFF000000, 0xFF404040, 0xFF808080, 0xFFFF0000, 0xFF0000FF};
    for (const auto &[width, height] : {std::pair{1, 1}, {3, 2}, {5, 1}, {1, 6}, {17, 13}, {64, 3}})
        for (auto guard : {GuardedPixels::Guard::after, GuardedPixels::Guard::before}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) +
                         (guard == GuardedPixels::Guard::after ? ", guards after" : ", guards before"));
            Image source = blank_image(width, height);
            for (uint32_t &pixel : source.pixels)
                pixel = colours[random() % std::size(colours)];
            GuardedPixels src(source.pixels.size(), guard), dst(16 * source.pixels.size(), guard);
            std::memcpy(src.data(), source.pixels.data(), source.pixels.size() * sizeof(uint32_t));
            std::fill_n(dst.data(), 16 * source.pixels.size(), sentinel);

            hq4x_32(src.data(), dst.data(), width, height);

            Image out = blank_image(4 * width, 4 * height);
            std::copy_n(dst.data(), out.pixels.size(), out.pixels.begin());
            EXPECT_EQ(out.pixels.end(), std::find(out.pixels.begin(), out.pixels.end(), sentinel));
            EXPECT_EQ("", first_difference(out, modelled(source)));
        }
}

TEST(MagnifierBounds, LeavesThePixelsAroundTheDestinationAlone)
{
    const Image source = from_art({"ab.", "b.a"}, {{'a', 0xFF102030}, {'b', 0xFFF0E0D0}, {'.', 0xFF808080}});
    const std::size_t margin = 64, size = 16 * source.pixels.size();
    std::vector<uint32_t> buffer(margin + size + margin, sentinel);
    hq4x_32(source.pixels.data(), buffer.data() + margin, source.width, source.height);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        const bool inside = i >= margin && i < margin + size;
        ASSERT_EQ(inside, buffer[i] != sentinel) << "pixel " << static_cast<long>(i - margin);
    }
}

TEST(MagnifierBounds, SizesNotPositiveTouchNothing)
{
    GuardedPixels nothing(0, GuardedPixels::Guard::after); // any access faults
    const std::pair<int, int> sizes[] = {{0, 0}, {0, 4}, {4, 0}, {-1, 3}, {3, -1}, {-5, -5}, {1, INT_MIN}};
    for (const auto &[width, height] : sizes) {
        YUV1 = 0xA1A1A1A1;
        YUV2 = 0xB2B2B2B2;
        hq4x_32(nothing.data(), nothing.data(), width, height);
        EXPECT_EQ(0xA1A1A1A1u, YUV1) << width << "x" << height;
        EXPECT_EQ(0xB2B2B2B2u, YUV2) << width << "x" << height;
    }
}

} // namespace
