// image_reader.h: an animated image read one composited frame at a time.
//
// Both readers (apng_reader.h, gif_reader.h) work the same way. read_structure() walks the
// whole file once without decoding any pixels: it checks the file's structure, counts the
// frames and learns the canvas, so that every limit can be applied and every structural fault
// reported before any output exists. Then next_image() draws the frames in order onto the
// canvas as a viewer shows them (the previous frame's disposal first, then the frame itself),
// one decoded frame in memory at a time. An APNG whose IDAT image is not part of the
// animation gives that image first, through read_default_image(), which draws nothing.
//
// The canvas starts fully transparent black. After a false return, error() is a phrase fit to
// follow the file's name, such as "truncated GIF file (the data ends early)", and the reader is
// of no further use.
#ifndef LUMNEX_IMAGEIO_IMAGE_READER_H
#define LUMNEX_IMAGEIO_IMAGE_READER_H

#include "canvas.h"
#include "image_metadata.h"

#include <cstdint>
#include <string>

namespace lumnex_io {

// A frame's display time: delay_num / delay_den seconds, with APNG's meaning (a denominator of
// 0 stands for 100; a delay of 0 means as fast as the viewer goes). GIF delays are in
// hundredths of a second, so they become delay_num / 100.
struct FrameTiming {
    uint16_t delay_num = 0;
    uint16_t delay_den = 100;
};

struct ImageInfo {
    uint32_t width = 0, height = 0; // the canvas
    uint32_t frames = 0;
    // Times the animation is played, with APNG's meaning: 0 = for ever.
    uint32_t plays = 1;
    // An image the file shows when it is not animated, outside the animation (APNG only).
    bool has_default_image = false;
    // A frame may leave pixels that are not opaque: the output needs alpha.
    bool with_alpha = false;
    // The pixels decoded in all: each frame counts at least the whole canvas, and more when a
    // frame (of a GIF) is larger than the canvas. What --max-total-pixels limits.
    uint64_t decoded_pixels = 0;
    // The most one frame counts that way: what --max-pixels limits, before magnifying.
    uint64_t largest_frame_pixels = 0;
    // What the output carries over beside the pixels (image_metadata.h); none for a GIF.
    ImageMetadata metadata;
};

class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual bool read_structure() = 0;
    const ImageInfo &info() const { return info_; }
    // Fills rgba (info().width x info().height pixels, stride bytes a row).
    virtual bool read_default_image(uint8_t *rgba, size_t stride) = 0;
    virtual bool next_image(FrameTiming &timing) = 0;
    const Canvas &canvas() const { return canvas_; }
    const std::string &error() const { return error_; }

protected:
    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }
    ImageInfo info_;
    Canvas canvas_{0, 0};
    std::string error_;
};

} // namespace lumnex_io

#endif
