#include "gif_reader.h"

#include "png_bytes.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace lumnex_io {

struct GifReader::ImageHeader {
    Rect rect; // as the file says, before any clipping
    bool interlaced = false;
    const ColorMapObject *colours = nullptr; // the local table, or the global one, or none
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
};

namespace {

GifFileType *as_gif(void *gif) { return static_cast<GifFileType *>(gif); }

int read_cursor(GifFileType *gif, GifByteType *buffer, int size)
{
    auto *cursor = static_cast<GifReader::Cursor *>(gif->UserData);
    const size_t wanted = size > 0 ? static_cast<size_t>(size) : 0;
    const size_t got = cursor->input->read_some_at(cursor->position, buffer, wanted);
    cursor->position += got;
    cursor->short_read = cursor->short_read || got < wanted;
    return static_cast<int>(got);
}

constexpr uint32_t largest_apng_count = largest_png_number;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The part of rect inside a width x height canvas (empty when none is).
Rect clipped(const Rect &rect, uint32_t width, uint32_t height)
{
    if (rect.x >= width || rect.y >= height)
        return Rect{};
    return Rect{rect.x, rect.y, std::min(rect.width, width - rect.x), std::min(rect.height, height - rect.y)};
}

// Where the image data of an image lies, from its descriptor after the ',' at at: its LZW
// minimum code size, where its data blocks start, and whether the file holds all of them.
struct ImageData {
    bool has_code_size = false; // the file holds the descriptor, colour table and code size
    int code_size = 0;
    bool whole = false; // the file holds every data block
    uint64_t blocks = 0; // where they start
};

// The input's bytes from an offset on, read a block at a time (the LZW walk takes them one by
// one).
class ByteReader {
public:
    ByteReader(RandomAccessInput &input, uint64_t at) : input_(input), next_(at) {}
    // The next byte, or -1 past the end of the data or after a failed read.
    int next()
    {
        if (pos_ == len_) {
            len_ = input_.read_some_at(next_, buffer_, sizeof buffer_);
            pos_ = 0;
            next_ += len_;
            if (len_ == 0)
                return -1;
        }
        return buffer_[pos_++];
    }
    // Passes over count bytes; false when the data ends first.
    bool skip(uint64_t count)
    {
        for (; count > 0; --count)
            if (next() < 0)
                return false;
        return true;
    }
    uint64_t offset() const { return next_ - (len_ - pos_); }

private:
    RandomAccessInput &input_;
    uint64_t next_; // of the byte after the buffer's
    uint8_t buffer_[4096];
    size_t pos_ = 0, len_ = 0;
};

ImageData locate_image_data(RandomAccessInput &input, uint64_t at)
{
    ImageData data;
    ByteReader bytes(input, at);
    if (!bytes.skip(8)) // left, top, width, height
        return data;
    const int flags = bytes.next();
    if (flags < 0 || !bytes.skip((flags & 0x80) != 0 ? size_t{3} << ((flags & 7) + 1) : 0))
        return data;
    const int code_size = bytes.next();
    if (code_size < 0)
        return data;
    data.has_code_size = true;
    data.code_size = code_size;
    data.blocks = bytes.offset();
    for (int block = bytes.next(); block >= 0; block = bytes.next()) {
        if (block == 0) {
            data.whole = true;
            return data;
        }
        if (!bytes.skip(static_cast<uint64_t>(block)))
            return data;
    }
    return data;
}

enum class LzwFault { none, code_past_table, end_code_early, data_ends_early };

// Walks an image's LZW codes (its data blocks from at, the minimum code size already checked)
// without making pixels, to tell what giflib cannot: it takes a code past the table for the
// string of an older one. Stops once pixels pixels are complete, as giflib does.
LzwFault walk_lzw(RandomAccessInput &input, uint64_t at, int code_size, uint64_t pixels)
{
    ByteReader bytes(input, at);
    constexpr unsigned largest_table = 4096; // 12-bit codes
    const unsigned clear = 1u << code_size, end = clear + 1;
    uint16_t length[largest_table]; // of each code's string
    unsigned width = code_size + 1, next = clear + 2;
    int previous = -1;
    uint64_t made = 0;
    uint32_t bits = 0;
    unsigned bit_count = 0;
    size_t block_left = 0;
    for (unsigned c = 0; c < clear; ++c)
        length[c] = 1;
    while (made < pixels) {
        while (bit_count < width) {
            if (block_left == 0) {
                const int block = bytes.next();
                // The blocks were found whole (locate_image_data), so only a 0 ends them.
                if (block <= 0)
                    return LzwFault::data_ends_early;
                block_left = static_cast<size_t>(block);
            }
            const int byte = bytes.next();
            if (byte < 0)
                return LzwFault::data_ends_early;
            bits |= uint32_t(byte) << bit_count;
            bit_count += 8;
            --block_left;
        }
        const unsigned code = bits & ((1u << width) - 1);
        bits >>= width;
        bit_count -= width;
        if (code == clear) {
            width = code_size + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end)
            return LzwFault::end_code_early;
        if (code > next || (code == next && (previous < 0 || next == largest_table)))
            return LzwFault::code_past_table;
        if (previous >= 0 && next < largest_table) {
            length[next] = static_cast<uint16_t>(length[previous] + 1); // at most 4096
            ++next;
            if (next == (1u << width) && width < 12)
                ++width;
        }
        made += length[code];
        previous = static_cast<int>(code);
    }
    return LzwFault::none;
}

bool is_loop_extension(const GifByteType *block)
{
    return block != nullptr && block[0] == 11 &&
           (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

} // namespace

GifReader::GifReader(RandomAccessInput &input) : cursor_{&input, 0, false} {}

GifReader::GifReader(const uint8_t *bytes, size_t size)
    : owned_(std::make_unique<MemoryInput>(bytes, size)), cursor_{owned_.get(), 0, false}
{
}

GifReader::~GifReader() { close(); }

Failure GifReader::open()
{
    close();
    cursor_.position = 0;
    cursor_.short_read = false;
    frame_number_ = 1;
    int error = 0;
    gif_ = DGifOpen(&cursor_, read_cursor, &error);
    return gif_ != nullptr ? Failure{} : fail_from_giflib(error);
}

void GifReader::close()
{
    if (gif_ != nullptr) {
        int ignored = 0;
        DGifCloseFile(as_gif(gif_), &ignored);
        gif_ = nullptr;
    }
}

Failure GifReader::fail_reading() const
{
    return fail(cursor_.input->at_end() ? "truncated GIF file (the data ends early)"
                                        : "cannot read: " + cursor_.input->error());
}

Failure GifReader::fail_from_giflib(int error) const
{
    const std::string frame = "frame " + std::to_string(frame_number_);
    // giflib reports running out of data in several ways, and sometimes with no code at all.
    if (cursor_.short_read && error != D_GIF_ERR_NOT_ENOUGH_MEM)
        return fail_reading();
    switch (error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON: return fail("truncated GIF file (the data ends early)");
    case D_GIF_ERR_NOT_GIF_FILE: return fail("not a GIF file");
    case D_GIF_ERR_NOT_ENOUGH_MEM: return out_of_memory();
    case D_GIF_ERR_WRONG_RECORD: return fail("corrupt GIF file (a block of unknown type)");
    case D_GIF_ERR_IMAGE_DEFECT: return fail("corrupt GIF file (bad LZW data in " + frame + ")");
    case D_GIF_ERR_DATA_TOO_BIG: return fail("corrupt GIF file (" + frame + " holds more pixels than its size)");
    default: {
        // giflib has no text for some codes, and a call may fail without setting one.
        const char *text = GifErrorString(error);
        return fail("corrupt GIF file (" + (text != nullptr ? std::string(text) + " in " : std::string("unreadable ")) +
                    frame + ")");
    }
    }
}

Failure GifReader::next_image(ImageHeader &header, bool &ended)
{
    GifFileType *gif = as_gif(gif_);
    header = ImageHeader{};
    ended = false;
    for (;;) {
        // A file that ends here, between blocks, has lost only its trailer.
        uint8_t next = 0;
        if (cursor_.input->read_some_at(cursor_.position, &next, 1) == 0) {
            if (!cursor_.input->at_end())
                return fail_reading();
            ended = true;
            return Failure{};
        }
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return fail_from_giflib(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) {
            ended = true;
            return Failure{};
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            Failure failed = check_image_data();
            if (!failed.ok())
                return failed;
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                return fail_from_giflib(gif->Error);
            // giflib keeps a record of each image read, with a copy of its colour table, for its
            // high-level API; unused here, they would grow with every frame.
            GifFreeSavedImages(gif);
            gif->ImageCount = 0;
            const GifImageDesc &desc = gif->Image;
            header.rect = Rect{static_cast<uint32_t>(desc.Left), static_cast<uint32_t>(desc.Top),
                               static_cast<uint32_t>(desc.Width), static_cast<uint32_t>(desc.Height)};
            header.interlaced = desc.Interlace;
            header.colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
            return Failure{};
        }
        if (type != EXTENSION_RECORD_TYPE)
            return fail("corrupt GIF file (a block of unknown type)");
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return fail_from_giflib(gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            DGifExtensionToGCB(block[0], block + 1, &header.control);
        } else if (code == APPLICATION_EXT_FUNC_CODE && is_loop_extension(block)) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return fail_from_giflib(gif->Error);
            if (block != nullptr && block[0] >= 3 && block[1] == 1 && loop_count_ < 0)
                loop_count_ = block[2] | block[3] << 8;
        }
        while (block != nullptr)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return fail_from_giflib(gif->Error);
    }
}

Failure GifReader::check_image_data()
{
    // giflib reads a code size past 8 as a failed read and takes 0 and 1, which GIF does not
    // allow (two bits at least, for a two-colour image), without a word.
    const ImageData data = locate_image_data(*cursor_.input, cursor_.position);
    if (data.has_code_size && (data.code_size < 2 || data.code_size > 8))
        return fail("corrupt GIF file (LZW minimum code size " + std::to_string(data.code_size) + " in frame " +
                    std::to_string(frame_number_) + ", not 2 to 8)");
    lzw_whole_ = data.whole;
    lzw_at_ = data.blocks;
    lzw_code_size_ = data.code_size;
    return Failure{};
}

Failure GifReader::check_lzw(uint64_t pixels) const
{
    if (!lzw_whole_)
        return Failure{}; // giflib finds the end of the file
    const std::string frame = "frame " + std::to_string(frame_number_);
    switch (walk_lzw(*cursor_.input, lzw_at_, lzw_code_size_, pixels)) {
    case LzwFault::none: return Failure{};
    case LzwFault::code_past_table: return fail("corrupt GIF file (an LZW code past the table in " + frame + ")");
    case LzwFault::end_code_early:
        return fail("corrupt GIF file (the LZW end code comes before the last pixel of " + frame + ")");
    case LzwFault::data_ends_early:
        return fail("corrupt GIF file (the image data of " + frame + " ends before its last pixel)");
    }
    return Failure{};
}

Failure GifReader::skip_image_data()
{
    GifFileType *gif = as_gif(gif_);
    int code_size = 0;
    GifByteType *block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR)
        return fail_from_giflib(gif->Error);
    while (block != nullptr)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return fail_from_giflib(gif->Error);
    return Failure{};
}

