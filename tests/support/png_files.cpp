/*
 * Makes PNG files for tests, reads PNG files back under strict rules, and computes the pixels they
 * should hold. A recipe goes two ways: encode_png packs its samples and hands them to libpng,
 * while expected_rgba works out the same image without calling libpng, so that one can check the
 * other. make_png builds a list of chunks with zlib instead, which a test can alter before bytes()
 * serialises it. libpng leaves its calls by longjmp on an error, so the functions that drive it
 * work on objects owned by their callers.
 */
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace lumnex_test {

namespace {

uint32_t mix(uint32_t a, uint32_t b, uint32_t c)
{
    // Unsigned arithmetic wraps, so the same three inputs give the same word on every run. The
    // shifts fold high bits into the low ones, which callers pick out with % or a cast to a byte.
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

void put_be32(Bytes &out, uint32_t value)
{
    // Most significant byte first, as PNG and the zlib trailer store integers: 0x01020304 goes out
    // as 01 02 03 04. The shift is signed so that the loop can end below zero.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint8_t to_8_bits(uint16_t value, int depth)
{
    // Keeps the high byte, as png_set_strip_16 does in read_strictly: 0x12FF becomes 0x12.
    // Rounding here would make the two disagree.
    if (depth == 16)
        return static_cast<uint8_t>(value >> 8);
    // The divisor is 1, 3, 15 or 255, and each divides 255, so the scaling is exact: the 2-bit
    // sample 2 becomes 2 * 255 / 3 = 170.
    return static_cast<uint8_t>(value * 255u / ((1u << depth) - 1u));
}

// --- Writing with libpng ---

void on_write_error(png_structp png, png_const_charp message)
{
    // The failure is recorded first, because the jump leaves this function for good. libpng does
    // not allow an error handler to return.
    ADD_FAILURE() << "libpng: " << message;
    png_longjmp(png, 1);
}

// A warning while writing neither stops the write nor fails the test, unlike one while reading.
void on_write_warning(png_structp, png_const_charp) {}

void append_bytes(png_structp png, png_bytep data, size_t size)
{
    // The io pointer is the Bytes that write_with_libpng gave to png_set_write_fn.
    auto *bytes = static_cast<Bytes *>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}

// Passing null instead would make libpng use its stdio flush, which takes the io pointer for a
// FILE.
void no_flush(png_structp) {}

// Adds texts to those the writer will write next. Copies nothing: the texts must outlive
// the write.
void set_texts(png_structp png, png_infop info, const std::vector<PngText> &texts)
{
    for (const PngText &t : texts) {
        png_text text{};
        text.compression = t.compression;
        // png_text declares its pointers non-const, hence the casts.
        text.key = const_cast<png_charp>(t.key.c_str());
        text.text = const_cast<png_charp>(t.text.c_str());
        text.text_length = t.text.size();
        text.lang = const_cast<png_charp>(t.language.c_str());
        text.lang_key = const_cast<png_charp>(t.translated_key.c_str());
        png_set_text(png, info, &text, 1);
    }
}

// Holds no objects with destructors: libpng may longjmp out of it.
void write_with_libpng(const PngRecipe &recipe, png_bytepp rows, Bytes *out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_write_error, on_write_warning);
    png_infop info = png_create_info_struct(png);
    // An error in any libpng call below comes back here with the test failure already recorded.
    // *out then keeps the bytes emitted so far, so the caller receives a truncated file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return;
    }
    png_set_write_fn(png, out, append_bytes, no_flush);
    // The header comes first because libpng checks the later settings, such as the palette and
    // tRNS, against its colour type and depth.
    png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bit_depth, recipe.colour_type,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (recipe.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        // Three bytes make an entry, so 21 bytes give 7. The palette may hold at most 256 entries,
        // the size of the array above; make_recipe makes no more than 7.
        int entries = static_cast<int>(recipe.palette.size() / 3);
        for (int i = 0; i < entries; ++i)
            palette[i] = png_color{recipe.palette[3 * i], recipe.palette[3 * i + 1], recipe.palette[3 * i + 2]};
        png_set_PLTE(png, info, palette, entries);
        if (!recipe.palette_alpha.empty())
            png_set_tRNS(png, info, recipe.palette_alpha.data(), static_cast<int>(recipe.palette_alpha.size()),
                         nullptr);
    }
    if (recipe.has_trns_colour) {
        // Both the grey and the RGB fields are filled in; libpng writes the ones that fit the
        // colour type.
        png_color_16 colour{};
        colour.gray = recipe.trns_grey;
        colour.red = recipe.trns_red;
        colour.green = recipe.trns_green;
        colour.blue = recipe.trns_blue;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (recipe.srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (recipe.gamma_and_chromaticities) {
        // libpng's fixed-point values are scaled by 100000: the gamma is 0.55555 and the white
        // point, the first pair below, is (0.3127, 0.3290).
        png_set_gAMA_fixed(png, info, 55555);
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    }
    if (!recipe.icc_profile.empty())
        png_set_iCCP(png, info, "tiny", PNG_COMPRESSION_TYPE_BASE, recipe.icc_profile.data(),
                     static_cast<png_uint_32>(recipe.icc_profile.size()));
    if (recipe.has_resolution)
        png_set_pHYs(png, info, recipe.resolution.x, recipe.resolution.y, recipe.resolution.unit);
    set_texts(png, info, recipe.texts_before);
    png_byte actl_name[] = "acTL";
    png_byte actl_data[8] = {0, 0, 0, 1, 0, 0, 0, 0}; // one frame, played forever
    png_unknown_chunk actl{};
    if (recipe.animated) {
        // Five bytes, to take the terminating zero along with the four letters.
        std::copy(actl_name, actl_name + 5, actl.name);
        actl.data = actl_data;
        actl.size = sizeof actl_data;
        // Places the chunk after IHDR and ahead of the palette, and so ahead of the image data.
        actl.location = PNG_HAVE_IHDR;
        // The upper-case fourth letter of acTL marks it as not safe to copy, and libpng writes
        // such an unknown chunk only when told to keep it.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, actl_name, 1);
        png_set_unknown_chunks(png, info, &actl, 1);
    }
    png_write_info(png, info);
    // The rows hold the full image even when it is interlaced; png_write_image makes the Adam7
    // passes itself.
    png_write_image(png, rows);
    // These are added only after png_write_info, so png_write_end puts them behind the image data.
    // libpng marks the texts it has written, so the earlier ones are not repeated.
    set_texts(png, info, recipe.texts_after);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

// --- Building chunk by chunk ---

// Runs deflate over size bytes until it has consumed them and emitted all it may for flush.
void deflate_into(z_stream &stream, const uint8_t *data, size_t size, int flush, Bytes &out)
{
    stream.next_in = const_cast<Bytef *>(data);
    // zlib counts input in a uInt, so one call must not be given more bytes than that type holds.
    stream.avail_in = static_cast<uInt>(size);
    uint8_t buffer[1 << 16];
    int status;
    // A full buffer means that more output may be waiting, so deflate is called again with the
    // same flush value. With Z_FINISH the loop also goes on until Z_STREAM_END, since only then
    // has the trailer been written.
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, flush);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

// --- Reading strictly ---

struct StrictReader {
    // Borrowed from the caller of decode_png_bytes and not copied, so the bytes must outlive the
    // read.
    const Bytes *bytes;
    // Bytes handed to libpng so far. After a successful read, decode_png_bytes compares it with
    // the file size to detect anything behind IEND.
    size_t position = 0;
    // A plain array rather than a std::string, so that the error handlers can fill it just before
    // a longjmp; longer messages are cut off.
    char problem[256] = {};
};

// The texts libpng has read into info, from the count-th on.
void take_texts(png_structp png, png_infop info, Decoded *decoded)
{
    png_textp texts = nullptr;
    int count = png_get_text(png, info, &texts, nullptr);
    // The texts taken so far serve as the starting index, because libpng keeps adding to the same
    // list. With two texts before the image data and one after it, the first call takes 0 and 1
    // and the second only 2.
    for (int i = static_cast<int>(decoded->texts.size()); i < count; ++i) {
        PngText t;
        t.compression = texts[i].compression;
        t.key = texts[i].key;
        // For iTXt libpng puts the length in itxt_length and leaves text_length at zero; for tEXt
        // and zTXt it is text_length that counts.
        t.text.assign(texts[i].text,
                      texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length : texts[i].text_length);
        if (texts[i].compression >= PNG_ITXT_COMPRESSION_NONE) {
            t.language = texts[i].lang != nullptr ? texts[i].lang : "";
            t.translated_key = texts[i].lang_key != nullptr ? texts[i].lang_key : "";
        }
        decoded->texts.push_back(t);
    }
}

void on_read_error(png_structp png, png_const_charp message)
{
    auto *reader = static_cast<StrictReader *>(png_get_error_ptr(png));
    // The message is copied before the jump, since libpng may have built it in a stack buffer that
    // the jump abandons.
    std::snprintf(reader->problem, sizeof reader->problem, "%s", message);
    png_longjmp(png, 1);
}

// A warning is a failure too: libpng warns, for example, of extra compressed data.
void on_read_warning(png_structp png, png_const_charp message)
{
    auto *reader = static_cast<StrictReader *>(png_get_error_ptr(png));
    std::snprintf(reader->problem, sizeof reader->problem, "warning: %s", message);
    png_longjmp(png, 1);
}

void read_from_memory(png_structp png, png_bytep data, size_t size)
{
    auto *reader = static_cast<StrictReader *>(png_get_io_ptr(png));
    // position never exceeds the size, so the subtraction cannot wrap. png_error does not return,
    // so the copy below runs only when enough bytes are left.
    if (size > reader->bytes->size() - reader->position)
        png_error(png, "read past the end");
    std::memcpy(data, reader->bytes->data() + reader->position, size);
    reader->position += size;
}

// Holds no objects with destructors across setjmp: the caller owns every object.
bool read_strictly(StrictReader *reader, bool check_crc, Decoded *decoded)
{
    // The reader is passed as the error pointer here and as the io pointer below, so the handlers
    // and the read function share one object.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader, on_read_error, on_read_warning);
    png_infop info = png_create_info_struct(png);
    // Reached again when a handler jumps. The fields of decoded may then be partly filled;
    // decode_png_bytes discards the image in that case.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, reader, read_from_memory);
    // With QUIET_USE libpng keeps the data of a chunk whose CRC is wrong and gives no warning. A
    // warning would end the read in on_read_warning.
    if (check_crc)
        png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    else
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    // Makes libpng raise its benign errors as real errors instead of toning them down to warnings;
    // either one ends the read here.
    png_set_benign_errors(png, 0);
    // Stops at the first IDAT, so everything queried below up to the first take_texts comes from
    // chunks ahead of the image data.
    png_read_info(png, info);
    decoded->image.width = png_get_image_width(png, info);
    decoded->image.height = png_get_image_height(png, info);
    // Colour type and depth are taken before png_read_update_info, which overwrites them in info
    // with the format after conversion.
    decoded->colour_type = png_get_color_type(png, info);
    decoded->bit_depth = png_get_bit_depth(png, info);
    int intent = 0;
    decoded->srgb = png_get_sRGB(png, info, &intent) != 0;
    decoded->srgb_intent = intent;
    png_fixed_point gamma = 0;
    decoded->gamma = png_get_gAMA_fixed(png, info, &gamma) != 0;
    decoded->gamma_value = gamma;
    // The getter fills in all eight values, but only wx is kept; it stays 0 when the file has no
    // cHRM chunk.
    png_fixed_point wx = 0, wy, rx, ry, gx, gy, bx, by;
    decoded->chromaticities = png_get_cHRM_fixed(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) != 0;
    decoded->white_x = wx;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    // The profile belongs to info and is freed with it, so its bytes are copied.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) != 0)
        decoded->icc_profile.assign(profile, profile + profile_size);
    png_uint_32 res_x = 0, res_y = 0;
    int unit = 0;
    decoded->has_resolution = png_get_pHYs(png, info, &res_x, &res_y, &unit) != 0;
    decoded->resolution = PngResolution{res_x, res_y, unit};
    take_texts(png, info, decoded);
    // Together these turn every input into 8-bit RGBA: palettes, small depths and tRNS are
    // expanded, 16 bits cut to 8, grey tripled, and 0xFF added where there is still no alpha. A
    // 2-bit grey sample of 2 ends as 170, 170, 170, 255. The row size of four bytes a pixel below
    // relies on this.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Gives 7 for an Adam7 file and 1 otherwise. It must be called before png_read_update_info, so
    // that libpng delivers full-width rows.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // A reference to the caller's buffer, so a jump out of the row loop skips no destructor.
    Bytes &pixels = decoded->image.pixels;
    pixels.assign(size_t{4} * decoded->image.width * decoded->image.height, 0);
    // Each pass fills in only its own pixels and leaves the others alone, so every pass has to go
    // over the same rows of the same buffer.
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < decoded->image.height; ++y)
            png_read_row(png, pixels.data() + size_t{4} * decoded->image.width * y, nullptr);
    // Reads the rest of the image data, checking that the zlib stream ends where its last
    // IDAT does and that its Adler-32 matches, then the chunks up to IEND.
    png_read_end(png, info);
    // Picks up the texts that stood behind the image data, which png_read_end has just added to
    // info.
    take_texts(png, info, decoded);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

// --- PNGs written with libpng ------------------------------------------------------------------

int channels_of(int colour_type)
{
    // Grey has one sample a pixel, and so does a palette image, whose sample is the index.
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

const std::vector<InputKind> &input_kinds()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The kinds with an alpha channel have no tRNS, which PNG forbids for them.
    static const std::vector<InputKind> kinds = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey2_interlaced", PNG_COLOR_TYPE_GRAY, 2, true, false},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4, false, false},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"grey2_trns", PNG_COLOR_TYPE_GRAY, 2, false, true},
        {"grey8_trns", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"grey16_trns", PNG_COLOR_TYPE_GRAY, 16, false, true},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        {"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"palette8_trns_interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true},
        {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgb16_interlaced", PNG_COLOR_TYPE_RGB, 16, true, false},
        {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16_trns", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"rgba8_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
    };
    return kinds;
}

PngRecipe make_recipe(int colour_type, int bit_depth, bool interlaced, bool with_trns, uint32_t width, uint32_t height,
                      uint32_t seed)
{
    PngRecipe recipe;
    recipe.colour_type = colour_type;
    recipe.bit_depth = bit_depth;
    recipe.interlaced = interlaced;
    recipe.width = width;
    recipe.height = height;
    const uint32_t max_sample = (1u << bit_depth) - 1;
    const int channels = channels_of(colour_type);
    const bool palette = colour_type == PNG_COLOR_TYPE_PALETTE;
    // A palette cannot have more entries than its depth can index: depth 1 gives 2 inks, depth 2
    // gives 4, and depths 4 and 8 give 7.
    const uint32_t levels = palette ? std::min<uint32_t>(max_sample + 1, 7) : 6;

    // A few "inks", each a full set of channel values, painted in blocks as pixel art is.
    std::vector<std::vector<uint16_t>> inks(levels);
    for (uint32_t ink = 0; ink < levels; ++ink)
        for (int c = 0; c < channels; ++c) {
            // In a palette image the ink number is itself the sample, which keeps every index
            // below levels and so inside the palette.
            uint32_t v = palette ? ink : mix(ink, static_cast<uint32_t>(c), seed) % (max_sample + 1);
            bool alpha_channel = (channels == 2 || channels == 4) && c == channels - 1;
            // At 8 bits the inks 0 to 3 get the alphas 0, 255, 191 and 85; inks 4 and 5 repeat the
            // first two.
            if (alpha_channel) // opaque, clear and two partial alphas
                v = (ink % 4 == 0)   ? 0
                    : (ink % 4 == 1) ? max_sample
                    : (ink % 4 == 2) ? max_sample * 3 / 4
                                     : max_sample / 3;
            inks[ink].push_back(static_cast<uint16_t>(v));
        }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The divisions make blocks 3 pixels wide and 2 high: x = 0 to 2 with y = 0 to 1 all
            // share one ink.
            uint32_t ink = mix(x / 3, y / 2, seed) % levels;
            for (int c = 0; c < channels; ++c) {
                uint32_t v = inks[ink][static_cast<size_t>(c)];
                // 16-bit files: low bytes vary, which a reader must ignore.
                if (bit_depth == 16)
                    v = (v & 0xFF00u) | (mix(x, y, static_cast<uint32_t>(c)) & 0xFFu);
                recipe.samples.push_back(static_cast<uint16_t>(v));
            }
        }
    if (palette) {
        for (uint32_t i = 0; i < levels * 3; ++i)
            recipe.palette.push_back(static_cast<uint8_t>(mix(i, seed, 99)));
        // Seven entries get the alphas 0, 255, 140, 0, 255, 140, 0, so clear, opaque and partial
        // ones all occur.
        if (with_trns)
            for (uint32_t i = 0; i < levels; ++i)
                recipe.palette_alpha.push_back(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 140);
    } else if (with_trns) {
        // The colour of ink 1 becomes transparent; 16-bit samples are then kept whole.
        recipe.has_trns_colour = true;
        // Finds each pixel's ink again with the same formula as the painting loop, so the two must
        // change together. At 16 bits this undoes the noise in the low bytes; otherwise hardly a
        // pixel would equal the transparent colour, which is compared at full depth.
        for (uint32_t i = 0; i < width * height; ++i) {
            uint32_t x = i % width, y = i / width;
            if (mix(x / 3, y / 2, seed) % levels == 1)
                for (int c = 0; c < channels; ++c)
                    recipe.samples[i * channels + c] = inks[1][static_cast<size_t>(c)];
        }
        recipe.trns_grey = inks[1][0];
        if (channels == 3) {
            recipe.trns_red = inks[1][0];
            recipe.trns_green = inks[1][1];
            recipe.trns_blue = inks[1][2];
        }
    }
    return recipe;
}

Rgba expected_rgba(const PngRecipe &recipe)
{
    Rgba image;
    image.width = recipe.width;
    image.height = recipe.height;
    const int channels = channels_of(recipe.colour_type);
    const int depth = recipe.bit_depth;
    for (uint32_t i = 0; i < recipe.width * recipe.height; ++i) {
        // Samples are interleaved, so pixel i starts at i * channels: pixel 5 of an RGB image
        // begins at sample 15.
        const uint16_t *s = &recipe.samples[i * static_cast<size_t>(channels)];
        uint8_t r, g, b, a = 255;
        switch (recipe.colour_type) {
        case PNG_COLOR_TYPE_PALETTE:
            r = recipe.palette[3 * s[0]];
            g = recipe.palette[3 * s[0] + 1];
            b = recipe.palette[3 * s[0] + 2];
            // The alpha table may be shorter than the palette; indices beyond its end stay opaque,
            // as PNG defines it.
            if (s[0] < recipe.palette_alpha.size())
                a = recipe.palette_alpha[s[0]];
            break;
        case PNG_COLOR_TYPE_GRAY:
            r = g = b = to_8_bits(s[0], depth);
            // Compares the stored sample, not the 8-bit result: at 16 bits 0x1234 and 0x12FF both
            // turn into 0x12, but only an exact match is transparent. Any ink that happens to have
            // the same value becomes clear too.
            if (recipe.has_trns_colour && s[0] == recipe.trns_grey)
                a = 0;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            r = g = b = to_8_bits(s[0], depth);
            a = to_8_bits(s[1], depth);
            break;
        case PNG_COLOR_TYPE_RGB:
            r = to_8_bits(s[0], depth);
            g = to_8_bits(s[1], depth);
            b = to_8_bits(s[2], depth);
            if (recipe.has_trns_colour && s[0] == recipe.trns_red && s[1] == recipe.trns_green &&
                s[2] == recipe.trns_blue)
                a = 0;
            break;
        default:
            r = to_8_bits(s[0], depth);
            g = to_8_bits(s[1], depth);
            b = to_8_bits(s[2], depth);
            a = to_8_bits(s[3], depth);
            break;
        }
        image.pixels.insert(image.pixels.end(), {r, g, b, a});
    }
    return image;
}

Bytes encode_png(const PngRecipe &recipe)
{
    const int channels = channels_of(recipe.colour_type);
    const size_t samples_per_row = size_t{recipe.width} * channels;
    // Rounds up to whole bytes, as each PNG row starts on a new one: 5 samples of 2 bits are 10
    // bits, and (10 + 7) / 8 = 2 bytes.
    const size_t row_bytes = (samples_per_row * recipe.bit_depth + 7) / 8;
    // The zero fill matters, because samples below 8 bits are ORed into their byte. The buffer
    // must not be resized later either, since rows points into it.
    std::vector<uint8_t> packed(row_bytes * recipe.height, 0);
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < recipe.height; ++y) {
        uint8_t *row = packed.data() + row_bytes * y;
        rows.push_back(row);
        for (size_t i = 0; i < samples_per_row; ++i) {
            uint16_t v = recipe.samples[y * samples_per_row + i];
            if (recipe.bit_depth == 16) {
                row[2 * i] = static_cast<uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(v);
            } else if (recipe.bit_depth == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else { // packed from the most significant bit
                // For 2-bit samples, i = 1 gives bit = 2 and a shift of 8 - 2 - 2 = 4, so a sample
                // of 3 adds 0x30 to byte 0.
                size_t bit = i * recipe.bit_depth;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - recipe.bit_depth - bit % 8));
            }
        }
    }
    Bytes bytes;
    // The packed rows and the output live here so that a longjmp inside the call passes over no
    // destructor.
    write_with_libpng(recipe, rows.data(), &bytes);
    return bytes;
}

void write_png(const std::string &path, const PngRecipe &recipe) { write_file(path, encode_png(recipe)); }

void write_rgba_png(const std::string &path, const Rgba &image)
{
    PngRecipe recipe;
    recipe.width = image.width;
    recipe.height = image.height;
    // A new recipe defaults to colour type 6 at 8 bits, so each RGBA byte is one sample.
    recipe.samples.assign(image.pixels.begin(), image.pixels.end());
    write_png(path, recipe);
}

Bytes tiny_rgb_icc_profile()
{
    // Big enough to stay over 100 bytes compressed: libpng's reader ignores shorter chunks.
    Bytes profile(512, 0);
    auto put32 = [&profile](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            profile[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    auto put4cc = [&profile](size_t at, const char *text) { std::copy(text, text + 4, profile.begin() + at); };
    // The first field must equal the length of the whole profile, or libpng rejects it.
    put32(0, static_cast<uint32_t>(profile.size()));
    put32(8, 0x02100000); // version 2.1
    // The next four tags are the device class, the colour space, the connection space and the file
    // signature. libpng checks them, and an RGB profile fits only a colour PNG.
    put4cc(12, "mntr");
    put4cc(16, "RGB ");
    put4cc(20, "XYZ ");
    put4cc(36, "acsp");
    put32(68, 0x0000F6D6); // D50 illuminant, as the format requires
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 1); // one private tag of incompressible bytes
    put4cc(132, "lmnx");
    // The tag's data starts right after the 128-byte header, the 4-byte tag count and one 12-byte
    // tag entry: 128 + 4 + 12 = 144. Its length is the rest, 512 - 144 = 368.
    put32(136, 144);
    put32(140, static_cast<uint32_t>(profile.size() - 144));
    for (size_t i = 144; i < profile.size(); ++i)
        profile[i] = static_cast<uint8_t>(mix(static_cast<uint32_t>(i), 1, 2));
    return profile;
}

// --- PNGs built chunk by chunk -----------------------------------------------------------------

Bytes signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

Bytes serialise(const Chunk &chunk)
{
    Bytes out;
    // The length counts the data alone, without type or CRC. The type must have four characters
    // for the layout to hold.
    put_be32(out, static_cast<uint32_t>(chunk.data.size()));
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    // The CRC covers type and data but not the length field, hence the 4 bytes skipped.
    uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4));
    put_be32(out, static_cast<uint32_t>(crc) ^ (chunk.bad_crc ? 1u : 0u));
    return out;
}

Bytes Png::bytes() const
{
    // Chunks go out in list order with no check, so a missing, doubled or misplaced chunk reaches
    // the file as it stands.
    Bytes out = signature();
    for (const Chunk &chunk : chunks) {
        Bytes part = serialise(chunk);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

int Png::find(const std::string &type) const
{
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type)
            return static_cast<int>(i);
    return -1;
}

Bytes ihdr_data(uint32_t width, uint32_t height, int bit_depth, int colour_type, bool interlaced)
{
    // The result is 13 bytes: two 4-byte dimensions and five single bytes.
    Bytes out;
    put_be32(out, width);
    put_be32(out, height);
    out.push_back(static_cast<uint8_t>(bit_depth));
    out.push_back(static_cast<uint8_t>(colour_type));
    out.push_back(0); // deflate
    out.push_back(0); // adaptive filters
    out.push_back(interlaced ? 1 : 0);
    return out;
}

Bytes zlib_compress(const Bytes &raw)
{
    // Zeroed allocator fields make zlib use its own default allocation.
    z_stream stream{};
    deflateInit(&stream, 6);
    Bytes out;
    deflate_into(stream, raw.data(), raw.size(), Z_FINISH, out);
    deflateEnd(&stream);
    return out;
}

Png make_png(uint32_t width, uint32_t height, int colour_type, const Bytes &samples, const Bytes &palette)
{
    const size_t channels = colour_type == 2 ? 3 : colour_type == 6 ? 4 : 1;
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type; 0 means that the bytes follow unchanged.
        raw.push_back(0);
        auto row = samples.begin() + static_cast<std::ptrdiff_t>(y * width * channels);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(width * channels));
    }
    Png png;
    png.chunks.push_back({"IHDR", ihdr_data(width, height, 8, colour_type)});
    if (!palette.empty())
        png.chunks.push_back({"PLTE", palette});
    png.chunks.push_back({"IDAT", zlib_compress(raw)});
    png.chunks.push_back({"IEND", {}});
    return png;
}

Png sprite_png()
{
    const uint32_t w = 12, h = 9;
    Bytes samples;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A 6x5 rectangle plus diagonal lines is opaque. The clear pixels keep their colours,
            // so transparent areas are not uniformly black.
            bool inside = (x >= 3 && x < 9 && y >= 2 && y < 7) || (x + y) % 7 == 0;
            // Gives 0, 100 or 200 in flat blocks 2 wide and 3 high: x = 2, y = 3 gives (1 + 1) % 3
            // * 100 = 200. It never exceeds 200, so the subtraction below stays at zero or above.
            uint8_t shade = static_cast<uint8_t>((x / 2 + y / 3) % 3 * 100);
            samples.push_back(shade);
            samples.push_back(static_cast<uint8_t>(200 - shade));
            samples.push_back(60);
            samples.push_back(inside ? 255 : 0);
        }
    return make_png(w, h, 6, samples);
}

