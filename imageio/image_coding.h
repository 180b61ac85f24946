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
};

} // namespace lumnex_io

#endif
