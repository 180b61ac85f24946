// fuzz_magnify: the embeddable call, differentially, on images made from the input's bytes.
//
// Input layout (every byte optional; a short input repeats what it has, an empty one is zeros):
//   0  width - 1 (modulo max_side)          1  height - 1 (modulo max_side)
//   2  flags: bits 0-1 thread count (1, 2, 3, 0 = all cores), bit 2 palette mode, bit 3 one
//      alpha for the whole image, bit 4 RGBA8 check with wrap (else clamp), bit 5 RGBA8 check
//      with the alpha-aware mode (else plain), bits 6-7 another factor to check (0 none, 1 the
//      factor 2, 2 the factor 3, 3 the factors 16 and 8)
//   3  source row padding in bytes (modulo 64)   4  destination row padding (modulo 64)
//   5  the source row where the image is split into two bands (modulo height)
//   then, in palette mode: a colour count n (1 + byte % 16), n ARGB words (4 bytes, big-endian
//   A R G B) and one index byte per pixel; else one ARGB word per pixel.
// Palette mode matters: random words almost all differ from each other, so without it few of
// the 256 difference patterns and none of the edge tests would be reached.
//
// Each input checks, bit for bit:
//   hq4x_32 == the slow model (clamp);
//   lumnex_magnify (ARGB32, clamp, plain, the input's thread count, padded strides) == hq4x_32,
//     and the same split into two bands by first_row/last_row;
//   lumnex_magnify (wrap) == the model (wrap) == the centre of hq4x_32 on the image tiled 3x3;
//   RGBA8 bytes == ARGB32 words with the channels swapped (the input's edge and alpha modes);
//   the alpha-aware mode: the hidden colour of a fully transparent pixel changes nothing, a
//     transparent result is 0x00000000, and with one alpha everywhere it equals plain;
//   the factors 2 and 3 (the input's modes, in bands) == the model's area average of the 4x
//     result; 16 == lumnex_magnify of the 4x result, and 8 == the model's average of that by 2.
// Every destination ends at a PROT_NONE page and is surrounded by a sentinel, so a write past
// the last row faults and a write into the padding or before the image is seen; every source
// ends at a PROT_NONE page too.
#include <lumnex/hq4x.h>
#include <lumnex/lumnex.h>
#include "model.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The model interprets its rules on every pixel and the oracle magnifies nine copies: small
// images keep each input in the low milliseconds, and every pattern fits in a few pixels.
constexpr int max_side = 16;

[[noreturn]] void fail(const char *what, int width, int height)
{
    std::fprintf(stderr, "fuzz_magnify: %s (%dx%d)\n", what, width, height);
    std::abort();
}

