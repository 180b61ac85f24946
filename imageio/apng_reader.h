// apng_reader.h: an animated PNG, read as image_reader.h describes.
//
// Debian's libpng has no APNG support, so the animation chunks are read here: acTL (frame count
// and plays), fcTL (each frame's rectangle, delay, dispose and blend ops) and fdAT (a frame's
// image data, an IDAT stream behind a sequence number). Each frame is then decoded by libpng
// itself (png_decoder.h), from a PNG put together in memory: the file's IHDR with the frame's
// size, its PLTE and tRNS, and the frame's data as IDAT chunks. So every colour type, depth and
// interlace method of a still PNG works for frames, with the same checks.
//
// The metadata carried over is a still's (image_metadata.h), the text chunks among and after the
// frames included. read_structure walks every chunk once, in order, checking each as it comes
// (one check for each kind of chunk, in the manner of libspng): its length, type and CRC, that
// acTL comes before the image data and once only, that the fcTL and fdAT sequence numbers run
// 0, 1, 2, ... in file order, that every frame lies inside the canvas and has image data, that
// the ops are known; at IEND, that acTL's frame count is the number of fcTL chunks; and it
// reads the file's header through libpng. The first chunk that breaks a rule ends the walk, so
// no byte past it is read. Memory: a few numbers for each IDAT chunk and each chunk before the
// image data, and the metadata kept (bounded by image_metadata.h); never the image data, which the frames read where it lies
// in the input. Frames are composited as the format says: the canvas starts
// transparent black; a frame is copied (blend source) or drawn over (blend over) its
// rectangle; after it is shown, its rectangle is left (dispose none), cleared to transparent
// black (background) or put back as it was before the frame (previous; on the first frame,
// background). The input (or the bytes) belongs to the caller and must outlive the reader.
#ifndef LUMNEX_IMAGEIO_APNG_READER_H
#define LUMNEX_IMAGEIO_APNG_READER_H

#include "byte_stream.h"
#include "image_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumnex_io {

class ApngReader final : public ImageReader {
public:
    explicit ApngReader(RandomAccessInput &input);
    ApngReader(const uint8_t *bytes, size_t size);
    Failure read_structure() override;
    Failure read_default_image(uint8_t *rgba, size_t stride) override;
    Failure next_image(FrameTiming &timing) override;

    // A whole chunk in the input.
    struct Span {
        uint64_t offset;
        size_t size;
    };
    struct FrameControl {
        Rect rect;
        FrameTiming timing;
        uint8_t dispose = 0, blend = 0;
    };
    // A chunk's length and type, read at offset.
    struct ChunkHead {
        uint64_t offset = 0;
        uint32_t length = 0;
        char type[5] = {};
        bool is(const char *name) const;
        uint64_t next() const { return offset + 12 + length; }
    };

private:
    // original_idat: the IDAT image, with the file's own header chunks; else a frame's fdAT
    // chunks from first_chunk on, with a header of the frame's size.
    Failure decode(uint32_t width, uint32_t height, bool original_idat, uint64_t first_chunk, uint8_t *rgba,
                   size_t stride, const std::string &what);
    Failure read_chunk_head(uint64_t offset, ChunkHead &chunk);
    Failure read_checked(const ChunkHead &chunk, uint8_t *start, size_t start_size);
    // Hands a metadata chunk, wherever it sits, to info_.metadata (image_metadata.h).
    Failure take_metadata(const ChunkHead &chunk, const ChunkPlace &place);
    Failure fail_reading() const;

    std::unique_ptr<RandomAccessInput> owned_; // for the constructor that takes bytes
    RandomAccessInput &input_;
    std::vector<Span> header_chunks_;   // whole chunks between IHDR and the image data, but metadata
    std::vector<Span> decoding_chunks_; // those of them libpng needs for a frame: PLTE, tRNS
    uint64_t first_idat_ = 0;           // the first IDAT chunk; the others follow it
    uint32_t first_idat_length_ = 0;
    bool default_is_frame_ = false; // an fcTL before the IDAT chunks
    uint64_t first_fctl_ = 0;       // offset of the first fcTL chunk
    uint64_t next_chunk_ = 0;       // where next_image looks for the next fcTL
    uint32_t frames_read_ = 0;
    std::vector<uint8_t> frame_pixels_;
    std::vector<uint8_t> saved_; // the rectangle a dispose-previous frame puts back
    std::vector<uint8_t> metadata_chunk_; // the data of the metadata chunk being taken
    FrameControl shown_;         // the frame last drawn, whose disposal comes next
};

} // namespace lumnex_io

#endif
