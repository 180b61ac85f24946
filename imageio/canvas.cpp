#include "canvas.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace lumnex_io {

namespace {

// Huge pages over the whole 2 MiB steps of [pixels, pixels + size): a hint, which a system
// without them passes over. A large still is decoded onto its canvas on one thread while the
// workers wait for its rows, and faulting 64 MiB in 4 KiB pages took that thread about 20 ms,
// in 2 MiB pages under 2 ms (docs/performance.md).
void ask_for_huge_pages(uint8_t *pixels, size_t size)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t huge_page = uintptr_t{2} << 20, at = reinterpret_cast<uintptr_t>(pixels);
    const uintptr_t start = (at + huge_page - 1) & ~(huge_page - 1), end = (at + size) & ~(huge_page - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)pixels;
    (void)size;
#endif
}

} // namespace

Canvas::Canvas(uint32_t width, uint32_t height) : width_(width), height_(height)
{
    if (size() == 0)
        return;
    pixels_.reset(static_cast<uint8_t *>(std::calloc(size(), 1)));
    if (pixels_ == nullptr)
        throw std::bad_alloc();
    if (size() >= size_t{4} << 20)
        ask_for_huge_pages(pixels_.get(), size());
}

void Canvas::assign(const Canvas &other)
{
    if (size() != 0)
        std::memcpy(pixels_.get(), other.pixels_.get(), size());
}

bool Canvas::same_pixels(const Canvas &other) const
{
    return size() == 0 || std::memcmp(pixels_.get(), other.pixels_.get(), size()) == 0;
}

void Canvas::copy(const Rect &rect, const uint8_t *frame, size_t frame_stride)
{
    for (uint32_t y = 0; y < rect.height; ++y)
        std::memcpy(row(rect.y + y) + size_t{4} * rect.x, frame + y * frame_stride, size_t{4} * rect.width);
}

void Canvas::blend_over(const Rect &rect, const uint8_t *frame, size_t frame_stride)
{
    for (uint32_t y = 0; y < rect.height; ++y) {
        const uint8_t *src = frame + y * frame_stride;
        uint8_t *dst = row(rect.y + y) + size_t{4} * rect.x;
        for (uint32_t x = 0; x < rect.width; ++x)
            blend_pixel_over(src + 4 * x, dst + 4 * x);
    }
}

void Canvas::clear(const Rect &rect)
{
    for (uint32_t y = 0; y < rect.height; ++y)
        std::memset(row(rect.y + y) + size_t{4} * rect.x, 0, size_t{4} * rect.width);
}

void Canvas::clear_all()
{
    if (size() != 0)
        std::memset(pixels_.get(), 0, size());
}

void Canvas::save(const Rect &rect, std::vector<uint8_t> &saved) const
{
    if (rect.empty()) { // a frame wholly outside the canvas
        saved.clear();
        return;
    }
    const size_t row_bytes = size_t{4} * rect.width;
    saved.resize(row_bytes * rect.height);
    for (uint32_t y = 0; y < rect.height; ++y)
        std::memcpy(saved.data() + y * row_bytes, row(rect.y + y) + size_t{4} * rect.x, row_bytes);
}

void Canvas::restore(const Rect &rect, const std::vector<uint8_t> &saved)
{
    if (rect.empty())
        return;
    // The stride is that of the packed rows save wrote, so rect must be the one given to save.
    copy(rect, saved.data(), size_t{4} * rect.width);
}

void blend_pixel_over(const uint8_t *src, uint8_t *dst)
{
    const uint32_t a = src[3], b = dst[3];
    if (a == 0)
        return;
    if (a == 255 || b == 0) {
        std::memcpy(dst, src, 4);
        return;
    }
    // In units of 1/255 of alpha, so that the sums stay whole numbers: 255 * (a + b(1 - a)).
    const uint32_t source_weight = 255 * a, dest_weight = b * (255 - a);
    // total is at least 255, as a is not 0 here, and at most 65025, so the sums below fit in 32
    // bits. With a = 128 over b = 255 the weights are 32640 and 32385; colours 200 and 100 give
    // 150, and alpha stays 255.
    const uint32_t total = source_weight + dest_weight;
    for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<uint8_t>((src[c] * source_weight + dst[c] * dest_weight + total / 2) / total);
    dst[3] = static_cast<uint8_t>((total + 127) / 255);
}

