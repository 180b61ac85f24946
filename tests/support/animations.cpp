/*
 * Builds animated PNGs, GIFs and WebPs in memory and walks finished bytes to find their chunks or
 * blocks. For an APNG, libpng encodes each image as a complete PNG, read_chunks takes that apart,
 * and its joined IDAT data is wrapped again as IDAT or fdAT. A palette APNG shares one PLTE and
 * tRNS, so the colour index has to be built over the images before the first is encoded. GIFs come
 * from giflib through a callback that appends to a byte vector, WebPs from libwebp's animation
 * encoder. Failures in libpng and giflib become std::runtime_error, those in libwebp test
 * expectations.
 */
#include "support/animations.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <map>
#include <stdexcept>

namespace lumnex_test {

namespace {

// libpng requires that an error handler does not return, so this jumps back to the setjmp in
// encode_with_libpng. The message is copied first, because its buffer may belong to a stack frame
// that the jump abandons.
void on_png_error(png_structp png, png_const_charp message)
{
    *static_cast<std::string *>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void append_bytes(png_structp png, png_bytep data, size_t size)
{
    auto *bytes = static_cast<Bytes *>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}

// Given instead of a null pointer, for which libpng would install its stdio flush and treat the
// byte vector as a FILE.
void no_flush(png_structp) {}

struct Layout {
    int colour_type, depth, channels;
};

Layout layout_of(Format format)
{
    switch (format) {
    case Format::rgb8: return {PNG_COLOR_TYPE_RGB, 8, 3};
    case Format::palette8: return {PNG_COLOR_TYPE_PALETTE, 8, 1};
    case Format::rgba16: return {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4};
    case Format::rgba8: break;
    }
    // rgba8 leaves the switch and ends here, so that every path returns a value.
    return {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4};
}

// The rows of one image in the file's layout.
Bytes samples_of(const Rgba &image, Format format, const std::map<uint32_t, uint8_t> &palette_index)
{
    Bytes out;
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        const uint8_t *p = &image.pixels[i];
        switch (format) {
        case Format::rgb8: out.insert(out.end(), p, p + 3); break;
        case Format::palette8:
            // The key is packed as 0xRRGGBBAA, the same order be32 gives when apng_chunks fills
            // the index. A colour missing from the index makes at() throw.
            out.push_back(palette_index.at(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]));
            break;
        case Format::rgba16:
            for (int c = 0; c < 4; ++c) {
                // PNG stores 16-bit samples high byte first, so the pixel's own byte leads: 0x12
                // becomes 0x12 0x48.
                out.push_back(p[c]);
                out.push_back(static_cast<uint8_t>(p[c] ^ 0x5A)); // a low byte that must not matter
            }
            break;
        case Format::rgba8: out.insert(out.end(), p, p + 4); break;
        }
    }
    return out;
}

// Holds nothing with a destructor across setjmp; the caller's buffers are plain.
bool encode_with_libpng(uint32_t width, uint32_t height, const Layout &layout, bool interlaced, png_bytepp rows,
                        const png_color *palette, int palette_size, const png_byte *alpha, Bytes *out,
                        std::string *error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, nullptr);
    png_infop info = png_create_info_struct(png);
    // Reached a second time, with a non-zero result, when on_png_error jumps. Both pointers were
    // set before setjmp and are unchanged since, so they can still be used to free the structures;
    // the reason is already in error.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, no_flush);
    png_set_IHDR(png, info, width, height, layout.depth, layout.colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Formats without a palette pass size 0 and get neither chunk. Both must be set before
    // png_write_info, which writes them; tRNS gets one alpha value per palette entry.
    if (palette_size > 0) {
        png_set_PLTE(png, info, palette, palette_size);
        png_set_tRNS(png, info, alpha, palette_size, nullptr);
    }
    png_write_info(png, info);
    // Takes the whole image at once because libpng then runs the Adam7 passes itself when the file
    // is interlaced.
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

Bytes idat_data_of(const Rgba &image, Format format, bool interlaced, const std::map<uint32_t, uint8_t> &index,
                   const std::vector<png_color> &palette, const Bytes &alpha)
{
    const Layout layout = layout_of(format);
    Bytes samples = samples_of(image, format, index);
    // The depths are 8 or 16, so a row is a whole number of bytes: 8 pixels of rgba16 take 8 * 4 *
    // 16 / 8 = 64.
    const size_t row_bytes = size_t{image.width} * layout.channels * layout.depth / 8;
    // These pointers lead into samples, which must not be resized until the encoding is done.
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        rows[y] = samples.data() + y * row_bytes;
    Bytes png;
    std::string error;
    if (!encode_with_libpng(image.width, image.height, layout, interlaced, rows.data(), palette.data(),
                            static_cast<int>(palette.size()), alpha.data(), &png, &error))
        throw std::runtime_error("libpng: " + error);
    Bytes data;
    // libpng may split the compressed stream over several IDAT chunks. Joined in order they form
    // one zlib stream again, which fits in a single IDAT or fdAT.
    for (const Chunk &chunk : read_chunks(png).chunks)
        if (chunk.type == "IDAT")
            data.insert(data.end(), chunk.data.begin(), chunk.data.end());
    return data;
}

Bytes be32_bytes(uint32_t value)
{
    Bytes bytes(4);
    set_be32(bytes, 0, value);
    return bytes;
}

void append_be16(Bytes &bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

int write_gif_bytes(GifFileType *gif, const GifByteType *data, int size)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + size);
    // giflib compares this count with the size it asked for and takes a difference as a write
    // error.
    return size;
}

// The caller owns the result and frees it with GifFreeMapObject, which accepts the null returned
// for an empty palette.
ColorMapObject *colour_map(const Bytes &palette)
{
    if (palette.empty())
        return nullptr;
    // Three bytes a colour: 24 bytes make 8 colours. GifMakeMapObject returns null for a count
    // such as 6 that is not a power of two.
    const int count = static_cast<int>(palette.size() / 3);
    std::vector<GifColorType> colours(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        colours[static_cast<size_t>(i)] = GifColorType{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    ColorMapObject *map = GifMakeMapObject(count, colours.data());
    if (map == nullptr)
        throw std::runtime_error("giflib: a colour table's size must be a power of two");
    return map;
}

void check_gif(int status, GifFileType *gif, const char *what)
{
    if (status == GIF_ERROR)
        throw std::runtime_error(std::string("giflib: ") + what + ": " + GifErrorString(gif->Error));
}

} // namespace

Rgba filled(uint32_t width, uint32_t height, uint32_t rgba)
{
    // Starting the product with size_t keeps it from wrapping in 32 bits.
    Rgba image{width, height, Bytes(size_t{4} * width * height)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            put(image, x, y, rgba);
    return image;
}

// The word is 0xRRGGBBAA, its top byte stored first: 0xe03030ff becomes e0 30 30 ff. The position
// is not checked, so x and y must lie inside the image.
void put(Rgba &image, uint32_t x, uint32_t y, uint32_t rgba)
{
    uint8_t *p = &image.pixels[(size_t{y} * image.width + x) * 4];
    for (int c = 0; c < 4; ++c)
        p[c] = static_cast<uint8_t>(rgba >> (24 - 8 * c));
}

// The inverse of put, with the same byte order and the same condition on x and y.
uint32_t at(const Rgba &image, uint32_t x, uint32_t y)
{
    const uint8_t *p = &image.pixels[(size_t{y} * image.width + x) * 4];
    return be32(p);
}

// Overwrites in place and does not grow the vector, which must already reach at + 4.
void set_be32(Bytes &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t be32(const uint8_t *p)
{
    // Each byte is widened before the shift; as a plain int, 0x80 or more shifted by 24 would not
    // fit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

Png apng_chunks(const ApngRecipe &recipe)
{
    const Layout layout = layout_of(recipe.format);
    std::map<uint32_t, uint8_t> index;
    std::vector<png_color> palette;
    Bytes alpha;
    if (recipe.format == Format::palette8) {
        // Transparent black first, so that index 0 is what a cleared canvas holds.
        std::vector<const Rgba *> images;
        if (!recipe.default_is_frame)
            images.push_back(&recipe.default_image);
        for (const Frame &frame : recipe.frames)
            images.push_back(&frame.image);
        // The key is the packed colour, so 0 stands for transparent black, and it is there before
        // any image is scanned.
        index[0] = 0;
        for (const Rgba *image : images)
            for (size_t i = 0; i < image->pixels.size(); i += 4) {
                const uint32_t colour = be32(&image->pixels[i]);
                if (index.count(colour) == 0) {
                    // The reserved entry counts too, which leaves room for 255 other colours.
                    if (index.size() == 256)
                        throw std::runtime_error("more than 256 colours for a palette APNG");
                    // Since C++17 the right side of an assignment is evaluated first, so the size
                    // is read before the key is inserted: the first new colour gets 1, the next 2.
                    index[colour] = static_cast<uint8_t>(index.size());
                }
            }
        palette.resize(index.size());
        alpha.resize(index.size());
        // The map runs in order of colour, not of index, so each entry is stored at its own
        // position i.
        for (const auto &[colour, i] : index) {
            palette[i] = png_color{static_cast<png_byte>(colour >> 24), static_cast<png_byte>(colour >> 16),
                                   static_cast<png_byte>(colour >> 8)};
            alpha[i] = static_cast<uint8_t>(colour);
        }
    }

    std::vector<Chunk> chunks;
    Bytes ihdr = be32_bytes(recipe.width);
    Bytes height = be32_bytes(recipe.height);
    ihdr.insert(ihdr.end(), height.begin(), height.end());
    // After the two dimensions come depth, colour type, compression 0, filter method 0 and the
    // interlace flag; rgba8 without interlace gives 8, 6, 0, 0, 0.
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(layout.depth), static_cast<uint8_t>(layout.colour_type), 0, 0,
                             static_cast<uint8_t>(recipe.interlaced ? 1 : 0)});
    chunks.push_back({"IHDR", ihdr});
    if (!palette.empty()) {
        Bytes plte;
        for (const png_color &c : palette)
            plte.insert(plte.end(), {c.red, c.green, c.blue});
        chunks.push_back({"PLTE", plte});
        chunks.push_back({"tRNS", alpha});
    }
    // Counts the animation's frames, so a default image outside the animation is not included. The
    // chunk has to come before the first IDAT.
    Bytes actl = be32_bytes(static_cast<uint32_t>(recipe.frames.size()));
    Bytes plays = be32_bytes(recipe.plays);
    actl.insert(actl.end(), plays.begin(), plays.end());
    chunks.push_back({"acTL", actl});

    // fcTL and fdAT chunks draw on one counter. With two frames, the first being the IDAT image,
    // the file holds fcTL 0, IDAT, fcTL 1, fdAT 2.
    uint32_t sequence = 0;
    auto data_of = [&](const Rgba &image) {
        return idat_data_of(image, recipe.format, recipe.interlaced, index, palette, alpha);
    };
    // An IDAT with no fcTL before it is what tells a reader that the default image is not a frame.
    if (!recipe.default_is_frame)
        chunks.push_back({"IDAT", data_of(recipe.default_image)});
    for (size_t i = 0; i < recipe.frames.size(); ++i) {
        const Frame &frame = recipe.frames[i];
        // The fields add up to 4 + 16 + 4 + 2 = 26 bytes, the size frame_controls expects.
        Bytes fctl = be32_bytes(sequence++);
        for (uint32_t value : {frame.image.width, frame.image.height, frame.x, frame.y}) {
            Bytes b = be32_bytes(value);
            fctl.insert(fctl.end(), b.begin(), b.end());
        }
        append_be16(fctl, frame.delay_num);
        append_be16(fctl, frame.delay_den);
        fctl.push_back(frame.dispose);
        fctl.push_back(frame.blend);
        chunks.push_back({"fcTL", fctl});
        Bytes data = data_of(frame.image);
        // IDAT carries no sequence number, so the counter is left alone here.
        if (i == 0 && recipe.default_is_frame) {
            chunks.push_back({"IDAT", data});
            continue;
        }
        Bytes fdat = be32_bytes(sequence++);
        fdat.insert(fdat.end(), data.begin(), data.end());
        chunks.push_back({"fdAT", fdat});
    }
    chunks.push_back({"IEND", {}});
    return Png{chunks};
}

Bytes make_apng(const ApngRecipe &recipe) { return apng_chunks(recipe).bytes(); }

ApngRecipe moving_checks(uint32_t side, uint32_t frames)
{
    const uint32_t red = 0xe03030ffu, green = 0x30c040ffu;
    ApngRecipe recipe;
    recipe.width = side;
    recipe.height = side;
    // Each step moves the pattern one pixel left and two up. Pixel (0, 0) is green in frame 0; in
    // frame 2 its terms are 2 / 4 = 0 and 4 / 4 = 1, which differ, so it is red.
    for (uint32_t i = 0; i < frames; ++i) {
        Rgba image = filled(side, side, 0);
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
                put(image, x, y, ((x + i) / 4 % 2 != 0) ^ ((y + 2 * i) / 4 % 2 != 0) ? red : green);
        Frame frame;
        frame.image = std::move(image);
        recipe.frames.push_back(std::move(frame));
    }
    return recipe;
}

int find_chunk(const Png &png, const std::string &type, int n)
{
    // n is decremented only on a chunk of the right type, because the && stops before it
    // otherwise.
    for (size_t i = 0; i < png.chunks.size(); ++i)
        if (png.chunks[i].type == type && n-- == 0)
            return static_cast<int>(i);
    return -1;
}

Png read_chunks(const Bytes &png)
{
    std::vector<Chunk> chunks;
    const Bytes start = signature();
    if (png.size() < 8 || !std::equal(start.begin(), start.end(), png.begin()))
        return {};
    // 12 bytes is the smallest chunk: length, type and CRC. at never passes the end of the file,
    // so the subtraction cannot wrap.
    for (size_t at = 8; png.size() - at >= 12;) {
        const uint32_t length = be32(&png[at]);
        // Compared by subtraction, so that a huge stored length cannot overflow a sum.
        if (png.size() - at - 12 < length)
            return {};
        Chunk chunk{std::string(reinterpret_cast<const char *>(&png[at + 4]), 4),
                    Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))};
        // The CRC covers the type and the data but not the length field.
        if (static_cast<uint32_t>(crc32(0, &png[at + 4], length + 4)) != be32(&png[at + 8 + length]))
            return {};
        chunks.push_back(chunk);
        at += 12 + size_t{length};
        // Bytes after IEND are ignored, whereas a file that ends without IEND gives no chunks at
        // all.
        if (chunk.type == "IEND")
            return Png{chunks};
    }
    return {};
}

std::vector<FrameControl> frame_controls(const Png &png)
{
    std::vector<FrameControl> controls;
    for (const Chunk &chunk : png.chunks) {
        // An fcTL of another size is passed over, so the result can be shorter than the number of
        // fcTL chunks.
        if (chunk.type != "fcTL" || chunk.data.size() != 26)
            continue;
        const uint8_t *d = chunk.data.data();
        controls.push_back(FrameControl{be32(d), be32(d + 4), be32(d + 8), be32(d + 12), be32(d + 16),
                                        static_cast<uint16_t>(d[20] << 8 | d[21]),
                                        static_cast<uint16_t>(d[22] << 8 | d[23]), d[24], d[25]});
    }
    return controls;
}

Bytes make_gif(const GifRecipe &recipe)
{
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, write_gif_bytes, &error);
    if (gif == nullptr)
        throw std::runtime_error(std::string("giflib: ") + GifErrorString(error));
    // Selects GIF89a, the version that defines the extension blocks written below.
    EGifSetGifVersion(gif, true);
    ColorMapObject *global = colour_map(recipe.global_palette);
    int status = EGifPutScreenDesc(gif, static_cast<int>(recipe.width), static_cast<int>(recipe.height), 8, 0, global);
    // giflib keeps its own copy of the table. Ours is freed before the status is checked, so that
    // a throw does not leak it.
    GifFreeMapObject(global);
    check_gif(status, gif, "screen");
    if (recipe.loop >= 0) {
        // Sub-block id 1, then the count low byte first: 300 is stored as 1, 44, 1. A count of 0
        // repeats for ever.
        const uint8_t loop[3] = {1, static_cast<uint8_t>(recipe.loop), static_cast<uint8_t>(recipe.loop >> 8)};
        check_gif(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), gif, "loop");
        check_gif(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0"), gif, "loop");
        check_gif(EGifPutExtensionBlock(gif, 3, loop), gif, "loop");
        check_gif(EGifPutExtensionTrailer(gif), gif, "loop");
    }
    for (const GifFrame &frame : recipe.frames) {
        // A graphic control extension applies to the image that follows it, so it goes before the
        // descriptor. A transparent index of -1 leaves its transparency flag off.
        if (frame.control) {
            GraphicsControlBlock control{frame.disposal, false, frame.delay, frame.transparent};
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            check_gif(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), gif, "control");
        }
        ColorMapObject *local = colour_map(frame.local_palette);
        // giflib 5.2 forgets, without freeing it, the copy it kept of the previous frame's local
        // table when this frame has none.
        if (local == nullptr && gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            // Cleared as well, so that giflib does not reach the freed table again, for instance
            // when it closes the file.
            gif->Image.ColorMap = nullptr;
        }
        status =
            EGifPutImageDesc(gif, static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
                             static_cast<int>(frame.height), frame.interlaced, local);
        GifFreeMapObject(local);
        check_gif(status, gif, "image");
        std::vector<uint32_t> order;
        if (frame.interlaced) {
            // giflib only records the interlace flag; the caller must supply the rows in file
            // order. For a height of 5 that order is 0, 4, 2, 1, 3.
            const uint32_t first[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (uint32_t y = first[pass]; y < frame.height; y += step[pass])
                    order.push_back(y);
        } else {
            for (uint32_t y = 0; y < frame.height; ++y)
                order.push_back(y);
        }
        // frame.indices stays in top-down order whatever the file's order, and must hold width *
        // height entries.
        for (uint32_t y : order) {
            // giflib masks the line to the table's bits in place: a copy.
            Bytes line(frame.indices.begin() + static_cast<std::ptrdiff_t>(size_t{y} * frame.width),
                       frame.indices.begin() + static_cast<std::ptrdiff_t>(size_t{y + 1} * frame.width));
            check_gif(EGifPutLine(gif, line.data(), static_cast<int>(frame.width)), gif, "line");
        }
    }
    // Closing writes the trailer, so out is complete only after this. It also releases gif, which
    // is why the reason comes through error and not gif->Error.
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
        throw std::runtime_error(std::string("giflib: close: ") + GifErrorString(error));
    return out;
}

