// The decoder stands on Debian's libpng: it is well kept, reads every colour type, depth and
// interlace method with its own tested transformations, and its unknown-chunk hook lets us see
// the acTL chunk that marks an animated PNG, which a plain decoder would skip without a word.
//
// libpng reports errors by longjmp. Only the functions that call setjmp (start, read_info,
// set_up_rows, read_pass and read_end) call libpng functions that can fail, directly or through
// read_pass_rows, and none of them holds an object with a destructor, so a longjmp never skips
// one.
#include "png_decoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace lumnex_io {

namespace {

png_structp as_png(void *png) { return static_cast<png_structp>(png); }
png_infop as_info(void *info) { return static_cast<png_infop>(info); }

// Chunks handed to the chunk callback unparsed: the metadata, which image_metadata.h checks and
// keeps byte for byte, and the chunks the output drops, which libpng then need not check or
// hold.
const png_byte raw_chunks[] = "sRGB\0gAMA\0cHRM\0iCCP\0pHYs\0tEXt\0zTXt\0iTXt\0"
                              "tIME\0bKGD\0hIST\0sBIT\0sPLT\0oFFs\0pCAL\0sCAL\0eXIf";
const int raw_chunk_count = 17;

// The ancillary chunks that libpng itself knows.
const char libpng_chunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                             "PLTE\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt";

} // namespace

struct PngDecoder::Callbacks {
    static int on_unknown_chunk(png_structp png, png_unknown_chunkp chunk)
    {
        auto *decoder = static_cast<PngDecoder *>(png_get_user_chunk_ptr(png));
        if (std::memcmp(chunk->name, "acTL", 4) == 0) {
            // Nothing after it is for this decoder: stop here rather than read on to the
            // image data (image_reader.h reads the file).
            decoder->animated_ = true;
            png_error(png, "animated");
        }
        if (ImageMetadata::is_metadata(chunk->name)) {
            png_infop info = as_info(decoder->info_);
            const ChunkPlace place{(png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) != 0,
                                   png_get_valid(png, info, PNG_INFO_PLTE) != 0, decoder->reading_rows_};
            // No exception may cross libpng: a failed allocation becomes libpng's error, which
            // fail_from_libpng tells as the lack of memory it is ("error in user chunk" else).
            try {
                decoder->metadata_.take(chunk->name, chunk->data, chunk->size, place);
            } catch (const std::bad_alloc &) {
                decoder->out_of_memory_ = true;
                return -1;
            }
            return 1;
        }
        // An unknown critical chunk changes how the image must be read. libpng refuses one
        // before the image data but passes over one after it, so we refuse it here.
        if ((chunk->name[0] & 0x20) == 0)
            png_chunk_error(png, "unknown critical chunk");
        return 1;
    }
};

bool PngDecoder::reads_chunk(const char *type)
{
    const png_byte *name = reinterpret_cast<const png_byte *>(type);
    if (ImageMetadata::is_metadata(name))
        return true;
    for (int i = 0; i < raw_chunk_count; ++i)
        if (std::memcmp(raw_chunks + 5 * i, type, 4) == 0)
            return false;
    for (const char *known = libpng_chunks; known < libpng_chunks + sizeof libpng_chunks; known += 5)
        if (std::memcmp(known, type, 4) == 0)
            return true;
    return false;
}

PngDecoder::PngDecoder(ByteSource &source) : source_(source) { link_.source = &source; }

PngDecoder::~PngDecoder()
{
    if (png_ != nullptr) {
        png_structp png = as_png(png_);
        png_infop info = as_info(info_);
        png_infop end_info = as_info(end_info_);
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, end_info != nullptr ? &end_info : nullptr);
    }
}

Failure PngDecoder::read_header()
{
    const auto input = [](std::string message) { return failure_of(FailureCode::input, std::move(message)); };
    png_byte signature[8];
    if (!source_.read(signature, 1))
        return input(source_.at_end() ? "empty file" : "cannot read: " + source_.error());
    if (!source_.read(signature + 1, 7))
        return input(source_.at_end() ? "not a PNG file" : "cannot read: " + source_.error());
    if (png_sig_cmp(signature, 0, 8) != 0)
        return input("not a PNG file");
    const bool read = start() && read_info();
    if (animated_)
        return input("animated PNG (acTL chunk) is not supported: only its first frame would be kept");
    return read ? Failure{} : fail_from_libpng();
}