Failure GifReader::read_structure()
{
    Failure failed = open();
    if (!failed.ok())
        return failed;
    GifFileType *gif = as_gif(gif_);
    uint32_t width = static_cast<uint32_t>(gif->SWidth), height = static_cast<uint32_t>(gif->SHeight);
    uint32_t frames = 0;
    uint64_t decoded = 0, largest = 0;
    bool transparency = false, exposes_canvas = false;
    int previous_disposal = DISPOSAL_UNSPECIFIED;
    for (ImageHeader header;;) {
        bool ended = false;
        failed = next_image(header, ended);
        if (!failed.ok())
            return failed;
        if (ended)
            break;
        const Rect &r = header.rect;
        if (header.colours == nullptr)
            return fail("corrupt GIF file (frame " + std::to_string(frame_number_) + " has no colour table)");
        if (frames == 0) {
            width = std::max(width, r.x + r.width);
            height = std::max(height, r.y + r.height);
            exposes_canvas = !(r == Rect{0, 0, width, height});
        } else if (previous_disposal == DISPOSE_BACKGROUND || (frames == 1 && previous_disposal == DISPOSE_PREVIOUS)) {
            exposes_canvas = true; // not known to be the last frame, whose disposal is never seen
        }
        transparency = transparency || header.control.TransparentColor != NO_TRANSPARENT_COLOR;
        previous_disposal = header.control.DisposalMode;
        const uint64_t frame_pixels = std::max(uint64_t{width} * height, uint64_t{r.width} * r.height);
        decoded = saturating_add(decoded, frame_pixels);
        largest = std::max(largest, frame_pixels);
        // An APNG counts its frames, and numbers its chunks, below 2^31.
        if (frames == largest_apng_count)
            return fail("GIF file with more than " + std::to_string(largest_apng_count) + " frames");
        ++frames;
        failed = skip_image_data();
        if (!failed.ok())
            return failed;
        ++frame_number_;
    }
    close();
    if (frames == 0)
        return fail("GIF file without frames");

    info_.width = width;
    info_.height = height;
    info_.frames = frames;
    info_.animation_format = true;
    info_.animated = frames > 1;
    info_.plays = loop_count_ < 0 ? 1 : loop_count_ == 0 ? 0 : static_cast<uint32_t>(loop_count_) + 1;
    info_.with_alpha = transparency || exposes_canvas;
    info_.decoded_pixels = decoded;
    info_.largest_frame_pixels = largest;
    loop_count_ = -1;
    return Failure{};
}

