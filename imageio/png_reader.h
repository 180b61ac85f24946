// png_reader.h: the PNG format's reader (image_reader.h), a still or an animated PNG.
//
// It reads the header through png_decoder.h from the input's stream. A still is then one image,
// decoded whole onto the canvas by next_image, or, when it is not interlaced, a few rows at a
// time (start_rows, read_rows); its metadata is complete once the last row is read, since chunks
// may follow the image data. A PNG with an acTL chunk before its image data is an APNG: the
// reader hands the file over to apng_reader.h, which reads it whole from its first byte, and
// gives what that reader gives.
#ifndef LUMNEX_IMAGEIO_PNG_READER_H
#define LUMNEX_IMAGEIO_PNG_READER_H

#include "apng_reader.h"
#include "image_reader.h"
#include "png_decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumnex_io {

class PngReader final : public ImageReader {
public:
    explicit PngReader(InputFile &input) : input_(input), decoder_(input.stream()) {}
    Failure read_structure() override;
    const ImageInfo &info() const override { return apng_ != nullptr ? apng_->info() : info_; }
    // A still holds its decoded image alone.
    uint64_t memory() const override;
    Failure read_default_image(uint8_t *rgba, size_t stride) override;
    Failure next_image(FrameTiming &timing) override;
    bool reads_rows() const override { return apng_ == nullptr && !decoder_.interlaced(); }
    Failure start_rows() override;
    Failure read_rows(uint32_t end) override;
    const Canvas &canvas() const override { return apng_ != nullptr ? apng_->canvas() : canvas_; }

private:
    InputFile &input_;
    PngDecoder decoder_;
    std::unique_ptr<ApngReader> apng_;
};

} // namespace lumnex_io

#endif
