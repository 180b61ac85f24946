// canvas.h: the picture an animation shows, and the rectangles its frames touch.
//
// A Canvas is width x height pixels of 8-bit RGBA (R, G, B, A bytes in memory order), rows
// packed, owned by the canvas and starting as fully transparent black (all bytes 0), which is
// where every animation starts. Frames are drawn onto it in rectangles that lie inside it (the
// readers check or clip); the operations are the ones the two formats need: copy a frame's
// pixels over a rectangle, blend them over it with straight-alpha OVER, clear a rectangle to
// transparent black, and save and restore a rectangle. Not thread-safe; one canvas per
// animation.
//
// The pixels are taken already cleared (calloc: a large canvas comes as fresh pages, which the
// system clears as they are first touched), from 4 MiB in huge pages where the system has them:
// a still decoded onto its canvas then clears and writes each page once, a row at a time, where
// clearing the whole canvas first cost a 4096x4096 still's decoding thread a pass over 64 MiB,
// 16,384 page faults, before its first row (docs/performance.md).
//
// changed_rectangle and widen_for_magnifier serve the writer: an output frame need only store
// the part of the magnified canvas that differs from the one before, and which output pixels
// can differ follows from which source pixels did and from what the magnifier reads (each 4x4
// block is made from its pixel and the eight around it, within its grid cell, with the edge
// rule at the cell's border).
#ifndef LUMNEX_IMAGEIO_CANVAS_H
#define LUMNEX_IMAGEIO_CANVAS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace lumnex_io {

struct Rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width == 0 || height == 0; }
    bool operator==(const Rect &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

class Canvas {
public:
    Canvas(uint32_t width, uint32_t height);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    size_t stride() const { return size_t{4} * width_; }
    const uint8_t *pixels() const { return pixels_.get(); }
    uint8_t *row(uint32_t y) { return pixels_.get() + y * stride(); }
    const uint8_t *row(uint32_t y) const { return pixels_.get() + y * stride(); }

    // frame holds rect.width x rect.height RGBA pixels, frame_stride bytes a row.
    void copy(const Rect &rect, const uint8_t *frame, size_t frame_stride);
    void blend_over(const Rect &rect, const uint8_t *frame, size_t frame_stride);
    void clear(const Rect &rect);
    void clear_all();
    // saved receives the rectangle's pixels, rows packed; restore puts them back.
    void save(const Rect &rect, std::vector<uint8_t> &saved) const;
    void restore(const Rect &rect, const std::vector<uint8_t> &saved);
    // Of a canvas of the same size.
    void assign(const Canvas &other);
    bool same_pixels(const Canvas &other) const;

private:
    uint32_t width_, height_;
    struct Free {
        void operator()(uint8_t *pixels) const { std::free(pixels); }
    };
    size_t size() const { return stride() * height_; }
    std::unique_ptr<uint8_t[], Free> pixels_;
};

// One pixel of straight-alpha OVER: src drawn over dst, both R, G, B, A bytes; the result
// goes to dst. Exact at the ends (alpha 0 leaves dst, alpha 255 or a clear dst takes src), and
// otherwise alpha = a + b(1 - a) and colour = (c_s a + c_d b (1 - a)) / alpha, rounded.
void blend_pixel_over(const uint8_t *src, uint8_t *dst);

// The smallest rectangle holding every pixel where the two canvases differ, or an empty one.
Rect changed_rectangle(const Canvas &before, const Canvas &after);

// The source pixels whose output blocks can change when the pixels of changed do: changed
// grown by the reach neighbours the magnifier reads on each side (1 for a single 4x pass, 2
// when the 4x result is magnified again), kept inside each grid cell (cells
// cell_width x cell_height; 0 = the whole image), and for wrap the whole of any cell whose
// border the grown change touches, since a border pixel's neighbour is then the opposite border.
Rect widen_for_magnifier(const Rect &changed, uint32_t width, uint32_t height, bool wrap, uint32_t cell_width,
                         uint32_t cell_height, uint32_t reach = 1);

} // namespace lumnex_io

#endif
