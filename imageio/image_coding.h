// image_coding.h: how an output's image data is written, whatever its format: the pixels'
// format and the compression level the user chose.
#ifndef LUMNEX_IMAGEIO_IMAGE_CODING_H
#define LUMNEX_IMAGEIO_IMAGE_CODING_H

#include "deflate_engine.h"
#include "pixel_format.h"

namespace lumnex_io {

// The fast and standard levels write only the plain formats (plain_format); a WebP takes the
// level alone, its alpha following its pixels.
struct ImageCoding {
    PixelFormat format;
    Compression compression = Compression::standard;
};

} // namespace lumnex_io

#endif
