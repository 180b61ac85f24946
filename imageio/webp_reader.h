// webp_reader.h: a WebP, still or animated, lossless or lossy, read through libwebp (Debian's
// libwebp, libwebpdemux) as image_reader.h describes.
//
// libwebp does the WebP itself: libwebpdemux walks the RIFF container (VP8X, ANIM, ANMF, ALPH
// and the VP8 or VP8L bitstreams) and WebPAnimDecoder decodes each frame and composites it onto
// the canvas as browsers show it: the canvas starts transparent black (the ANIM background
// colour is a hint that viewers ignore), a frame is alpha-blended or replaces its rectangle as
// its blending method says, and its disposal to background clears the rectangle to transparent
// black after it is shown. A lossy frame decodes as libwebp decodes it. A still WebP is an
// animation of one frame.
//
// read_structure parses the container with libwebpdemux and reads each frame's bitstream header,
// decoding no pixels: a file cut short, a RIFF size that disagrees with the file, a frame outside
// the canvas or a bitstream whose header is not VP8 or VP8L is refused there, before any output
// exists. Delays are in milliseconds (delay_num / 1000, or coarser units past 65535 ms); the
// loop count n is n plays, 0 for ever. The output needs alpha when a frame has alpha or, in an
// animation, does not cover the whole canvas. The file's bytes belong to the caller and must
// outlive the reader; libwebp's decoder holds two canvases of its own while frames are read. Made
// from an input instead, the reader reads the whole file into memory first, since libwebp's
// demuxer reads it whole; the bytes are then the reader's.
#ifndef LUMNEX_IMAGEIO_WEBP_READER_H
#define LUMNEX_IMAGEIO_WEBP_READER_H

#include "byte_stream.h"
#include "image_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumnex_io {

class WebpReader final : public ImageReader {
public:
    WebpReader(const uint8_t *bytes, size_t size);
    explicit WebpReader(RandomAccessInput &input);
    ~WebpReader() override;
    WebpReader(const WebpReader &) = delete;
    WebpReader &operator=(const WebpReader &) = delete;

    bool read_structure() override;
    bool read_default_image(uint8_t *rgba, size_t stride) override;
    bool next_image(FrameTiming &timing) override;
    // The file's bytes held, beside the canvases.
    uint64_t memory() const override { return ImageReader::memory() + owned_.size(); }

private:
    RandomAccessInput *input_ = nullptr; // read whole into owned_ by read_structure
    std::vector<uint8_t> owned_;
    const uint8_t *bytes_;
    size_t size_;
    void *decoder_ = nullptr; // WebPAnimDecoder *, kept opaque so that users need not include libwebp's headers
    uint32_t frames_read_ = 0;
    int last_timestamp_ = 0;
};

// The delay of a frame shown for milliseconds ms, as exactly as FrameTiming holds it.
FrameTiming timing_of_milliseconds(uint32_t ms);

} // namespace lumnex_io

#endif
