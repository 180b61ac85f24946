// image_output.h: where the magnified images of one file go, in the output's format: an animated
// (or still) PNG's chunks, or a WebP's picture.
//
// The animation path (animation_magnify.h), and a still whose output is not a PNG
// (png_magnify.h), give each image as a rectangle of the output (the whole canvas for a still
// or a first frame) whose bands arrive in order through write, made by codec() on the band
// pipeline's workers. Use: begin once the output's sink exists, then per image begin_image, write
// until the rectangle is whole, end_image; then finish. After a false return, error() says why,
// as a phrase fit to follow the output's name. One output per file; not thread-safe.
#ifndef LUMNEX_IMAGEIO_IMAGE_OUTPUT_H
#define LUMNEX_IMAGEIO_IMAGE_OUTPUT_H

#include "animation.h"
#include "band_codec.h"
#include "byte_stream.h"
#include "canvas.h"
#include "deflate_segments.h"
#include "file_formats.h"
#include "png_metadata.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumnex_png {

class ImageOutput {
public:
    virtual ~ImageOutput() = default;
    virtual BandCodec &codec() = 0;
    // Another codec like codec(), for images encoded whole on other threads while this output
    // writes earlier ones (an animation's small frames, one on each worker), or null when the
    // output gains nothing by it (a WebP encodes its images as it ends them).
    virtual std::unique_ptr<BandCodec> make_codec() const = 0;
    // False when the format has no place for an APNG's image outside the animation (WebP): the
    // caller then leaves it out.
    virtual bool keeps_image_outside_animation() const = 0;
    // Why a width x height output cannot be written in this format, as error() would say it,
    // or "": asked before the input is decoded.
    virtual std::string size_problem(uint32_t width, uint32_t height) const = 0;
    // What the output holds beside the bands, for a width x height output.
    virtual uint64_t memory(uint32_t width, uint32_t height, bool animated) const = 0;
    // frames == 0 writes a still; plays: 0 = for ever.
    virtual bool begin(ByteSink &sink, uint32_t width, uint32_t height, const PngMetadata &metadata, uint32_t frames,
                       uint32_t plays) = 0;
    // timing: the frame's, or null for an image outside the animation (or a still's only image).
    virtual bool begin_image(const Rect &rect, const FrameTiming *timing) = 0;
    virtual bool write(const uint8_t *data, size_t size) = 0;
    virtual bool end_image() = 0;
    virtual bool finish() = 0;
    virtual std::string error() const = 0;
};

// format: a written one (file_formats.h). coding: a PNG's format (with alpha or not) and its
// compression level, which must outlive the output; a WebP is lossless, its alpha following its
// pixels.
std::unique_ptr<ImageOutput> make_image_output(FormatId format, const ImageCoding &coding);

} // namespace lumnex_png

#endif
