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
// The header keeps png.h out of its users' sight: the structs are handed back as void *.
#ifndef LUMNEX_TOOLS_LIBPNG_GLUE_H
#define LUMNEX_TOOLS_LIBPNG_GLUE_H

#include "byte_stream.h"

namespace lumnex_png {

// Set as libpng's error pointer and I/O pointer: it must outlive the struct.
struct LibpngLink {
    ByteSource *source = nullptr; // for a reader
    ByteSink *sink = nullptr;     // for a writer
    bool stream_failed = false;
    char message[256] = {};       // libpng's last error
};

// A png_structp reading from link.source, or nullptr when out of memory.
void *create_libpng_reader(LibpngLink &link);
// A png_structp writing to link.sink, or nullptr when out of memory.
void *create_libpng_writer(LibpngLink &link);

} // namespace lumnex_png

#endif
