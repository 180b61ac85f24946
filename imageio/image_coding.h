// image_coding.h: how an output's image data is written, whatever its format: the pixels'
// format and the compression level the user chose.
#ifndef LUMNEX_IMAGEIO_IMAGE_CODING_H
#define LUMNEX_IMAGEIO_IMAGE_CODING_H

#include "deflate_engine.h"
#include "pixel_format.h"

namespace lumnex_io {

// The fast and standard levels write only the plain formats (plain_format); a WebP takes the
// level alone, its alpha following its pixels. At the best level an animation's frames are
// compressed with less effort than a still (deflate_engine.h, make_frame_engine).
struct ImageCoding {
    PixelFormat format;
    Compression compression = Compression::standard;
    bool animation = false; // the images are an animation's frames
    // At the best level, a still's magnified RGBA bytes once its survey has chosen the format
    // (0 until then): how thoroughly its bands are compressed (deflate_segments.cpp).
    uint64_t image_bytes = 0;
};

} // namespace lumnex_io

#endif