Png noise_rgb_png(uint32_t width, uint32_t height, uint32_t seed)
{
    Bytes samples(size_t{3} * width * height);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(mix(static_cast<uint32_t>(i), seed, 7));
    return make_png(width, height, 2, samples);
}

Bytes flat_rgba_png(uint32_t width, uint32_t height)
{
    Bytes row(1 + size_t{4} * width);
    // Starts at 1 because byte 0 is the row's filter type and stays zero.
    for (size_t i = 1; i < row.size(); i += 4)
        row[i] = 40, row[i + 1] = 80, row[i + 2] = 120, row[i + 3] = 255;
    z_stream stream{};
    deflateInit(&stream, 1);
    Bytes idat;
    // All rows go through one stream, so deflate can match a row against earlier ones. Without a
    // flush it may hold output back, which the Z_FINISH call then emits together with the trailer.
    for (uint32_t y = 0; y < height; ++y)
        deflate_into(stream, row.data(), row.size(), Z_NO_FLUSH, idat);
    deflate_into(stream, nullptr, 0, Z_FINISH, idat);
    deflateEnd(&stream);
    Png png;
    png.chunks.push_back({"IHDR", ihdr_data(width, height, 8, 6)});
    png.chunks.push_back({"IDAT", std::move(idat)});
    png.chunks.push_back({"IEND", {}});
    return png.bytes();
}

