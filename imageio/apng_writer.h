// apng_writer.h: writes an animated PNG (or a still one) chunk by chunk through PngEncoder.
//
// libpng writes the PNG's own chunks (IHDR, the colour chunks, IEND); the animation chunks are
// written here with PngEncoder::write_chunk: acTL after the header, then for each frame an fcTL
// (its rectangle and delay, dispose op none, blend op source: the stored rectangle replaces
// what was there, so each frame decodes to exactly the pixels given) and its image data. The
// first image written is stored as IDAT, as PNG readers without animation need it: either the
// first frame (whose rectangle must then be the whole canvas) or an image outside the animation
// (written without begin_frame: APNG's hidden default image, or a still's only image). Every
// later frame's data goes into fdAT chunks. Sequence numbers are counted here. The image data
// itself is a zlib stream of filtered rows, handed over in pieces (band_pipeline.h), each of
// which becomes one chunk.
//
// Use: begin, then per image begin_frame (none for an image outside the animation), one or more
// write_image_data, end_image; then finish. Each returns a Failure as PngEncoder's do (an
// animation with more frames and chunks than APNG numbers is an output failure too).
#ifndef LUMNEX_IMAGEIO_APNG_WRITER_H
#define LUMNEX_IMAGEIO_APNG_WRITER_H

#include "canvas.h"
#include "image_metadata.h"
#include "image_reader.h"
#include "png_encoder.h"

#include <cstddef>
#include <cstdint>

namespace lumnex_io {

class ApngWriter {
public:
    explicit ApngWriter(PngEncoder &encoder) : encoder_(encoder) {}

    // frames == 0 writes a still PNG (no acTL); plays: 0 = for ever.
    // format: the image data's (pixel_format.h); an animation's frames are in a plain one.
    Failure begin(uint32_t width, uint32_t height, const PixelFormat &format, const ImageMetadata &metadata,
                  uint32_t frames, uint32_t plays);
    Failure begin_frame(const Rect &rect, const FrameTiming &timing);
    Failure write_image_data(const uint8_t *data, size_t size);
    void end_image() { ++images_; }
    Failure finish() { return encoder_.finish(); }

private:
    Failure next_sequence();

    PngEncoder &encoder_;
    uint32_t sequence_ = 0; // the next fcTL or fdAT number
    uint32_t images_ = 0;   // images whose data is complete
};

} // namespace lumnex_io

#endif