bool PngDecoder::start()
{
    png_structp png = as_png(create_libpng_reader(link_));
    if (png == nullptr)
        return false;
    png_ = png;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
        return false;
    info_ = info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_sig_bytes(png, 8);
    png_set_read_user_chunk_fn(png, this, Callbacks::on_unknown_chunk);
    // Unknown chunks are kept so that one after the image data can be looked at (read_rows).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, raw_chunks, raw_chunk_count);
    // Every chunk that could be kept reaches the callback; a larger one is dropped unread.
    png_set_chunk_malloc_max(png, kept_metadata_limit);
    return true;
}

bool PngDecoder::read_info()
{
    png_structp png = as_png(png_);
    png_infop info = as_info(info_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);

    int colour_type = png_get_color_type(png, info);
    bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    header_.width = png_get_image_width(png, info);
    header_.height = png_get_image_height(png, info);
    header_.has_transparency = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || has_trns;
    interlaced_ = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const uint64_t bits_per_pixel = uint64_t{png_get_bit_depth(png, info)} * png_get_channels(png, info);
    raw_row_bytes_ = 1 + (bits_per_pixel * header_.width + 7) / 8;
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        // Palette images are expanded here rather than by libpng, which turns an index past the
        // palette into black without a word: such a file is corrupt, and read_rows says so.
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(png, info, &palette, &entries);
        png_bytep trns = nullptr;
        int trns_count = 0;
        png_get_tRNS(png, info, &trns, &trns_count, nullptr);
        palette_size_ = entries;
        for (int i = 0; i < entries; ++i) {
            const uint8_t alpha = i < trns_count ? trns[i] : 0xFF;
            palette_rgba_[i] = uint32_t{palette[i].red} | uint32_t{palette[i].green} << 8 |
                               uint32_t{palette[i].blue} << 16 | uint32_t{alpha} << 24;
        }
        png_set_packing(png);
        return true;
    }

    png_set_expand(png);
    png_set_strip_16(png);
    if ((colour_type & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    if (!header_.has_transparency)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    return true;
}

Failure PngDecoder::read_pixels(uint8_t *rgba, size_t stride)
{
    Failure failed = start_rows();
    if (!failed.ok())
        return failed;
    // Each pass of an interlaced image adds its pixels to the rows the earlier passes filled:
    // every row is final only in the last pass.
    for (int pass = 0; pass + 1 < passes_; ++pass)
        if (!read_pass(rgba, stride, pass, 0, header_.height))
            return fail_from_libpng();
    failed = read_rows(rgba, stride, header_.height);
    return failed.ok() ? finish_rows() : failed;
}

Failure PngDecoder::start_rows() { return set_up_rows() ? Failure{} : fail_from_libpng(); }

Failure PngDecoder::read_rows(uint8_t *rgba, size_t stride, uint32_t end)
{
    if (!read_pass(rgba, stride, passes_ - 1, rows_read_, end))
        return fail_from_libpng();
    rows_read_ = end;
    return Failure{};
}

Failure PngDecoder::finish_rows() { return read_end() ? Failure{} : fail_from_libpng(); }

bool PngDecoder::set_up_rows()
{
    png_structp png = as_png(png_);
    png_infop info = as_info(info_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    reading_rows_ = true;
    // Here, not in read_header, because this is where libpng allocates its row buffers: the
    // caller has checked the size by now.
    passes_ = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t width = header_.width;
    if (png_get_rowbytes(png, info) != width * (palette_size_ > 0 ? 1 : 4))
        png_error(png, "unexpected row layout after conversion to RGBA");
    return true;
}

bool PngDecoder::read_pass(uint8_t *rgba, size_t stride, int pass, uint32_t first, uint32_t end)
{
    png_structp png = as_png(png_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    read_pass_rows(rgba, stride, pass, first, end);
    return true;
}

void PngDecoder::read_pass_rows(uint8_t *rgba, size_t stride, int pass, uint32_t first, uint32_t end)
{
    png_structp png = as_png(png_);
    // libpng reads the rest of the image data, whatever it holds, inside the last call of
    // png_read_row: from then on, no more may come than the last row can need, and a few KiB.
    const uint64_t last_row_allowance = raw_row_bytes_ + raw_row_bytes_ / 8 + extra_image_data_limit;
    // The indices of a palette image land in the last quarter of each RGBA row and are
    // expanded in place from the left, where each pixel's four bytes never reach an index not
    // yet read.
    const size_t width = header_.width;
    const size_t offset = palette_size_ == 0 ? 0 : 3 * width;
    const bool last_pass = pass + 1 == passes_;
    for (uint32_t y = first; y < end; ++y) {
        if (last_pass && y + 1 == header_.height)
            link_.trail.limit_image_data(last_row_allowance);
        png_read_row(png, rgba + y * stride + offset, nullptr);
    }
    if (palette_size_ == 0 || !last_pass)
        return;
    for (uint32_t y = first; y < end; ++y) {
        uint8_t *row = rgba + y * stride;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t index = row[3 * width + x];
            // Told once every row is read (read_end), as for a file read whole: a later fault
            // (the data ending early) is the one reported.
            if (index >= palette_size_ && bad_index_ < 0)
                bad_index_ = index;
            const uint32_t c = palette_rgba_[index];
            row[4 * x] = uint8_t(c);
            row[4 * x + 1] = uint8_t(c >> 8);
            row[4 * x + 2] = uint8_t(c >> 16);
            row[4 * x + 3] = uint8_t(c >> 24);
        }
    }
}

bool PngDecoder::read_end()
{
    png_structp png = as_png(png_);
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (bad_index_ >= 0) {
        // png_error does not return (longjmp): the message lives in plain storage.
        char message[96];
        std::snprintf(message, sizeof message, "palette index %d outside the palette of %d colours", bad_index_,
                      palette_size_);
        png_error(png, message);
    }
    // The chunks after the image data up to IEND: their CRCs, a truncated end, an unknown
    // critical chunk all make the file unreadable, even though every row has been decoded.
    link_.trail.image_complete = true;
    png_infop end_info = png_create_info_struct(png);
    end_info_ = end_info;
    if (end_info == nullptr)
        png_error(png, "out of memory");
    png_read_end(png, end_info);
    // libpng keeps, without a word, an unknown critical chunk found after the image data.
    png_unknown_chunkp unknown = nullptr;
    const int unknown_count = png_get_unknown_chunks(png, end_info, &unknown);
    for (int i = 0; i < unknown_count; ++i)
        if ((unknown[i].name[0] & 0x20) == 0)
            png_error(png, "unknown critical chunk after the image data");
    return true;
}

Failure PngDecoder::fail_from_libpng() const
{
    const ChunkTrail &trail = link_.trail;
    if (png_ == nullptr || info_ == nullptr || out_of_memory_)
        return out_of_memory();
    std::string message;
    if (link_.too_much_image_data)
        message = "corrupt PNG file (the image data goes on for more than " +
                  std::to_string(extra_image_data_limit >> 10) + " KiB after the image is complete)";
    else if (link_.stream_failed && source_.at_end())
        message = trail.image_complete && trail.between_chunks()
                      ? "truncated PNG file (it ends without IEND, after the complete image data)"
                      : "truncated PNG file (the data ends early)";
    else if (link_.stream_failed)
        message = "cannot read: " + source_.error();
    else if (trail.has_size() && (trail.width() == 0 || trail.height() == 0))
        message = std::string("image has zero ") +
                  (trail.width() == 0 && trail.height() == 0 ? "width and height"
                   : trail.width() == 0                      ? "width"
                                                             : "height") +
                  " (IHDR gives " + std::to_string(trail.width()) + "x" + std::to_string(trail.height()) + ")";
    else
        message = std::string("corrupt PNG file (") + link_.message + ")";
    return failure_of(FailureCode::input, std::move(message));
}

} // namespace lumnex_io