std::vector<size_t> gif_image_offsets(const Bytes &gif)
{
    std::vector<size_t> offsets;
    // The top bit says that a table is present, the low three bits n that it has 2^(n + 1) colours
    // of 3 bytes: 0x82 gives 24 bytes, 0x87 gives 768.
    auto table_size = [](uint8_t packed) { return (packed & 0x80) != 0 ? size_t{3} << ((packed & 7) + 1) : 0; };
    // Starts at a length byte and returns the position after the zero that ends the run. On
    // truncated data the result lies past the end, which stops the outer loop.
    auto skip_sub_blocks = [&gif](size_t at) {
        while (at < gif.size() && gif[at] != 0)
            at += size_t{gif[at]} + 1;
        return at + 1;
    };
    if (gif.size() < 13)
        return offsets;
    // The 6-byte signature and the 7-byte screen descriptor come first; byte 10 holds the packed
    // flags of the global table.
    size_t at = 13 + table_size(gif[10]);
    while (at < gif.size()) {
        if (gif[at] == 0x21) {
            // Skips the introducer and the label; the rest of an extension is sub-blocks.
            at = skip_sub_blocks(at + 2);
        } else if (gif[at] == 0x2C && at + 10 < gif.size()) {
            offsets.push_back(at);
            // Past the 10-byte descriptor come the local table and one byte of LZW code size, then
            // the sub-blocks. With 8 local colours those start at at + 35.
            at = skip_sub_blocks(at + 10 + table_size(gif[at + 9]) + 1);
        } else {
            // The trailer ends the walk, as does any unexpected byte; offsets found so far are
            // kept.
            break;
        }
    }
    return offsets;
}