Rect changed_rectangle(const Canvas &before, const Canvas &after)
{
    // Both canvases must have the same size, since only after's is used to walk them.
    const uint32_t width = after.width(), height = after.height();
    const size_t row_bytes = after.stride();
    uint32_t top = 0;
    while (top < height && std::memcmp(before.row(top), after.row(top), row_bytes) == 0)
        ++top;
    if (top == height)
        return Rect{};
    uint32_t bottom = height; // one past the last changed row
    // No lower bound is needed: row top is known to differ and stops the loop.
    while (std::memcmp(before.row(bottom - 1), after.row(bottom - 1), row_bytes) == 0)
        --bottom;
    // The bounds only move outwards, so each row is compared just outside the span found so far.
    // If the first row changed in [5, 8) and the next only at pixel 2, left becomes 2 and right
    // stays 8.
    uint32_t left = width, right = 0;
    for (uint32_t y = top; y < bottom; ++y) {
        const uint8_t *a = before.row(y), *b = after.row(y);
        uint32_t x = 0;
        while (x < left && std::memcmp(a + 4 * size_t{x}, b + 4 * size_t{x}, 4) == 0)
            ++x;
        left = std::min(left, x);
        uint32_t end = width;
        while (end > right && std::memcmp(a + 4 * size_t{end - 1}, b + 4 * size_t{end - 1}, 4) == 0)
            --end;
        right = std::max(right, end);
    }
    return Rect{left, top, right - left, bottom - top};
}

namespace {

// The same rule on one axis: [first, end) changed, in an image of size pixels cut into cells
// of cell pixels.
void widen_axis(uint32_t &first, uint32_t &end, uint32_t size, bool wrap, uint32_t cell)
{
    if (cell == 0)
        cell = size;
    const uint32_t first_cell_start = first / cell * cell;
    // The last cell may be cut off by the image: with size 100 and cells of 16, an end of 99 gives
    // 112, limited to 100.
    const uint32_t last_cell_end = std::min(size, ((end - 1) / cell + 1) * cell);
    const bool one_cell = first_cell_start == (end - 1) / cell * cell;
    // A change spanning several cells covers a border between them, so with wrap it takes those
    // cells whole, as does one touching its own cell's edge.
    if (wrap && (!one_cell || first == first_cell_start || end == last_cell_end)) {
        first = first_cell_start;
        end = last_cell_end;
        return;
    }
    // Growth stops at the cell's border, and 0 is handled apart because first - 1 would wrap. With
    // cells of 16, [16, 20) becomes [16, 21).
    first = std::max(first_cell_start, first == 0 ? 0 : first - 1);
    end = std::min(last_cell_end, end + 1);
}

} // namespace

Rect widen_for_magnifier(const Rect &changed, uint32_t width, uint32_t height, bool wrap, uint32_t cell_width,
                         uint32_t cell_height, uint32_t reach)
{
    // An empty range must not reach widen_axis, where end - 1 could wrap.
    if (changed.empty())
        return changed;
    uint32_t left = changed.x, right = changed.x + changed.width;
    uint32_t top = changed.y, bottom = changed.y + changed.height;
    // Each pass reaches one pixel further, and may reach a border that wrap carries across.
    for (uint32_t step = 0; step < reach; ++step) {
        // With wrap, cells of 16 and a reach of 2, [1, 5) becomes [0, 6) in the first pass; now
        // touching the border, it becomes [0, 16) in the second.
        widen_axis(left, right, width, wrap, cell_width);
        widen_axis(top, bottom, height, wrap, cell_height);
    }
    return Rect{left, top, right - left, bottom - top};
}

} // namespace lumnex_io