Bytes zero_zlib_stream(uint64_t raw_size) { return filled_zlib_stream(raw_size, 0); }

Bytes filled_zlib_stream(uint64_t raw_size, uint8_t byte)
{
    const size_t block = size_t{1} << 20;
    const Bytes filled(block, byte);
    // The method below needs two whole blocks, one for first and one for repeated; anything
    // smaller is compressed directly.
    if (raw_size < 2 * block)
        return zlib_compress(Bytes(static_cast<size_t>(raw_size), byte));
    z_stream stream{};
    deflateInit(&stream, 9);
    // A full flush resets the compressor, so the second megabyte's output refers to nothing
    // before it and may be repeated as often as wanted.
    Bytes first, repeated, tail;
    // This output begins with the zlib header, which may occur only once, so the second block's
    // output is the one to repeat.
    deflate_into(stream, filled.data(), block, Z_FULL_FLUSH, first);
    deflate_into(stream, filled.data(), block, Z_FULL_FLUSH, repeated);
    // The remainder may be zero bytes; the call is still needed for the final deflate block and
    // the trailer.
    deflate_into(stream, filled.data(), static_cast<size_t>(raw_size % block), Z_FINISH, tail);
    deflateEnd(&stream);
    Bytes out = first;
    // Starts at 1 because first already stands for one block. A size of 3 MiB + 5 becomes first,
    // repeated twice, and a tail of 5 bytes.
    for (uint64_t i = 1; i < raw_size / block; ++i)
        out.insert(out.end(), repeated.begin(), repeated.end());
    out.insert(out.end(), tail.begin(), tail.end());
    // The trailer must be the Adler-32 of all the bytes, put together from the blocks'.
    const uLong block_sum = adler32(adler32(0, nullptr, 0), filled.data(), static_cast<uInt>(block));
    uLong sum = adler32(0, nullptr, 0);
    // adler32_combine joins two checksums from their values and the second length, so no block is
    // read again.
    for (uint64_t i = 0; i < raw_size / block; ++i)
        sum = adler32_combine(sum, block_sum, static_cast<z_off_t>(block));
    sum = adler32(sum, filled.data(), static_cast<uInt>(raw_size % block));
    // Drops the trailer deflate wrote, which covers just two blocks and the remainder, whatever
    // raw_size was.
    out.resize(out.size() - 4);
    put_be32(out, static_cast<uint32_t>(sum));
    return out;
}