Bytes eight_colours()
{
    return {0,   0,   0,   // 0 black
            230, 60,  50,  // 1 red
            250, 200, 70,  // 2 yellow
            60,  170, 80,  // 3 green
            40,  90,  200, // 4 blue
            240, 240, 230, // 5 white
            120, 70,  160, // 6 purple
            60,  50,  50}; // 7 dark
}

Bytes background_indices(uint32_t width, uint32_t height)
{
    Bytes indices(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // At (6, 1) the terms are 2, 0 and 1, since 6 > 2, which gives block 3. The modulo
            // keeps the result within a palette of 8.
            const uint32_t block = (x / 3 + y / 2 + (x > 2 * y ? 1 : 0)) % 8;
            indices[size_t{y} * width + x] = static_cast<uint8_t>(block == 7 && (x + y) % 3 == 0 ? 0 : block);
        }
    return indices;
}

Bytes sprite_indices(uint32_t step)
{
    static const char *shape[5] = {".AAA.", "ABBBA", "ABCBA", "ABBBA", ".A.A."};
    // One column wider than the shape, so that odd steps can draw it one pixel further right.
    Bytes indices(6 * 5, 0);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const char c = shape[y][x];
            // Colours cycle through 1 to 7 and leave 0 to the background: A, B, C are 1, 2, 3 at
            // step 0 and 7, 1, 2 at step 6.
            if (c != '.')
                indices[y * 6 + x + (step % 2)] = static_cast<uint8_t>(1 + (static_cast<uint32_t>(c - 'A') + step) % 7);
        }
    return indices;
}

