/*
 * Makes the inputs, expected results and library calls that the API tests share. Seeded or tiled
 * images go either to hq4x, the reference, or to magnify, which sizes a packed destination from
 * the options, converts to and from bytes for RGBA8 and reports a bad status as a test failure.
 * The pattern helpers classify one pixel's neighbourhood with the same Diff as the reference, so
 * both fill the colour table before they use it.
 */
#include "api_support.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>

#include <lumnex/hq4x.h>

const std::vector<ListedFactor> &listed_factors()
{
    // The list is built once, on the first call. Each entry's second argument is turned into text
    // and compared, so only the exact word averaged sets the flag.
    static const std::vector<ListedFactor> factors = {
#define LUMNEX_FACTOR(f, how, from) {f, std::string(#how) == "averaged", from},
        LUMNEX_FACTORS(LUMNEX_FACTOR)
#undef LUMNEX_FACTOR
    };
    return factors;
}

std::vector<int> other_factors()
{
    std::vector<int> factors;
    for (const ListedFactor &listed : listed_factors())
        if (listed.factor != LUMNEX_SCALE)
            factors.push_back(listed.factor);
    return factors;
}

std::vector<int> averaged_factors()
{
    std::vector<int> factors;
    for (const ListedFactor &listed : listed_factors())
        if (listed.averaged)
            factors.push_back(listed.factor);
    return factors;
}

Image random_image(int width, int height, const std::vector<uint32_t> &palette, uint32_t seed)
{
    // The standard fixes the output of mt19937 but not that of its distributions, so the plain
    // remainder keeps images equal across libraries. An empty palette would divide by zero.
    std::mt19937 rng(seed);
    Image image = blank_image(width, height);
    for (uint32_t &pixel : image.pixels)
        pixel = palette[rng() % palette.size()];
    return image;
}

const std::vector<uint32_t> &mixed_palette()
{
    static const std::vector<uint32_t> palette = {
        0xFF404040, 0xFF606060, 0xFF808080, 0xFFA0A0A0, 0xFFC0C0C0, // greys, Y 32 apart
        0xFF8080A0, // grey 0x80 with blue + 32: U 16 higher, Y and V within their thresholds
        0xFFA08080, // grey 0x80 with red + 32: V 16 higher, Y and U within their thresholds
        0x80808080, // grey 0x80 at half alpha
    };
    return palette;
}

Image hq4x(const Image &source)
{
    init_rgb_to_yuv();
    Image out = blank_image(4 * source.width, 4 * source.height);
    hq4x_32(source.pixels.data(), out.pixels.data(), source.width, source.height);
    return out;
}

int clamped_pattern(const Image &image, int x, int y)
{
    init_rgb_to_yuv();
    const std::array<uint32_t, 10> w = lumnex_test::neighbourhood_of(image, x, y);
    int pattern = 0, bit = 0;
    // The bit advances only for real neighbours: w4 gets bit 3, w5 is skipped and w6 gets bit 4,
    // so a right neighbour that alone differs gives 16.
    for (int k = 1; k <= 9; ++k)
        if (k != 5)
            pattern |= Diff(w[5], w[std::size_t(k)]) << bit++;
    return pattern;
}

int clamped_edge_tests(const Image &image, int x, int y)
{
    init_rgb_to_yuv();
    const std::array<uint32_t, 10> w = lumnex_test::neighbourhood_of(image, x, y);
    return Diff(w[4], w[2]) | Diff(w[2], w[6]) << 1 | Diff(w[6], w[8]) << 2 | Diff(w[8], w[4]) << 3;
}