Failure GifReader::read_default_image(uint8_t *, size_t) { return fail("a GIF has no default image"); }

Failure GifReader::draw_image(const ImageHeader &header)
{
    GifFileType *gif = as_gif(gif_);
    const Rect &rect = header.rect;
    if (rect.empty())
        return skip_image_data();
    Failure failed = check_lzw(uint64_t{rect.width} * rect.height);
    if (!failed.ok())
        return failed;
    const Rect visible = clipped(rect, canvas_.width(), canvas_.height());
    const GifColorType *colours = header.colours->Colors;
    const int colour_count = header.colours->ColorCount;
    const int transparent = header.control.TransparentColor;
    line_.resize(rect.width);
    auto draw_row = [&](uint32_t y) {
        if (DGifGetLine(gif, line_.data(), static_cast<int>(rect.width)) == GIF_ERROR)
            return fail_from_giflib(gif->Error);
        if (visible.empty() || y >= visible.height)
            return Failure{};
        uint8_t *out = canvas_.row(rect.y + y) + size_t{4} * visible.x;
        for (uint32_t x = 0; x < visible.width; ++x, out += 4) {
            const int index = line_[x];
            if (index == transparent)
                continue;
            if (index >= colour_count)
                return fail("corrupt GIF file (colour index " + std::to_string(index) + " in frame " +
                            std::to_string(frame_number_) + " is outside its colour table of " +
                            std::to_string(colour_count) + ")");
            out[0] = colours[index].Red;
            out[1] = colours[index].Green;
            out[2] = colours[index].Blue;
            out[3] = 255;
        }
        return Failure{};
    };
    if (!header.interlaced) {
        for (uint32_t y = 0; y < rect.height && failed.ok(); ++y)
            failed = draw_row(y);
        return failed;
    }
    // The four passes of an interlaced image: every 8th row from 0, every 8th from 4, every
    // 4th from 2, every 2nd from 1.
    static const uint32_t first_row[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = first_row[pass]; y < rect.height && failed.ok(); y += step[pass])
            failed = draw_row(y);
    return failed;
}