// --- Reading PNGs back -------------------------------------------------------------------------

Decoded decode_png_bytes(const Bytes &bytes, bool check_crc)
{
    Decoded decoded;
    StrictReader reader{&bytes};
    decoded.ok = read_strictly(&reader, check_crc, &decoded);
    if (!decoded.ok)
        decoded.error = reader.problem;
    else if (reader.position != bytes.size()) {
        decoded.ok = false;
        decoded.error = std::to_string(bytes.size() - reader.position) + " bytes after IEND";
    }
    // An empty image keeps a partly decoded one from being compared by mistake. The header and
    // colour fields keep what was read before the failure.
    if (!decoded.ok) {
        decoded.image = Rgba{};
        return decoded;
    }
    // Walks the chunks from behind the 8-byte signature. The file has already been read in full,
    // so the lengths can be followed: each step is the data plus 12 bytes of length, type and CRC.
    // An IHDR of 13 bytes leads from 8 to 33.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length =
            uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        decoded.chunk_types.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        at += size_t{12} + length;
    }
    return decoded;
}

Decoded decode_png(const std::string &path)
{
    Decoded decoded = decode_png_bytes(read_bytes(path));
    // ADD_FAILURE does not stop the test, so the caller still gets the result, with ok false and
    // an empty image.
    if (!decoded.ok)
        ADD_FAILURE() << path << ": not a whole, valid PNG: " << decoded.error;
    return decoded;
}