// The input's bytes as a stream that starts again when it runs out.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t next()
    {
        if (size_ == 0)
            return 0;
        uint8_t byte = data_[position_];
        position_ = (position_ + 1) % size_;
        return byte;
    }
    uint32_t next_word()
    {
        uint8_t b[4] = {next(), next(), next(), next()};
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// size bytes that end exactly where an inaccessible page begins; the bytes before them in the
// mapping are the sentinel's too.
class GuardedBuffer {
public:
    static constexpr uint8_t sentinel = 0xA5;

    explicit GuardedBuffer(size_t size) : size_(size)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (size + page - 1) / page * page;
        mapped_ = usable_ + page;
        void *base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            std::abort();
        base_ = static_cast<uint8_t *>(base);
        if (mprotect(base_ + usable_, page, PROT_NONE) != 0)
            std::abort();
        std::memset(base_, sentinel, usable_);
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() const { return base_ + usable_ - size_; }
    size_t size() const { return size_; }
    // True when nothing before data() was written.
    bool lead_untouched() const
    {
        for (const uint8_t *p = base_; p < data(); ++p)
            if (*p != sentinel)
                return false;
        return true;
    }

private:
    size_t size_;
    size_t usable_;
    size_t mapped_;
    uint8_t *base_;
};

uint32_t as_rgba_bytes(uint32_t argb)
{
    // R, G, B, A in memory order, read back as a native word: the byte order the RGBA8 layout
    // promises on every machine.
    uint8_t bytes[4] = {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb),
                        static_cast<uint8_t>(argb >> 24)};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

struct Geometry {
    int width, height;
    size_t src_stride, dst_stride; // bytes
};

// lumnex_magnify of rows [first, last) of image (packed ARGB words, converted to the layout)
// into a guarded, padded destination; returns the words at the factor, packed, after checking
// the padding and the sentinel. The source is guarded and padded too, its padding filled with
// padding_fill. The destination's padding is g's, whatever the factor.
std::vector<uint32_t> magnify(const std::vector<uint32_t> &image, const Geometry &g, int layout, int edge, int alpha,
                              int threads, const std::vector<int> &splits, uint8_t padding_fill, int factor = 4)
{
    const int w = g.width, h = g.height;
    const size_t dst_stride = g.dst_stride - 16 * static_cast<size_t>(w) + 4 * static_cast<size_t>(factor) * w;
    GuardedBuffer src((static_cast<size_t>(h) - 1) * g.src_stride + 4 * static_cast<size_t>(w));
    std::memset(src.data(), padding_fill, (static_cast<size_t>(h) - 1) * g.src_stride + 4 * static_cast<size_t>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t word = image[static_cast<size_t>(y) * w + x];
            if (layout == LUMNEX_LAYOUT_RGBA8)
                word = as_rgba_bytes(word);
            std::memcpy(src.data() + y * g.src_stride + 4 * static_cast<size_t>(x), &word, 4);
        }

    const size_t dst_rows = static_cast<size_t>(factor) * h;
    const size_t dst_row_bytes = 4 * static_cast<size_t>(factor) * w;
    GuardedBuffer dst((dst_rows - 1) * dst_stride + dst_row_bytes);

    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = layout;
    options.edge = edge;
    options.alpha = alpha;
    options.threads = threads;
    options.scale = factor;
    std::vector<int> bounds = {0};
    bounds.insert(bounds.end(), splits.begin(), splits.end());
    bounds.push_back(h);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        options.first_row = bounds[i];
        options.last_row = bounds[i + 1];
        uint8_t *band = dst.data() + static_cast<size_t>(factor) * bounds[i] * dst_stride;
        int status =
            lumnex_magnify(src.data(), static_cast<int64_t>(g.src_stride), band, static_cast<int64_t>(dst_stride),
                           dst.size() - static_cast<size_t>(band - dst.data()), w, h, &options);
        if (status != LUMNEX_OK)
            fail(lumnex_strerror(status), w, h);
    }

    if (!dst.lead_untouched())
        fail("a byte before the destination was written", w, h);
    const size_t out_width = static_cast<size_t>(factor) * w;
    std::vector<uint32_t> out(dst_rows * out_width);
    for (size_t y = 0; y < dst_rows; ++y) {
        const uint8_t *row = dst.data() + y * dst_stride;
        for (size_t x = 0; x < out_width; ++x) {
            uint32_t word;
            std::memcpy(&word, row + 4 * x, 4);
            out[y * out_width + x] = word;
        }
        if (y + 1 < dst_rows)
            for (size_t b = dst_row_bytes; b < dst_stride; ++b)
                if (row[b] != GuardedBuffer::sentinel)
                    fail("the destination's row padding was written", w, h);
    }
    if (layout == LUMNEX_LAYOUT_RGBA8)
        for (uint32_t &word : out) {
            uint8_t bytes[4];
            std::memcpy(bytes, &word, 4);
            word = uint32_t{bytes[3]} << 24 | uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
        }
    return out;
}

std::vector<uint32_t> hq4x(const std::vector<uint32_t> &image, int w, int h)
{
    std::vector<uint32_t> out(16 * image.size());
    hq4x_32(image.data(), out.data(), w, h);
    return out;
}

