// libpng writes the PNG (see png_decoder.cpp for why libpng). As there, only the functions that
// call setjmp call libpng functions that can fail, and they hold no objects with destructors.
#include "png_encoder.h"

#include "deflate_settings.h"

#include <png.h>

#include <csetjmp>

namespace lumnex_png {

namespace {

png_structp as_png(void *png) { return static_cast<png_structp>(png); }
png_infop as_info(void *info) { return static_cast<png_infop>(info); }

const png_byte idat_name[5] = "IDAT";
const png_byte iend_name[5] = "IEND";

} // namespace

PngEncoder::PngEncoder(ByteSink &sink) : sink_(sink)
{
    link_.sink = &sink;
}

PngEncoder::~PngEncoder()
{
    if (png_ != nullptr) {
        png_structp png = as_png(png_);
        png_infop info = as_info(info_);
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
}

bool PngEncoder::begin(uint32_t width, uint32_t height, bool with_alpha, const ColourChunks &colour)
{
    return start(width, height, with_alpha, colour) || fail();
}

bool PngEncoder::write_rows(const uint8_t *rgba, size_t stride, uint32_t count)
{
    return put_rows(rgba, stride, count) || fail();
}

bool PngEncoder::write_image_data(const uint8_t *data, size_t size)
{
    return put_image_data(data, size) || fail();
}

bool PngEncoder::finish()
{
    if (!end())
        return fail();
    if (!sink_.flush()) {
        error_ = "cannot write: " + sink_.error();
        return false;
    }
    return true;
}

bool PngEncoder::start(uint32_t width, uint32_t height, bool with_alpha, const ColourChunks &colour)
{
    png_structp png = as_png(create_libpng_writer(link_));
    if (png == nullptr)
        return false;
    png_ = png;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
        return false;
    info_ = info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, 8, with_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colour.has_icc_profile)
        png_set_iCCP(png, info, colour.icc_profile_name.c_str(), PNG_COMPRESSION_TYPE_BASE,
                     colour.icc_profile.data(), static_cast<png_uint_32>(colour.icc_profile.size()));
    if (colour.has_srgb)
        png_set_sRGB(png, info, colour.srgb_intent);
    if (colour.has_gamma)
        png_set_gAMA_fixed(png, info, colour.gamma);
    if (colour.has_chromaticities) {
        const Chromaticities &c = colour.chromaticities;
        png_set_cHRM_fixed(png, info, c.white_x, c.white_y, c.red_x, c.red_y, c.green_x, c.green_y,
                           c.blue_x, c.blue_y);
    }
    // The filter and the compression are chosen in deflate_settings.h, and are the same when
    // the caller compresses the image data itself.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, deflate_level);
    png_set_compression_strategy(png, deflate_strategy);
    png_set_compression_window_bits(png, deflate_window_bits);
    png_set_compression_mem_level(png, deflate_memory_level);
    png_write_info(png, info);
    if (!with_alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    return true;
}

bool PngEncoder::put_rows(const uint8_t *rgba, size_t stride, uint32_t count)
{
    png_structp png = as_png(png_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (uint32_t y = 0; y < count; ++y)
        png_write_row(png, rgba + y * stride);
    return true;
}

bool PngEncoder::put_image_data(const uint8_t *data, size_t size)
{
    png_structp png = as_png(png_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (size > PNG_UINT_31_MAX)
        png_error(png, "image data chunk too large");
    png_write_chunk(png, idat_name, data, size);
    wrote_image_data_ = true;
    return true;
}

bool PngEncoder::end()
{
    png_structp png = as_png(png_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    // png_write_end refuses an image whose IDAT chunks it did not make itself ("No IDATs
    // written into file"), so then libpng writes IEND as a plain chunk: nothing else follows
    // the image data here.
    if (wrote_image_data_)
        png_write_chunk(png, iend_name, nullptr, 0);
    else
        png_write_end(png, as_info(info_));
    return true;
}

bool PngEncoder::fail()
{
    if (png_ == nullptr || info_ == nullptr)
        error_ = "out of memory";
    else if (link_.stream_failed)
        error_ = "cannot write: " + sink_.error();
    else
        error_ = std::string("PNG encoder failed (") + link_.message + ")";
    return false;
}

} // namespace lumnex_png
