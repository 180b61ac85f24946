// webp_writer.h: writes a lossless WebP, still or animated, through libwebp (libwebp,
// libwebpmux), and the band codec that feeds it.
//
// WebP's encoder takes a whole picture, not a stream of rows: the writer holds the magnified
// canvas as a WebPPicture (ARGB, 4 bytes a pixel) into which the bands are put as they are
// written (put_rows), and hands it to libwebp once the image, or the frame, is whole. A still
// goes to WebPEncode; an animation's frames go one by one to WebPAnimEncoder, which stores each
// frame as the rectangle that differs from the one before (it finds the rectangle itself, and
// merges a frame that changes nothing into the one before it, so the timeline is the same; an
// animation left with one frame, which libwebp writes as a still, is written as two, the
// second one unchanged pixel, so that it stays an animation with its plays),
// with no key frames past the first and no lossy frames (allow_mixed 0). The settings are fixed
// for each --compression level (lossless; method 4, quality 75 by default; method 0, quality 0
// fast; method 6, quality 100 best; exact; one thread), so the bytes depend on the pixels alone;
// exact keeps the colour of fully transparent pixels, so the file decodes to the pixels the PNG
// output holds. The frame's delay becomes milliseconds, rounded; plays past WebP's 65535 loops
// become 65535.
//
// Memory: the picture (4 bytes an output pixel, 64 a source pixel) and, while libwebp encodes,
// what webp_encoder_memory says (8 pictures more), and the encoded file, which is written to
// the sink only in finish.
//
// Use: begin, then per image put_rows until it is whole and end_image; then finish. Each returns
// a Failure (failure.h), FailureCode::output with a phrase fit to follow the output's name, such
// as "out of memory while encoding the WebP"; after one the writer is of no further use. Not
// thread-safe.
#ifndef LUMNEX_IMAGEIO_WEBP_WRITER_H
#define LUMNEX_IMAGEIO_WEBP_WRITER_H

#include "band_codec.h"
#include "byte_stream.h"
#include "deflate_engine.h"
#include "failure.h"
#include "image_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumnex_io {

// The largest canvas side a WebP holds.
constexpr uint32_t webp_largest_side = 16383;

// Whether a width x height output can be a WebP: if not, an output failure fit to follow the
// output's name. Asked before anything is decoded, so that a canvas too large is refused from
// its header.
Failure check_webp_size(uint32_t width, uint32_t height);

// At most what libwebp holds beside the writer's picture while it encodes a width x height
// output (an animation's encoder also keeps the canvases it compares frames with).
uint64_t webp_encoder_memory(uint32_t width, uint32_t height, bool animated);

class WebpWriter {
public:
    // level: --compression, as libwebp's lossless method and quality (fixed for each level).
    WebpWriter(ByteSink &sink, Compression level);
    ~WebpWriter();
    WebpWriter(const WebpWriter &) = delete;
    WebpWriter &operator=(const WebpWriter &) = delete;

    // frames == 0 writes a still; plays: 0 = for ever.
    Failure begin(uint32_t width, uint32_t height, uint32_t frames, uint32_t plays);
    // count rows of width pixels at (x, y), as WebpBandCodec's pieces hold them.
    void put_rows(uint32_t x, uint32_t y, const uint8_t *pixels, uint32_t width, uint32_t count);
    // The image is whole: a still is encoded, an animation's frame (timing given) added.
    Failure end_image(const FrameTiming *timing);
    Failure finish();

private:
    struct State;
    static Failure fail(std::string message) { return failure_of(FailureCode::output, std::move(message)); }

    ByteSink &sink_;
    const Compression level_;
    std::unique_ptr<State> state_;
};

// Bands as rows of WebPPicture ARGB pixels, converted on the workers; join adds nothing.
class WebpBandCodec : public BandCodec {
public:
    std::unique_ptr<BandEncoder> make_encoder() const override;
    uint64_t held_while_waiting(uint64_t band_bytes) const override { return band_bytes; }
    uint64_t held_by_encoder(uint64_t) const override { return 0; }
    void join(uint32_t, uint32_t, EncodedBand &) override {}
};

} // namespace lumnex_io

#endif
