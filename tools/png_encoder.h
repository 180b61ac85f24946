// png_encoder.h: writes one 8-bit PNG, row by row, as the rows are made.
//
// begin() writes the header and the colour chunks; write_rows() compresses rows of 4-byte RGBA
// pixels straight into the sink (as RGB when the image is declared without alpha, the fourth
// byte dropped); finish() ends the image and flushes the sink. Only the rows being written need
// to be in memory. Instead of write_rows, a caller that compresses the image data itself (see
// band_pipeline.h) hands it over with write_image_data, as IDAT chunks; the two are not mixed
// in one image. After a false return, error() says why and the encoder is of no further use;
// the bytes already in the sink are not a valid PNG.
#ifndef LUMNEX_TOOLS_PNG_ENCODER_H
#define LUMNEX_TOOLS_PNG_ENCODER_H

#include "byte_stream.h"
#include "colour_chunks.h"
#include "libpng_glue.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumnex_png {

class PngEncoder {
public:
    explicit PngEncoder(ByteSink &sink);
    ~PngEncoder();
    PngEncoder(const PngEncoder &) = delete;
    PngEncoder &operator=(const PngEncoder &) = delete;

    bool begin(uint32_t width, uint32_t height, bool with_alpha, const ColourChunks &colour);
    // count rows of 4*width bytes each, stride bytes apart.
    bool write_rows(const uint8_t *rgba, size_t stride, uint32_t count);
    // size bytes of the zlib stream of filtered rows, in order, as one IDAT chunk.
    bool write_image_data(const uint8_t *data, size_t size);
    bool finish();
    const std::string &error() const { return error_; }

private:
    bool start(uint32_t width, uint32_t height, bool with_alpha, const ColourChunks &colour);
    bool put_rows(const uint8_t *rgba, size_t stride, uint32_t count);
    bool put_image_data(const uint8_t *data, size_t size);
    bool end();
    bool fail();

    ByteSink &sink_;
    LibpngLink link_;
    void *png_ = nullptr;  // png_structp
    void *info_ = nullptr; // png_infop
    bool wrote_image_data_ = false;
    std::string error_;
};

} // namespace lumnex_png

#endif