// The exact oracle of wrap mode: hq4x_32 on the image tiled 3x3 sees, around the centre tile,
// exactly the neighbours that wrapping gives.
std::vector<uint32_t> wrap_oracle(const std::vector<uint32_t> &image, int w, int h)
{
    std::vector<uint32_t> tiled(9 * image.size());
    for (int y = 0; y < 3 * h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            tiled[static_cast<size_t>(y) * 3 * w + x] = image[static_cast<size_t>(y % h) * w + x % w];
    std::vector<uint32_t> big = hq4x(tiled, 3 * w, 3 * h);
    std::vector<uint32_t> centre(16 * image.size());
    for (int y = 0; y < 4 * h; ++y)
        std::memcpy(&centre[static_cast<size_t>(y) * 4 * w], &big[static_cast<size_t>(y + 4 * h) * 12 * w + 4 * w],
                    16 * static_cast<size_t>(w));
    return centre;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // hq4x_32 and the model read the colour table; fill it once per process.
    static const bool table_ready = (init_rgb_to_yuv(), true);
    (void)table_ready;

    Bytes in(data, size);
    const int w = 1 + in.next() % max_side;
    const int h = 1 + in.next() % max_side;
    const uint8_t flags = in.next();
    const int threads = flags & 3;
    const bool palette_mode = (flags & 4) != 0;
    const bool one_alpha = (flags & 8) != 0;
    const int rgba_edge = (flags & 16) != 0 ? LUMNEX_EDGE_WRAP : LUMNEX_EDGE_CLAMP;
    const int rgba_alpha = (flags & 32) != 0 ? LUMNEX_ALPHA_AWARE : LUMNEX_ALPHA_PLAIN;
    const Geometry g{w, h, 4 * static_cast<size_t>(w) + in.next() % 64, 16 * static_cast<size_t>(w) + in.next() % 64};
    const int split = in.next() % h;

    std::vector<uint32_t> image(static_cast<size_t>(w) * h);
    if (palette_mode) {
        std::vector<uint32_t> palette(1 + in.next() % 16);
        for (uint32_t &colour : palette)
            colour = in.next_word();
        for (uint32_t &pixel : image)
            pixel = palette[in.next() % palette.size()];
    } else {
        for (uint32_t &pixel : image)
            pixel = in.next_word();
    }
    if (one_alpha)
        for (uint32_t &pixel : image)
            pixel = (pixel & 0x00FFFFFFu) | (image[0] & 0xFF000000u);

    const std::vector<uint32_t> clamp = hq4x(image, w, h);
    if (lumnex_model::magnify(image.data(), w, h, lumnex_model::Edge::clamp) != clamp)
        fail("hq4x_32 differs from the model", w, h);
    if (magnify(image, g, LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_PLAIN, threads, {}, 0x00) != clamp)
        fail("lumnex_magnify (clamp, plain) differs from hq4x_32", w, h);
    std::vector<int> splits;
    if (split > 0)
        splits.push_back(split);
    // Other padding bytes: the padding must not be read either.
    if (magnify(image, g, LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_PLAIN, 1, splits, 0xFF) != clamp)
        fail("lumnex_magnify in two bands differs from hq4x_32", w, h);

    const std::vector<uint32_t> wrap = wrap_oracle(image, w, h);
    if (lumnex_model::magnify(image.data(), w, h, lumnex_model::Edge::wrap) != wrap)
        fail("the model (wrap) differs from the tiled oracle", w, h);
    if (magnify(image, g, LUMNEX_LAYOUT_ARGB32, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_PLAIN, threads, splits, 0x5A) != wrap)
        fail("lumnex_magnify (wrap) differs from the tiled oracle", w, h);

    const std::vector<uint32_t> words =
        magnify(image, g, LUMNEX_LAYOUT_ARGB32, rgba_edge, rgba_alpha, threads, {}, 0x00);
    if (magnify(image, g, LUMNEX_LAYOUT_RGBA8, rgba_edge, rgba_alpha, 1, splits, 0x33) != words)
        fail("RGBA8 differs from ARGB32 with the channels swapped", w, h);

    const std::vector<uint32_t> aware =
        rgba_alpha == LUMNEX_ALPHA_AWARE
            ? words
            : magnify(image, g, LUMNEX_LAYOUT_ARGB32, rgba_edge, LUMNEX_ALPHA_AWARE, threads, {}, 0x00);
    for (uint32_t pixel : aware)
        if ((pixel >> 24) == 0 && pixel != 0)
            fail("the alpha-aware mode wrote a transparent pixel with a colour", w, h);
    std::vector<uint32_t> repainted = image;
    bool any_transparent = false;
    for (size_t i = 0; i < repainted.size(); ++i)
        if ((repainted[i] >> 24) == 0) {
            repainted[i] = static_cast<uint32_t>(i * 0x9E3779B9u) & 0x00FFFFFFu;
            any_transparent = true;
        }
    if (any_transparent &&
        magnify(repainted, g, LUMNEX_LAYOUT_ARGB32, rgba_edge, LUMNEX_ALPHA_AWARE, 1, splits, 0x00) != aware)
        fail("the alpha-aware mode depends on the colour of transparent pixels", w, h);
    if (one_alpha && (image[0] >> 24) != 0 && aware != (rgba_edge == LUMNEX_EDGE_WRAP ? wrap : clamp))
        fail("the alpha-aware mode differs from plain on an image of one alpha", w, h);

    const int other_factor = flags >> 6;
    const bool aware_mode = rgba_alpha == LUMNEX_ALPHA_AWARE;
    if (other_factor == 1 || other_factor == 2) {
        const int factor = other_factor + 1;
        const std::vector<uint32_t> averaged =
            lumnex_model::area_average(words.data(), 4 * w, 4 * h, factor, aware_mode);
        if (magnify(image, g, LUMNEX_LAYOUT_ARGB32, rgba_edge, rgba_alpha, threads, splits, 0x11, factor) != averaged)
            fail(factor == 2 ? "the factor 2 differs from the model's average"
                             : "the factor 3 differs from the model's average",
                 w, h);
        if (magnify(image, g, LUMNEX_LAYOUT_RGBA8, rgba_edge, rgba_alpha, 1, {}, 0x22, factor) != averaged)
            fail("the factor 2 or 3 in RGBA8 differs from the model's average", w, h);
    } else if (other_factor == 3) {
        const Geometry wide{4 * w, 4 * h, 16 * static_cast<size_t>(w), 64 * static_cast<size_t>(w)};
        const std::vector<uint32_t> twice =
            magnify(words, wide, LUMNEX_LAYOUT_ARGB32, rgba_edge, rgba_alpha, 1, {}, 0x00);
        if (magnify(image, g, LUMNEX_LAYOUT_ARGB32, rgba_edge, rgba_alpha, threads, splits, 0x11, 16) != twice)
            fail("the factor 16 differs from two 4x passes", w, h);
        if (magnify(image, g, LUMNEX_LAYOUT_ARGB32, rgba_edge, rgba_alpha, threads, splits, 0x22, 8) !=
            lumnex_model::area_average(twice.data(), 16 * w, 16 * h, 2, aware_mode))
            fail("the factor 8 differs from the model's average of two 4x passes", w, h);
    }
    return 0;
}
