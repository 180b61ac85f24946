// libpng_glue.h: what the PNG decoder and encoder share in driving libpng.
//
// libpng reports an error through a callback that must not return: the link's callback records
// the message and longjmps to the setjmp of the libpng call in progress. Warnings are dropped
// (libpng has carried on). The I/O callbacks read from the link's ByteSource or write to its
// ByteSink; a failure there is recorded in stream_failed, so that the message can blame the
// stream (a short file, a full disk) instead of the PNG. Both structs lift libpng's default
// limit of a million pixels a side, since the caller's output-pixel limit is the real bound
// (a 2^26-pixel strip is 2^28 pixels wide magnified), and treat libpng's benign errors as
// warnings, so that a colour chunk libpng finds inconsistent is dropped rather than failing
// the whole image.
//
// A reader also follows the chunks as libpng reads them (ChunkTrail), which lets the decoder
// say what a failure really was, and stops a file whose image data goes on after the image is
// complete: once the decoder has set a limit (limit_image_data) the read fails past it
// (too_much_image_data) instead of inflating whatever follows, which could take minutes for a
// small crafted file.
//
// The header keeps png.h out of its users' sight: the structs are handed back as void *.
#ifndef LUMNEX_IMAGEIO_LIBPNG_GLUE_H
#define LUMNEX_IMAGEIO_LIBPNG_GLUE_H

#include "byte_stream.h"

#include <cstddef>
#include <cstdint>

namespace lumnex_io {

// Image data read beyond what the last row can need, after which a reader gives up: a real
// stream ends within a few bytes of it, and libpng reads ahead by at most 8 KiB.
constexpr uint64_t extra_image_data_limit = uint64_t{64} << 10;

// Where the reader is in the file's chunks, fed every byte libpng reads after the signature.
class ChunkTrail {
public:
    void feed(const uint8_t *data, size_t size);
    // Between two chunks (nothing of the next one read yet).
    bool between_chunks() const { return part_ == Part::head && have_ == 0; }
    // IHDR's width and height, once its first 8 bytes have been read.
    bool has_size() const { return size_have_ == 8; }
    uint32_t width() const;
    uint32_t height() const;
    // From now on, no more than allowance bytes of image data may be read.
    void limit_image_data(uint64_t allowance)
    {
        limited_ = true;
        allowance_ = allowance;
    }
    bool past_limit() const { return limited_ && image_data_since_limit_ > allowance_; }
    // Set by the decoder once every row is decoded.
    bool image_complete = false;

private:
    enum class Part { head, data, crc };
    Part part_ = Part::head;
    uint8_t head_[8] = {}; // length and type
    size_t have_ = 0;      // bytes of head_ or of the CRC read so far
    uint32_t left_ = 0;    // data bytes of this chunk still to come
    uint8_t size_[8] = {}; // IHDR's first 8 bytes
    size_t size_have_ = 0;
    bool limited_ = false;
    uint64_t allowance_ = 0;
    uint64_t image_data_since_limit_ = 0;
};

// Set as libpng's error pointer and I/O pointer: it must outlive the struct.
struct LibpngLink {
    ByteSource *source = nullptr; // for a reader
    ByteSink *sink = nullptr;     // for a writer
    bool stream_failed = false;
    bool too_much_image_data = false; // a reader's read stopped past extra_image_data_limit
    ChunkTrail trail;                 // a reader's
    char message[256] = {};           // libpng's last error
};

// A png_structp reading from link.source, or nullptr when out of memory.
void *create_libpng_reader(LibpngLink &link);
// A png_structp writing to link.sink, or nullptr when out of memory.
void *create_libpng_writer(LibpngLink &link);

} // namespace lumnex_io

#endif
