// gif_reader.h: a GIF, read through giflib (Debian's libgif) as image_reader.h describes.
//
// giflib does the GIF itself: the screen and image descriptors, global and local colour
// tables, the LZW data, the extension blocks. This reader adds what a viewer does with them,
// the way browsers do it:
// - the canvas is the logical screen, grown to hold the first frame when the screen is
//   smaller (files whose screen size is 0x0 or wrong are common); later frames are clipped to
//   it;
// - the canvas starts transparent black; each frame draws its pixels with its local colour
//   table, or the global one, except those of its transparent index (graphic control
//   extension), which leave the canvas as it is; an interlaced frame's rows are put in place;
// - after a frame is shown, disposal 2 clears its rectangle to transparent black (not to the
//   background colour, which viewers ignore), 3 puts back what was there before it, and 0, 1
//   and the undefined 4-7 leave it;
// - delays are in hundredths of a second; the NETSCAPE2.0 (or ANIMEXTS1.0) loop count n means
//   n repeats after the first play, so n > 0 is n + 1 plays, 0 is for ever, and a GIF without
//   it plays once.
// An image's LZW data is checked before giflib reads it: a minimum code size outside 2 to 8
// (on the first pass), and, before a frame is decoded, a code past the table (which giflib
// takes for another string), an end code before the last pixel and data blocks that end
// before it, each named; only a file that really ends early is called truncated.
// A pixel whose index lies past its colour table (other than the transparent index) makes the
// file corrupt, as a palette index past the palette does for a PNG; a frame with neither colour
// table is refused. A file that ends right after a whole frame, without the trailer byte, is
// read as complete (some encoders leave the trailer out); one cut anywhere else is refused.
//
// read_structure walks every block once with giflib, skipping the LZW data unread: it counts
// the frames, finds the canvas, and learns whether the output needs alpha. giflib keeps a
// record of every image descriptor it has read (its high-level API); the reader drops them as
// it goes, so memory does not grow with the number of frames. giflib reads through a callback
// from the input, where the bytes lie, as far as it needs them: a block that cannot be valid
// ends the walk before any byte past it is read. The input (or the bytes) belongs to the
// caller and must outlive the reader.
#ifndef LUMNEX_IMAGEIO_GIF_READER_H
#define LUMNEX_IMAGEIO_GIF_READER_H

#include "byte_stream.h"
#include "image_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumnex_io {

class GifReader final : public ImageReader {
public:
    explicit GifReader(RandomAccessInput &input);
    GifReader(const uint8_t *bytes, size_t size);
    ~GifReader() override;
    GifReader(const GifReader &) = delete;
    GifReader &operator=(const GifReader &) = delete;

    Failure read_structure() override;
    Failure read_default_image(uint8_t *rgba, size_t stride) override;
    Failure next_image(FrameTiming &timing) override;

    // Where giflib reads from.
    struct Cursor {
        RandomAccessInput *input;
        uint64_t position;
        bool short_read; // a read came up short: the data ended, or a read failed
    };
    // One image's descriptor and the graphic control extension before it.
    struct ImageHeader;

private:
    Failure open();
    void close();
    // The next image's header; ended instead when the file ends first.
    Failure next_image(ImageHeader &header, bool &ended);
    Failure skip_image_data();
    Failure draw_image(const ImageHeader &header);
    Failure fail_from_giflib(int error) const;
    Failure fail_reading() const;
    Failure check_image_data();
    Failure check_lzw(uint64_t pixels) const;

    std::unique_ptr<RandomAccessInput> owned_; // for the constructor that takes bytes
    Cursor cursor_;
    void *gif_ = nullptr; // GifFileType *, kept opaque so that users need not include gif_lib.h
    uint32_t frames_read_ = 0;
    uint32_t frame_number_ = 1; // of the frame whose blocks are being read, for messages
    // The image data being read: whether the file holds all its blocks, where they start.
    bool lzw_whole_ = false;
    uint64_t lzw_at_ = 0;
    int lzw_code_size_ = 0;
    int loop_count_ = -1; // -1: no loop extension
    std::vector<uint8_t> line_;
    std::vector<uint8_t> saved_; // the rectangle a disposal-3 frame puts back
    Rect shown_rect_;            // the last frame's rectangle, clipped to the canvas
    int shown_disposal_ = 0;
};

} // namespace lumnex_io

#endif