Image tiled(const Image &source, int nx, int ny)
{
    Image out = blank_image(nx * source.width, ny * source.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(x, y) = source.at(x % source.width, y % source.height);
    return out;
}

Image crop(const Image &source, int x, int y, int width, int height)
{
    Image out = blank_image(width, height);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            out.at(column, row) = source.at(x + column, y + row);
    return out;
}

lumnex_options make_options(int layout, int edge, int alpha, int threads)
{
    lumnex_options options;
    // Must come first: it sets the struct's size, without which the library refuses the options,
    // and the fields not assigned below.
    lumnex_options_init(&options);
    options.layout = layout;
    options.edge = edge;
    options.alpha = alpha;
    options.threads = threads;
    return options;
}

std::vector<uint8_t> to_rgba8(const Image &image)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(image.pixels.size() * 4);
    for (uint32_t pixel : image.pixels) {
        // Shifts make the byte order independent of the host: 0x80FF4020 becomes FF 40 20 80.
        bytes.push_back(uint8_t(pixel >> 16));
        bytes.push_back(uint8_t(pixel >> 8));
        bytes.push_back(uint8_t(pixel));
        bytes.push_back(uint8_t(pixel >> 24));
    }
    return bytes;
}

Image from_rgba8(const std::vector<uint8_t> &bytes, int width, int height)
{
    Image image = blank_image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint32_t(bytes[4 * i]) << 16 | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) |
                          uint32_t(bytes[4 * i + 3]) << 24;
    return image;
}

Image magnify(const Image &source, const lumnex_options &options)
{
    // Clips the band as the library does: height 5 with rows 2 to INT32_MAX leaves 3 rows, or 12
    // output rows at factor 4.
    const int first = std::min(options.first_row, source.height);
    const int last = std::min(options.last_row, source.height);
    const int rows = std::max(0, last - first);
    // The size is tested first because a shorter options struct has no scale to read.
    const int factor = options.size > LUMNEX_OPTIONS_SIZE_CELLS && options.scale != 0 ? options.scale : 4;
    Image out = blank_image(factor * source.width, factor * rows);
    int status;
    if (options.layout == LUMNEX_LAYOUT_RGBA8) {
        const std::vector<uint8_t> src = to_rgba8(source);
        std::vector<uint8_t> dst = to_rgba8(out);
        status = lumnex_magnify(src.data(), 4 * int64_t(source.width), dst.data(), 4 * int64_t(out.width), dst.size(),
                                source.width, source.height, &options);
        out = from_rgba8(dst, out.width, out.height);
    } else {
        status = lumnex_magnify(source.pixels.data(), 4 * int64_t(source.width), out.pixels.data(),
                                4 * int64_t(out.width), 4 * out.pixels.size(), source.width, source.height, &options);
    }
    if (status != LUMNEX_OK) {
        // Non-fatal, since a fatal assertion cannot be used in a function that returns a value;
        // the test goes on with an empty image.
        ADD_FAILURE() << "lumnex_magnify of " << source.width << "x" << source.height << " returned " << status << " ("
                      << lumnex_strerror(status) << ")";
        return {};
    }
    return out;
}

GuardedBuffer::GuardedBuffer(std::size_t bytes, bool at_end) : bytes_(bytes)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // Rounds up: with 4096-byte pages, 5000 bytes take 2 data pages and 4 in all. Zero bytes leave
    // just the two guards.
    const std::size_t data_pages = (bytes + page - 1) / page;
    mapping_bytes_ = (data_pages + 2) * page;
    void *mapping = mmap(nullptr, mapping_bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        ADD_FAILURE() << "mmap of " << mapping_bytes_ << " bytes failed";
        mapping_bytes_ = 0;
        return;
    }
    mapping_ = static_cast<unsigned char *>(mapping);
    if (data_pages > 0 && mprotect(mapping_ + page, data_pages * page, PROT_READ | PROT_WRITE) != 0)
        ADD_FAILURE() << "mprotect failed";
    // For those 5000 bytes at_end gives offset 4096 + 8192 - 5000 = 7288, so the data ends at
    // 12288, where the upper guard starts. The slack below it stays accessible, so only an overrun
    // faults at once.
    data_ = at_end ? mapping_ + page + data_pages * page - bytes : mapping_ + page;
}

GuardedBuffer::~GuardedBuffer()
{
    // Still null if mmap failed, when there is nothing to release.
    if (mapping_ != nullptr)
        munmap(mapping_, mapping_bytes_);
}
