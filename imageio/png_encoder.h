// png_encoder.h: writes one PNG (8 bits a sample, or 1, 2 or 4 for a palette or grey) whose image data the caller compresses.
//
// begin() writes the header (8-bit RGB, or RGBA with alpha; or the format given, with its
// PLTE and tRNS for a palette, pixel_format.h) and the metadata's chunks as they were read
// (image_metadata.h); write_image_data() hands over the zlib stream of
// filtered rows a piece at a time (band_pipeline.h makes it), each piece an IDAT chunk;
// write_chunk adds a chunk of another kind (the animation chunks of apng_writer.h) between
// begin and finish, in the order called; finish() writes IEND and flushes the sink. Each
// returns a Failure (failure.h), FailureCode::output with a phrase fit to follow the output's
// name, such as "cannot write: No space left on device" (or "out of memory" when libpng cannot
// make its structs). After a failure the encoder is of no further use; the bytes already in
// the sink are not a valid PNG.
#ifndef LUMNEX_IMAGEIO_PNG_ENCODER_H
#define LUMNEX_IMAGEIO_PNG_ENCODER_H

#include "byte_stream.h"
#include "failure.h"
#include "image_metadata.h"
#include "libpng_glue.h"
#include "pixel_format.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumnex_io {

class PngEncoder {
public:
    explicit PngEncoder(ByteSink &sink);
    ~PngEncoder();
    PngEncoder(const PngEncoder &) = delete;
    PngEncoder &operator=(const PngEncoder &) = delete;

    Failure begin(uint32_t width, uint32_t height, bool with_alpha, const ImageMetadata &metadata);
    Failure begin(uint32_t width, uint32_t height, const PixelFormat &format, const ImageMetadata &metadata);
    // size bytes of the zlib stream of filtered rows, in order, as one IDAT chunk.
    Failure write_image_data(const uint8_t *data, size_t size);
    // A chunk of the given four-letter type; with a number, its data is that number (4 bytes,
    // big-endian) followed by data, as in the fcTL and fdAT chunks.
    Failure write_chunk(const char *type, const uint8_t *data, size_t size);
    Failure write_chunk(const char *type, uint32_t number, const uint8_t *data, size_t size);
    Failure finish();

private:
    // Each false when libpng fails.
    bool start(uint32_t width, uint32_t height, const PixelFormat &format, const ImageMetadata &metadata);
    bool put_image_data(const uint8_t *data, size_t size);
    bool put_chunk(const char *type, const uint8_t *number, const uint8_t *data, size_t size);
    bool end();
    // Why libpng failed.
    Failure failure() const;

    ByteSink &sink_;
    LibpngLink link_;
    void *png_ = nullptr;  // png_structp
    void *info_ = nullptr; // png_infop
};

} // namespace lumnex_io

#endif
