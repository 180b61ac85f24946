// image_output.h: where the magnified images of one file go, in the output's format: a still or
// animated PNG's chunks, or a WebP's picture. Each written format's output is named in the
// format table (file_formats.h).
//
// The pipeline (magnify_file.h) gives each image as a rectangle of the output (the whole canvas
// for a still or a first frame) whose bands arrive in order through write, made by codec() on the
// band pipeline's workers. Use: prepare, for a still, once its image is read (the best level's
// PNG chooses its colour type there, output_survey.h); begin once the output's sink exists; then
// per image begin_image, write until the rectangle is whole, end_image; then finish. Each step
// returns a Failure (failure.h): FailureCode::output with a phrase fit to follow the output's
// name, after which the output is of no further use. One output per file; not thread-safe.
#ifndef LUMNEX_IMAGEIO_IMAGE_OUTPUT_H
#define LUMNEX_IMAGEIO_IMAGE_OUTPUT_H

#include "band_codec.h"
#include "band_pipeline.h"
#include "byte_stream.h"
#include "canvas.h"
#include "file_formats.h"
#include "image_coding.h"
#include "image_metadata.h"
#include "image_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumnex_io {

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
    // Whether a width x height output can be written in this format: if not, an output failure
    // in the words its other steps would use. Asked before the input is decoded.
    virtual Failure check_size(uint32_t width, uint32_t height) const = 0;
    // What the output holds beside the bands, for a width x height output.
    virtual uint64_t memory(uint32_t width, uint32_t height, bool animated) const = 0;
    // Whether prepare reads a still's pixels to settle how its bands are coded (the best level's
    // survey): then no band is made before the image is whole.
    virtual bool prepares_from_image() const { return false; }
    // A still's image, before begin: plan is the one its bands will be made by.
    virtual Failure prepare(const RgbaView &, const BandSettings &, const BandPlan &, const ImageMetadata &)
    {
        return Failure{};
    }
    // frames == 0 writes a still; plays: 0 = for ever.
    virtual Failure begin(ByteSink &sink, uint32_t width, uint32_t height, const ImageMetadata &metadata,
                          uint32_t frames, uint32_t plays) = 0;
    // timing: the frame's, or null for an image outside the animation (or a still's only image).
    virtual Failure begin_image(const Rect &rect, const FrameTiming *timing) = 0;
    virtual Failure write(const uint8_t *data, size_t size) = 0;
    virtual Failure end_image() = 0;
    virtual Failure finish() = 0;
};

// The written formats' outputs. coding: the plain format (with alpha or not) and the
// compression level; a WebP is lossless, its alpha following its pixels.
// ending: the output name's, for a format written more than one way (netpbm.h).
std::unique_ptr<ImageOutput> make_png_output(const ImageCoding &coding, const std::string &ending);
std::unique_ptr<ImageOutput> make_webp_output(const ImageCoding &coding, const std::string &ending);

} // namespace lumnex_io

#endif
