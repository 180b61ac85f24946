// apng_reader.h: an animated PNG, read as animation.h describes.
//
// Debian's libpng has no APNG support, so the animation chunks are read here: acTL (frame count
// and plays), fcTL (each frame's rectangle, delay, dispose and blend ops) and fdAT (a frame's
// image data, an IDAT stream behind a sequence number). Each frame is then decoded by libpng
// itself (png_decoder.h), from a PNG put together in memory: the file's IHDR with the frame's
// size, its PLTE and tRNS, and the frame's data as IDAT chunks. So every colour type, depth and
// interlace method of the still path works for frames, with the same checks.
//
// The metadata carried over is a still's (png_metadata.h), the text chunks among and after the
// frames included. read_structure walks every chunk once, checking each CRC and length, that acTL comes before
// the image data and once only, that the fcTL and fdAT sequence numbers run 0, 1, 2, ... in
// file order, that every frame lies inside the canvas and has image data, that the ops are
// known, and that acTL's frame count is the number of fcTL chunks; and it reads the file's
// header through libpng. Frames are composited as the format says: the canvas starts
// transparent black; a frame is copied (blend source) or drawn over (blend over) its
// rectangle; after it is shown, its rectangle is left (dispose none), cleared to transparent
// black (background) or put back as it was before the frame (previous; on the first frame,
// background). The file's bytes belong to the caller and must outlive the reader.
#ifndef LUMNEX_TOOLS_APNG_READER_H
#define LUMNEX_TOOLS_APNG_READER_H

#include "animation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumnex_png {

class ApngReader final : public AnimationReader {
public:
    ApngReader(const uint8_t *bytes, size_t size);
    bool read_structure() override;
    bool read_default_image(uint8_t *rgba, size_t stride) override;
    bool next_frame(FrameTiming &timing) override;

    // Where in the file the image data of one frame (or of the IDAT image) lies: the data of
    // its IDAT or fdAT chunks, without fdAT's sequence numbers.
    struct Span {
        size_t offset, size;
    };

private:
    struct FrameControl {
        Rect rect;
        FrameTiming timing;
        uint8_t dispose = 0, blend = 0;
    };
    bool decode(uint32_t width, uint32_t height, bool original_idat, const std::vector<Span> &data, uint8_t *rgba,
                size_t stride, const std::string &what);
    FrameControl frame_control(size_t chunk_offset) const;

    const uint8_t *bytes_;
    size_t size_;
    std::vector<Span> header_chunks_;   // whole chunks between IHDR and the image data, but metadata
    std::vector<Span> decoding_chunks_; // those of them libpng needs for a frame: PLTE, tRNS
    std::vector<Span> idat_;            // the IDAT chunks' data
    bool default_is_frame_ = false;     // an fcTL before the IDAT chunks
    size_t first_fctl_ = 0;             // offset of the first fcTL chunk
    size_t next_chunk_ = 0;             // where next_frame looks for the next fcTL
    uint32_t frames_read_ = 0;
    std::vector<Span> frame_data_;
    std::vector<uint8_t> frame_pixels_;
    std::vector<uint8_t> saved_; // the rectangle a dispose-previous frame puts back
    FrameControl shown_;         // the frame last drawn, whose disposal comes next
};

} // namespace lumnex_png

#endif