// --- What the outputs must be ------------------------------------------------------------------

Rgba magnify(const Rgba &image, int edge, int alpha, int scale, uint32_t cell_width, uint32_t cell_height)
{
    Rgba out;
    out.width = static_cast<uint32_t>(scale) * image.width;
    out.height = static_cast<uint32_t>(scale) * image.height;
    out.pixels.assign(size_t{4} * out.width * out.height, 0);
    lumnex_options options;
    // The defaults are set first, so that options not assigned below keep the library's own
    // values.
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = edge;
    options.alpha = alpha;
    options.scale = scale;
    options.cell_width = static_cast<int32_t>(cell_width);
    options.cell_height = static_cast<int32_t>(cell_height);
    // Both strides are in bytes, four a pixel with no padding, and the output size is passed along
    // with the buffer.
    int status = lumnex_magnify(image.pixels.data(), int64_t{4} * image.width, out.pixels.data(),
                                int64_t{4} * out.width, out.pixels.size(), static_cast<int32_t>(image.width),
                                static_cast<int32_t>(image.height), &options);
    // A failed expectation does not return early, so the image comes back with its full size even
    // then.
    EXPECT_EQ(LUMNEX_OK, status) << lumnex_strerror(status);
    return out;
}

Rgba crop(const Rgba &image, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    Rgba piece;
    piece.width = width;
    piece.height = height;
    for (uint32_t row = 0; row < height; ++row) {
        // The rectangle must lie inside the image, as nothing is clamped. With a width of 12, x =
        // 2 and y = 1 start at byte (12 + 2) * 4 = 56.
        auto from = image.pixels.begin() + (size_t{y + row} * image.width + x) * 4;
        piece.pixels.insert(piece.pixels.end(), from, from + size_t{4} * width);
    }
    return piece;
}

void paste(Rgba &target, const Rgba &piece, uint32_t x, uint32_t y)
{
    // Replaces all four channels without blending, so clear pixels overwrite too. The piece must
    // fit inside the target at (x, y).
    for (uint32_t row = 0; row < piece.height; ++row)
        std::copy_n(piece.pixels.begin() + size_t{row} * piece.width * 4, size_t{4} * piece.width,
                    target.pixels.begin() + (size_t{y + row} * target.width + x) * 4);
}

Rgba tile(const Rgba &image, uint32_t across, uint32_t down)
{
    Rgba tiled;
    tiled.width = image.width * across;
    tiled.height = image.height * down;
    tiled.pixels.assign(size_t{4} * tiled.width * tiled.height, 0);
    for (uint32_t ty = 0; ty < down; ++ty)
        for (uint32_t tx = 0; tx < across; ++tx)
            paste(tiled, image, tx * image.width, ty * image.height);
    return tiled;
}

} // namespace lumnex_test
