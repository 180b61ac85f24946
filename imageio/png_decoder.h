// png_decoder.h: reads one PNG into 8-bit RGBA pixels.
//
// Every PNG colour type and depth is accepted: palette (with or without tRNS), grey, grey+alpha,
// RGB and RGBA at 1 to 16 bits, interlaced or not. Palette and grey are expanded, tRNS becomes
// alpha, 16-bit samples keep their high byte, and a missing alpha is 255. An animated PNG
// (one with an acTL chunk) is refused, since keeping only its first frame would silently lose
// the animation. Use: read_header(), look at the header and decide (the size limit is the
// caller's), then read_pixels() once; metadata() is complete after read_pixels, since chunks
// may follow the image data (image_metadata.h says what is kept). Each returns a Failure
// (failure.h): FailureCode::input with a phrase such as "not a PNG file" or "truncated PNG file
// (the data ends early)", or FailureCode::memory when memory ran out.
//
// The file is read to IEND and checked all the way: a file that ends early, even just before
// IEND with every row complete, is refused as truncated, since that is how an unfinished copy
// or download looks and the chunks it lost cannot be known; image data that goes on after the
// image is complete is refused once it passes extra_image_data_limit (libpng_glue.h).
#ifndef LUMNEX_IMAGEIO_PNG_DECODER_H
#define LUMNEX_IMAGEIO_PNG_DECODER_H

#include "byte_stream.h"
#include "failure.h"
#include "image_metadata.h"
#include "libpng_glue.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumnex_io {

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    // An alpha channel or a tRNS chunk: decided by the file's declarations, not its pixels.
    bool has_transparency = false;
};

class PngDecoder {
public:
    explicit PngDecoder(ByteSource &source);
    ~PngDecoder();
    PngDecoder(const PngDecoder &) = delete;
    PngDecoder &operator=(const PngDecoder &) = delete;

    Failure read_header();
    const PngHeader &header() const { return header_; }
    const ImageMetadata &metadata() const { return metadata_; }
    // Writes height rows of 4*width bytes, stride bytes apart, starting at rgba.
    Failure read_pixels(uint8_t *rgba, size_t stride);
    // After read_header: the rows come in passes, each adding to every row (Adam7).
    bool interlaced() const { return interlaced_; }
    Failure start_rows();
    // Reads the rows from the last one read up to row end (not included) into the rows of
    // rgba, whose row 0 is the image's first, stride bytes apart.
    Failure read_rows(uint8_t *rgba, size_t stride, uint32_t end);
    // Reads the file to its end once every row is read: metadata() is then complete.
    Failure finish_rows();
    // After read_header: the file has an acTL chunk before its image data. read_header then
    // fails, and the animation is for apng_reader.h to read (png_reader.h).
    bool animated() const { return animated_; }
    // Whether a chunk of this type (four letters) can change what the decoder gives, pixels or
    // metadata; one of any other type is passed over, so a caller that puts a PNG together
    // (apng_reader.h) need not keep it.
    static bool reads_chunk(const char *type);

    // libpng's chunk callback reaches the decoder through this; not for other callers.
    struct Callbacks;

private:
    bool start();
    bool read_info();
    bool set_up_rows();
    bool read_pass(uint8_t *rgba, size_t stride, int pass, uint32_t first, uint32_t end);
    void read_pass_rows(uint8_t *rgba, size_t stride, int pass, uint32_t first, uint32_t end);
    bool read_end();
    Failure fail_from_libpng() const;

    ByteSource &source_;
    LibpngLink link_;
    void *png_ = nullptr;      // png_structp, kept opaque so that users need not include png.h
    void *info_ = nullptr;     // png_infop
    void *end_info_ = nullptr; // png_infop of the chunks after the image data
    bool animated_ = false;
    bool out_of_memory_ = false;      // the chunk callback could not keep a chunk
    bool reading_rows_ = false;       // chunks from now on come after the image data
    bool interlaced_ = false;
    int passes_ = 1;
    uint32_t rows_read_ = 0;          // in the last pass
    int bad_index_ = -1;              // the first palette index outside the palette, if any
    int palette_size_ = 0;            // entries of PLTE for a palette image, else 0
    uint64_t raw_row_bytes_ = 0;      // a full row of the file's own samples, with its filter byte
    uint32_t palette_rgba_[256] = {}; // R, G, B, A bytes of each entry, in memory order
    PngHeader header_;
    ImageMetadata metadata_;
};

} // namespace lumnex_io

#endif