Rgba through_palette(const Bytes &indices, uint32_t width, uint32_t height, const Bytes &palette, int transparent)
{
    Rgba image{width, height, Bytes(size_t{4} * width * height)};
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint8_t index = indices[i];
        // The index is compared as an int from 0 to 255, so a transparent value of -1 matches
        // none. A skipped pixel keeps the zeros the image was created with.
        if (index == transparent)
            continue; // transparent black
        // Nothing checks the index, so the palette must hold a triple for each one used.
        std::copy(&palette[3 * size_t{index}], &palette[3 * size_t{index}] + 3, &image.pixels[4 * i]);
        image.pixels[4 * i + 3] = 255;
    }
    return image;
}

// ---- WebP

Bytes make_webp(const std::vector<Rgba> &canvases, const std::vector<int> &delays_ms, int loop, bool lossless,
                float quality)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = loop;
    options.allow_mixed = 0;
    // The first canvas sets the size, so there must be at least one, and the others must match it.
    WebPAnimEncoder *encoder =
        WebPAnimEncoderNew(static_cast<int>(canvases[0].width), static_cast<int>(canvases[0].height), &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless ? 1 : 0;
    config.quality = quality;
    // Keeps the colour values under fully transparent pixels, which libwebp may otherwise change
    // to compress better.
    config.exact = 1;
    int timestamp = 0;
    for (size_t i = 0; i < canvases.size(); ++i) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = static_cast<int>(canvases[i].width);
        picture.height = static_cast<int>(canvases[i].height);
        EXPECT_TRUE(
            WebPPictureImportRGBA(&picture, canvases[i].pixels.data(), static_cast<int>(4 * canvases[i].width)));
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) << WebPAnimEncoderGetError(encoder);
        WebPPictureFree(&picture);
        // libwebp takes start times, not durations: delays of 100 and 50 add frames at 0 and 100
        // and leave 150 as the end. Each canvas needs its delay.
        timestamp += delays_ms[i];
    }
    // A null picture marks the end of the animation, and its timestamp gives the last frame its
    // duration.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data)) << WebPAnimEncoderGetError(encoder);
    // Copied out before WebPDataClear releases the encoder's buffer.
    Bytes bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

