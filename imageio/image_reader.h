// image_reader.h: the one interface every format's reader gives, a still's as an animation's.
//
// A reader works in two steps. read_structure() walks the file without decoding any pixels (or,
// for a still, reads its header): it checks the file's structure, counts the images and learns
// the canvas, so that every limit can be applied and every structural fault reported before any
// output exists. Then next_image() draws the images in order onto the canvas as a viewer shows
// them (for an animation, the previous frame's disposal first, then the frame itself), one
// decoded image in memory at a time. A still is an animation of one image, its canvas the
// decoded picture. An APNG whose IDAT image is not part of the animation gives that image
// first, through read_default_image(), which draws nothing.
//
// Each format's reader is named in the format table (file_formats.h), made from an InputFile:
// the input from its first byte, read as a stream, or whole where it lies (a regular file,
// memory) or else spooled into a temporary file as far as it has been read (byte_stream.h).
//
// The canvas starts fully transparent black. Each step returns a Failure (failure.h): none when
// it went well; else FailureCode::input for a file that is unreadable, corrupt or refused, or
// FailureCode::memory when memory ran out, with a phrase fit to follow the file's name, such as
// "truncated GIF file (the data ends early)". After a failure the reader is of no further use.
// One reader per file; not thread-safe.
#ifndef LUMNEX_IMAGEIO_IMAGE_READER_H
#define LUMNEX_IMAGEIO_IMAGE_READER_H

#include "byte_stream.h"
#include "canvas.h"
#include "failure.h"
#include "image_metadata.h"
#include "replay_source.h"

#include <lumnex/lumnex.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumnex_io {

// A frame's display time: delay_num / delay_den seconds, with APNG's meaning (a denominator of
// 0 stands for 100; a delay of 0 means as fast as the viewer goes). GIF delays are in
// hundredths of a second, so they become delay_num / 100.
struct FrameTiming {
    uint16_t delay_num = 0;
    uint16_t delay_den = 100;
};

struct ImageInfo {
    uint32_t width = 0, height = 0; // the canvas
    uint32_t frames = 0;
    // Times the animation is played, with APNG's meaning: 0 = for ever.
    uint32_t plays = 1;
    // An image the file shows when it is not animated, outside the animation (APNG only).
    bool has_default_image = false;
    // A frame may leave pixels that are not opaque: the output needs alpha.
    bool with_alpha = false;
    // The pixels decoded in all: each frame counts at least the whole canvas, and more when a
    // frame (of a GIF) is larger than the canvas. What --max-total-pixels limits.
    uint64_t decoded_pixels = 0;
    // The most one frame counts that way: what --max-pixels limits, before magnifying.
    uint64_t largest_frame_pixels = 0;
    // What the output carries over beside the pixels (image_metadata.h); none for a GIF. A
    // still PNG's is complete only after its image is read, since chunks may follow it.
    ImageMetadata metadata;
    // Read by an animation format's reader (APNG, GIF, WebP), even when it holds one frame: the
    // frame limits apply to it (check_size), and its output keeps the plain colour type.
    bool animation_format = false;
    // The output is an animation: an APNG, or a file of more than one frame; else a still.
    bool animated = false;
};

struct FileFormat;

// The input of one file, as its reader takes it. Not thread-safe.
class InputFile {
public:
    // Reads the first bytes, which it gives out again.
    explicit InputFile(ByteSource &source);
    // The readable format the first bytes say (file_formats.h), or null.
    const FileFormat *format() const { return format_; }
    // The file from its first byte, as a stream.
    ByteSource &stream() { return replay_; }
    // Tells the stream that it will not be read from the start again.
    void read_once() { replay_.stop_keeping(); }
    // The whole file from its first byte, where it lies or spooled; the stream is then unused.
    RandomAccessInput &whole();

private:
    ReplaySource replay_;
    const FileFormat *format_ = nullptr;
    std::unique_ptr<RandomAccessInput> direct_;
    std::unique_ptr<RandomAccessInput> spooled_;
};

class ImageReader {
public:
    virtual ~ImageReader() = default;
    // The head, before anything else is read, for a reader that holds the file's bytes (WebP):
    // the canvas's size in info() and what memory() will hold, so that the bytes can be reserved
    // before they are read. Other readers learn nothing here.
    virtual Failure read_head() { return Failure{}; }
    virtual Failure read_structure() = 0;
    virtual const ImageInfo &info() const { return info_; }
    // What the reader holds while the images are read, for the memory budget (memory_budget.h):
    // the canvas, the frame before, a frame's pixels, a rectangle kept for dispose-previous and
    // the image outside the animation, each at most a canvas.
    virtual uint64_t memory() const { return uint64_t{5} * LUMNEX_BYTES_PER_PIXEL * info().width * info().height; }
    // Fills rgba (info().width x info().height pixels, stride bytes a row).
    virtual Failure read_default_image(uint8_t *rgba, size_t stride) = 0;
    // timing: the image's, left as it was for a still.
    virtual Failure next_image(FrameTiming &timing) = 0;
    // Whether the image, a still, can be decoded a few rows at a time (a PNG that is not
    // interlaced), so that the pipeline magnifies its first bands while the rest is decoded.
    // Then start_rows() takes next_image's place: it sets up the canvas, whose rows read_rows(end)
    // makes final up to row end (not included), in order; the call that reaches the last row
    // also reads the file to its end, and info().metadata is complete after it. Each fails as
    // next_image would, in the same words. The defaults decode the whole image at the start.
    virtual bool reads_rows() const { return false; }
    virtual Failure start_rows()
    {
        FrameTiming timing;
        return next_image(timing);
    }
    virtual Failure read_rows(uint32_t /*end*/) { return Failure{}; }
    virtual const Canvas &canvas() const { return canvas_; }

protected:
    // What the file says is wrong with it.
    static Failure fail(std::string message) { return failure_of(FailureCode::input, std::move(message)); }
    ImageInfo info_;
    Canvas canvas_{0, 0};
};

} // namespace lumnex_io

#endif
