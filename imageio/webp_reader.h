// webp_reader.h: a WebP, still or animated, lossless or lossy, read through libwebp (Debian's
// libwebp, libwebpdemux) as animation.h describes.
//
// libwebp does the WebP itself: libwebpdemux checks the RIFF container (VP8X, ANIM, ANMF, ALPH
// and the VP8 or VP8L bitstreams) and WebPDecode decodes each frame's bitstream. The reader
// lists the frames in one walk of the chunks and composites them onto the canvas as libwebp's
// WebPAnimDecoder does, with its arithmetic, so the pixels are the ones browsers show: the
// canvas starts transparent black (the ANIM background colour is a hint that viewers ignore), a
// frame is alpha-blended or replaces its rectangle as its blending method says, and its disposal
// to background clears the rectangle to transparent black after it is shown. (libwebp's own
// frame iterators find a frame by its number from the start of a list, WebPDemuxNextFrame as
// well as WebPDemuxGetFrame, so reading n frames through them takes time in n squared.) A lossy
// frame decodes as libwebp decodes it. A still WebP is an animation of one frame.
//
// read_structure parses the container with libwebpdemux and reads each frame's bitstream header,
// decoding no pixels but those of a VP8L frame that says it is opaque (below): a file cut
// short, a RIFF size that disagrees with the file, a frame outside the canvas or a bitstream
// whose header is not VP8 or VP8L is refused there, before any output exists. Delays are in milliseconds (delay_num / 1000, or coarser units past 65535 ms); the
// loop count n is n plays, 0 for ever. The output needs alpha when a frame has alpha or does not
// cover the whole canvas (an animation of one frame may be smaller than its canvas); a VP8L
// frame whose header says it has none is decoded there once to be sure, since libwebp decodes
// its alpha whatever the header says. The file's bytes belong to the caller and must
// outlive the reader; while frames are read the reader holds the canvas, the canvas as the
// frame before left it after its disposal, and a few words a frame (no more than the frame's
// own bytes in the file).
//
// read_webp_head and read_webp_bytes take a WebP's bytes from an input that may be a pipe:
// the head (the RIFF header and the first chunk's) gives the canvas and the file's size before
// anything else is read, so that what the bytes will hold can be reserved first; the bytes are
// then read chunk by chunk no further than the RIFF size says, and refused at the first chunk
// whose name no WebP has (the first must be VP8, VP8L or VP8X; every name is four printable
// ASCII characters), so an endless stream stops there.
#ifndef LUMNEX_IMAGEIO_WEBP_READER_H
#define LUMNEX_IMAGEIO_WEBP_READER_H

#include "image_reader.h"

#include "byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumnex_io {

struct WebpHead {
    uint32_t width = 0, height = 0; // the canvas
    uint64_t file_size = 0;         // what the RIFF size says, its own 8 bytes included
};

class WebpReader final : public ImageReader {
public:
    WebpReader(const uint8_t *bytes, size_t size);
    // Reads the file from input: its head first (read_head), then its bytes (read_structure).
    explicit WebpReader(RandomAccessInput &input);
    ~WebpReader() override;
    WebpReader(const WebpReader &) = delete;
    WebpReader &operator=(const WebpReader &) = delete;

    Failure read_head() override;
    Failure read_structure() override;
    // The canvases and the file's bytes with the list of its frames (no larger than the bytes),
    // counted from the head until the bytes are read.
    uint64_t memory() const override;
    Failure read_default_image(uint8_t *rgba, size_t stride) override;
    Failure next_image(FrameTiming &timing) override;

private:
    RandomAccessInput *input_ = nullptr; // for the constructor that takes an input
    std::vector<uint8_t> owned_;         // the bytes read from it
    // A frame as the chunks lay it out: its rectangle (the bitstream's size), how it is shown,
    // and its ALPH and VP8 or VP8L chunks as one run of bytes, as WebPDecode takes them.
    struct FrameEntry {
        uint32_t x = 0, y = 0, width = 0, height = 0;
        uint32_t duration = 0; // milliseconds
        bool has_alpha = false, blend = false, dispose_to_background = false;
        size_t offset = 0, size = 0;
    };
    bool list_frames();
    bool full_canvas(const FrameEntry &frame) const
    {
        return frame.width == info_.width && frame.height == info_.height;
    }

    const uint8_t *bytes_;
    size_t size_;
    std::vector<FrameEntry> frames_;
    WebpHead head_;
    uint32_t frames_read_ = 0;
    std::vector<uint8_t> disposed_; // the canvas after the last frame's disposal
    bool last_was_key_ = false;
};

// The head of the WebP at input's first byte; an input failure when it is not one.
Failure read_webp_head(RandomAccessInput &input, WebpHead &head);
// The file's bytes, up to head.file_size or the end of the input, whichever is first (a file
// cut short is the reader's to refuse); an input failure on a read error or a chunk that cannot
// be WebP.
Failure read_webp_bytes(RandomAccessInput &input, const WebpHead &head, std::vector<uint8_t> &bytes);

// The delay of a frame shown for milliseconds ms, as exactly as FrameTiming holds it.
FrameTiming timing_of_milliseconds(uint32_t ms);

} // namespace lumnex_io

#endif