// Low byte first: 0x1234 over 2 bytes is stored as 34 12. byte_count may be at most 4, and the
// bytes must already exist.
void set_le(Bytes &bytes, size_t at, uint32_t value, int byte_count)
{
    for (int i = 0; i < byte_count; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

void walk_webp_chunks(const Bytes &webp, size_t at, size_t end, std::vector<WebpChunk> &chunks)
{
    while (at + 8 <= end) {
        WebpChunk chunk;
        chunk.fourcc.assign(webp.begin() + static_cast<std::ptrdiff_t>(at),
                            webp.begin() + static_cast<std::ptrdiff_t>(at + 4));
        chunk.at = at;
        // The stored size, without header or padding. The top byte is widened first so that the
        // shift by 24 cannot overflow an int.
        chunk.size = webp[at + 4] | webp[at + 5] << 8 | webp[at + 6] << 16 | static_cast<uint32_t>(webp[at + 7]) << 24;
        chunks.push_back(chunk);
        // The nested chunks follow the frame's 16-byte header. The range is clamped to the
        // parent's end, so an oversized ANMF does not lead the walk past the data.
        if (chunk.fourcc == "ANMF")
            walk_webp_chunks(webp, at + 8 + 16, std::min(end, at + 8 + chunk.size), chunks);
        // RIFF pads odd payloads to an even length, so a size of 5 advances by 8 + 5 + 1 = 14.
        at += 8 + size_t{chunk.size} + (chunk.size & 1);
    }
}

} // namespace

std::vector<WebpChunk> webp_chunks(const Bytes &webp)
{
    std::vector<WebpChunk> chunks;
    // The first 12 bytes are RIFF, the file size and WEBP.
    walk_webp_chunks(webp, 12, webp.size(), chunks);
    return chunks;
}

} // namespace lumnex_test
