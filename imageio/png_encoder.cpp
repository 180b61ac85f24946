// libpng writes the PNG (see png_decoder.cpp for why libpng). As there, only the functions that
// call setjmp call libpng functions that can fail, and they hold no objects with destructors.
#include "png_encoder.h"

#include "png_bytes.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace lumnex_io {

namespace {

png_structp as_png(void *png) { return static_cast<png_structp>(png); }
png_infop as_info(void *info) { return static_cast<png_infop>(info); }

const png_byte idat_name[5] = "IDAT";
const png_byte iend_name[5] = "IEND";

} // namespace

// The sink is not owned: both the reference and the link's pointer stay in use until the last
// write, so it must outlive the encoder.
PngEncoder::PngEncoder(ByteSink &sink) : sink_(sink) { link_.sink = &sink; }

PngEncoder::~PngEncoder()
{
    // png_ is null if begin was never called or could not make the struct, and info_ alone is null
    // if only the second allocation failed. Both cases are freed correctly here.
    if (png_ != nullptr) {
        png_structp png = as_png(png_);
        png_infop info = as_info(info_);
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
}

Failure PngEncoder::begin(uint32_t width, uint32_t height, bool with_alpha, const ImageMetadata &metadata)
{
    return begin(width, height, plain_format(with_alpha), metadata);
}

// start only reports true or false. The Failure is made after it has returned, so a longjmp cannot
// skip a destructor; the other public methods follow the same split.
Failure PngEncoder::begin(uint32_t width, uint32_t height, const PixelFormat &format, const ImageMetadata &metadata)
{
    return start(width, height, format, metadata) ? Failure{} : failure();
}

Failure PngEncoder::write_image_data(const uint8_t *data, size_t size)
{
    return put_image_data(data, size) ? Failure{} : failure();
}

Failure PngEncoder::write_chunk(const char *type, const uint8_t *data, size_t size)
{
    return put_chunk(type, nullptr, data, size) ? Failure{} : failure();
}

Failure PngEncoder::write_chunk(const char *type, uint32_t number, const uint8_t *data, size_t size)
{
    uint8_t bytes[4];
    // Big-endian: number 258 becomes the bytes 0, 0, 1, 2.
    put_be32(bytes, number);
    return put_chunk(type, bytes, data, size) ? Failure{} : failure();
}

Failure PngEncoder::finish()
{
    if (!end())
        return failure();
    // The flush happens outside libpng, so its error is taken straight from the sink rather than
    // through failure().
    if (!sink_.flush())
        return failure_of(FailureCode::output, "cannot write: " + sink_.error());
    return Failure{};
}

bool PngEncoder::start(uint32_t width, uint32_t height, const PixelFormat &format, const ImageMetadata &metadata)
{
    png_structp png = as_png(create_libpng_writer(link_));
    if (png == nullptr)
        return false;
    // Stored at once, so that the destructor frees it on every later return and failure() can tell
    // which allocation failed.
    png_ = png;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
        return false;
    info_ = info;
    // A libpng error jumps back here. Each function that calls libpng this way sets its own jump
    // point, because one set by a function that has returned must not be used.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, static_cast<int>(format.bit_depth), format.png_colour_type(), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (format.layout == PixelLayout::palette) {
        png_color colours[256];
        png_byte alphas[256];
        for (size_t i = 0; i < format.palette.size(); ++i) {
            colours[i] = png_color{format.palette[i][0], format.palette[i][1], format.palette[i][2]};
            alphas[i] = format.palette[i][3];
        }
        // libpng copies both arrays, so they may go out of scope before the chunks are written.
        png_set_PLTE(png, info, colours, static_cast<int>(format.palette.size()));
        // tRNS may be shorter than the palette: entries past its end count as opaque, and with
        // none transparent the chunk is left out.
        if (format.transparent_entries() != 0)
            png_set_tRNS(png, info, alphas, static_cast<int>(format.transparent_entries()), nullptr);
    }
    // The metadata is copied as it came: libpng would re-encode it, adding to sRGB and
    // inflating text. The colour chunks go before a palette's PLTE, as PNG wants them.
    const auto copy = [png, &metadata](bool colour) {
        // The metadata is walked twice with opposite flags, so each chunk is written in exactly
        // one of the two passes.
        metadata.for_each([png, colour](const uint8_t *type, const uint8_t *data, size_t size) {
            if (ImageMetadata::is_colour(type) != colour)
                return;
            png_byte name[5] = {};
            std::memcpy(name, type, 4);
            png_write_chunk(png, name, data, size);
        });
    };
    png_write_info_before_PLTE(png, info);
    copy(true);
    // libpng remembers that the part before PLTE is written, so this adds only PLTE, tRNS and what
    // follows, not a second header.
    png_write_info(png, info);
    copy(false);
    return true;
}

bool PngEncoder::put_image_data(const uint8_t *data, size_t size)
{
    png_structp png = as_png(png_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    // A PNG chunk length may not pass 2^31 - 1. png_error does not return: it jumps to the setjmp
    // above, which gives false.
    if (size > PNG_UINT_31_MAX)
        png_error(png, "image data chunk too large");
    png_write_chunk(png, idat_name, data, size);
    return true;
}

bool PngEncoder::put_chunk(const char *type, const uint8_t *number, const uint8_t *data, size_t size)
{
    png_structp png = as_png(png_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    const size_t number_size = number != nullptr ? 4 : 0;
    // Subtracting from the limit avoids a sum that could wrap: with a number, size may be at most
    // 2147483643.
    if (size > PNG_UINT_31_MAX - number_size)
        png_error(png, "chunk too large");
    // The length goes out before the data, so it must already count the number: 100 bytes of data
    // with a number declare 104.
    png_write_chunk_start(png, reinterpret_cast<png_const_bytep>(type), static_cast<png_uint_32>(number_size + size));
    if (number != nullptr)
        png_write_chunk_data(png, number, number_size);
    if (size > 0)
        png_write_chunk_data(png, data, size);
    // Writes the CRC, which covers the type, the number and the data.
    png_write_chunk_end(png);
    return true;
}

bool PngEncoder::end()
{
    png_structp png = as_png(png_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    // png_write_end refuses an image whose IDAT chunks it did not make itself ("No IDATs
    // written into file"), so IEND is written as a plain chunk: nothing else follows the
    // image data here.
    png_write_chunk(png, iend_name, nullptr, 0);
    return true;
}

Failure PngEncoder::failure() const
{
    if (png_ == nullptr || info_ == nullptr)
        return failure_of(FailureCode::output, "out of memory");
    // Asked before libpng's message is used, so that a failed write is reported with the sink's
    // own reason.
    if (link_.stream_failed)
        return failure_of(FailureCode::output, "cannot write: " + sink_.error());
    return failure_of(FailureCode::output, std::string("PNG encoder failed (") + link_.message + ")");
}

} // namespace lumnex_io