Failure GifReader::next_image(FrameTiming &timing)
{
    if (frames_read_ == info_.frames)
        return fail("no more frames");
    if (frames_read_ == 0) {
        Failure failed = open();
        if (!failed.ok())
            return failed;
        canvas_ = Canvas(info_.width, info_.height);
    } else if (shown_disposal_ == DISPOSE_BACKGROUND) {
        canvas_.clear(shown_rect_);
    } else if (shown_disposal_ == DISPOSE_PREVIOUS) {
        canvas_.restore(shown_rect_, saved_);
    }
    ImageHeader header;
    bool ended = false;
    Failure failed = next_image(header, ended);
    if (!failed.ok())
        return failed;
    if (ended)
        return fail("GIF file with fewer frames than on the first reading");
    shown_rect_ = clipped(header.rect, canvas_.width(), canvas_.height());
    shown_disposal_ = header.control.DisposalMode;
    if (frames_read_ == 0 && shown_disposal_ == DISPOSE_PREVIOUS)
        shown_disposal_ = DISPOSE_BACKGROUND; // the canvas before the first frame is clear
    if (shown_disposal_ == DISPOSE_PREVIOUS)
        canvas_.save(shown_rect_, saved_);
    failed = draw_image(header);
    if (!failed.ok())
        return failed;
    ++frames_read_;
    ++frame_number_;
    timing.delay_num = static_cast<uint16_t>(header.control.DelayTime);
    timing.delay_den = 100;
    return Failure{};
}

} // namespace lumnex_io
