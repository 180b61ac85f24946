/*
 * Reads an animated PNG held in memory and composes its frames one after another on a canvas.
 * read_structure must succeed first: it walks the chunks once, checks their order and numbers, and
 * records offsets into the caller's bytes. read_default_image and next_frame rely on those checks
 * and pass their image data to decode, which assembles an ordinary still PNG from pieces of the
 * file and gives it to PngDecoder. Frames come strictly in order, because each is drawn over what
 * the one before left on canvas_.
 */
#include "apng_reader.h"

#include "png_decoder.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace lumnex_png {

namespace {

// The values are those stored in an fcTL chunk, so its raw bytes can be compared with them. The
// range checks in read_structure rely on the last name of each enum having the largest value.
enum DisposeOp : uint8_t { dispose_none = 0, dispose_background = 1, dispose_previous = 2 };
enum BlendOp : uint8_t { blend_source = 0, blend_over = 1 };

const uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// A complete chunk: IEND carries no data, so its CRC is always the same.
const uint8_t iend_chunk[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr uint32_t largest_png_number = 0x7fffffff; // PNG's four-byte numbers stop at 2^31 - 1

uint32_t be32(const uint8_t *p)
{
    // Each byte is widened before the shift, because a byte of 128 or more shifted by 24 would not
    // fit a signed int. The bytes 0, 0, 1, 44 give 300.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put_be32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Compares exactly four bytes; a chunk type in the file has no terminating zero.
bool is(const uint8_t *type, const char *name) { return std::memcmp(type, name, 4) == 0; }

std::string type_name(const uint8_t *type) { return std::string(reinterpret_cast<const char *>(type), 4); }

uint64_t saturating_product(uint64_t a, uint64_t b)
{
    // A product that does not fit becomes the largest value instead of wrapping to a small one
    // that would look harmless to a caller comparing it with a limit.
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

std::string count_text(uint64_t count, const char *thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string size_text(uint64_t width, uint64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// A PNG stream made of pieces: some in the file (pointers into it), some made here (kept in
// made_, pointed to by offset, since the vector may still grow while pieces are added).
class PieceSource final : public ByteSource {
public:
    // Only the pointer is kept, so the data must outlive the source. Anything in a local buffer
    // has to go through add_made, which copies it.
    void add(const uint8_t *data, size_t size) { pieces_.push_back(Piece{data, 0, size}); }
    // A chunk header or CRC made here.
    void add_made(const uint8_t *data, size_t size)
    {
        // The offset is taken before the insert, while made_.size() is still where the new bytes
        // will begin.
        pieces_.push_back(Piece{nullptr, made_.size(), size});
        made_.insert(made_.end(), data, data + size);
    }
    bool read(uint8_t *buffer, size_t size) override { return read_some(buffer, size) == size; }
    size_t read_some(uint8_t *buffer, size_t size) override
    {
        // One read may span several pieces: with pieces of 8 and 25 bytes, a request for 10 takes
        // 8 from the first and 2 from the second. The result is shorter than asked only when the
        // pieces run out.
        size_t given = 0;
        while (given < size && piece_ < pieces_.size()) {
            const Piece &piece = pieces_[piece_];
            const uint8_t *start = (piece.data != nullptr ? piece.data : made_.data() + piece.made_offset) + offset_;
            const size_t take = std::min(size - given, piece.size - offset_);
            std::memcpy(buffer + given, start, take);
            given += take;
            offset_ += take;
            // An empty piece, such as the data of an fdAT holding just its sequence number, is
            // passed here too, as nothing is taken and offset_ already equals its size.
            if (offset_ == piece.size) {
                ++piece_;
                offset_ = 0;
            }
        }
        return given;
    }
    bool at_end() const override { return true; }
    std::string error() const override { return "unexpected end of data"; }

private:
    struct Piece {
        const uint8_t *data;
        size_t made_offset;
        size_t size;
    };
    std::vector<Piece> pieces_;
    std::vector<uint8_t> made_;
    size_t piece_ = 0, offset_ = 0;
};

} // namespace

// The bytes are not copied: they must stay in place for as long as the reader is used.
ApngReader::ApngReader(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}

ApngReader::FrameControl ApngReader::frame_control(size_t chunk_offset) const
{
    // chunk_offset is that of the length field, so 8 skips the length and type. The first four
    // data bytes are the sequence number, then come width, height, x and y, while Rect takes x and
    // y first. The caller must have checked that the chunk has 26 bytes.
    const uint8_t *data = bytes_ + chunk_offset + 8;
    FrameControl control;
    control.rect = Rect{be32(data + 12), be32(data + 16), be32(data + 4), be32(data + 8)};
    control.timing = FrameTiming{be16(data + 20), be16(data + 22)};
    control.dispose = data[24];
    control.blend = data[25];
    return control;
}

bool ApngReader::read_structure()
{
    const std::string truncated = "truncated PNG file (the data ends early)";
    if (size_ < 8 || std::memcmp(bytes_, png_signature, 8) != 0)
        return fail("not a PNG file");
    uint32_t width = 0, height = 0;
    bool seen_ihdr = false, seen_actl = false, seen_idat = false, idat_ended = false;
    uint32_t declared_frames = 0, plays = 0;
    // fcTL and fdAT share one sequence. With the IDAT image as frame 1 and two fdAT chunks in
    // frame 2, it runs fcTL 0, fcTL 1, fdAT 2, fdAT 3.
    uint32_t next_sequence = 0, frames = 0;
    // frame_after_idat tells a frame fed by fdAT chunks from a first frame whose pixels are the
    // IDAT image.
    bool frame_open = false, frame_has_data = false, frame_after_idat = false;
    FrameControl first{}, previous{};
    bool exposes_canvas = false; // a frame leaves transparent black showing
    ChunkPlace place;            // of the next chunk, for the metadata

    size_t at = 8;
    for (;;) {
        // The subtraction cannot wrap: at starts at 8, no more than size_, and moves on only past
        // a chunk found to lie wholly inside the file.
        if (size_ - at < 8)
            return fail(truncated);
        const uint32_t length = be32(bytes_ + at);
        const uint8_t *type = bytes_ + at + 4;
        if (length > largest_png_number)
            return fail("corrupt PNG file (chunk length too large)");
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return fail("corrupt PNG file (invalid chunk type)");
        // Besides the 8 bytes already tested, the chunk needs its data and a 4-byte CRC. Passing
        // this is what allows the reads of data below.
        if (size_ - at - 8 < size_t{length} + 4)
            return fail(truncated);
        const uint8_t *data = type + 4;
        // The CRC covers the type and the data but not the length; the inner result is the
        // starting value of the outer call.
        const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, type, 4), data, length));
        const std::string name = type_name(type);
        if (crc != be32(data + length))
            return fail("corrupt PNG file (" + name + ": CRC error)");
        const size_t chunk_size = size_t{12} + length;
        const std::string frame_name = "frame " + std::to_string(frames);

        // IHDR has to come first and hold 13 bytes. Later code depends on this, copying it as the
        // 25 bytes at offset 8.
        if (!seen_ihdr) {
            if (!is(type, "IHDR") || length != 13)
                return fail("corrupt PNG file (missing IHDR)");
            width = be32(data);
            height = be32(data + 4);
            // The bit of value 2 in the colour type is set for truecolour and palette images and
            // clear for greyscale.
            place.colour_image = (data[9] & 2) != 0;
            seen_ihdr = true;
        } else if (is(type, "IEND")) {
            break;
        } else if (is(type, "IDAT")) {
            if (!seen_actl)
                return fail("not an animated PNG (no acTL chunk before the image data)");
            if (idat_ended)
                return fail("corrupt PNG file (IDAT chunks that are not consecutive)");
            seen_idat = true;
            place.after_image_data = true;
            // The span covers the data alone; code needing the whole chunk steps back 8 bytes and
            // adds 12 to the size.
            idat_.push_back(Span{at + 8, length});
            // A frame open at this point had its fcTL before the image data, so the IDAT chunks
            // are its pixels.
            if (frame_open)
                frame_has_data = true;
        } else {
            // Any other chunk after the first IDAT closes the run, and an IDAT found later is then
            // refused.
            idat_ended = seen_idat;
            if (is(type, "acTL")) {
                if (seen_actl)
                    return fail("animated PNG with two acTL chunks");
                if (length != 8)
                    return fail("corrupt PNG file (acTL chunk of " + std::to_string(length) + " bytes, not 8)");
                seen_actl = true;
                // Only a claim so far; it is compared with the number of fcTL chunks after the
                // loop.
                declared_frames = be32(data);
                plays = be32(data + 4);
                if (declared_frames == 0 || declared_frames > largest_png_number)
                    return fail("animated PNG that declares " + count_text(declared_frames, "frame") + " (acTL)");
                if (plays > largest_png_number)
                    return fail("animated PNG that declares " + count_text(plays, "play") + " (acTL)");
            } else if (is(type, "fcTL") || is(type, "fdAT")) {
                const bool control = is(type, "fcTL");
                // Checked before any field is read: an fcTL has a fixed size, and an fdAT needs at
                // least its 4-byte sequence number.
                if (control ? length != 26 : length < 4)
                    return fail("corrupt PNG file (" + name + " chunk of " + std::to_string(length) + " bytes)");
                const uint32_t sequence = be32(data);
                if (sequence != next_sequence)
                    return fail("animated PNG with sequence number " + std::to_string(sequence) + " where " +
                                std::to_string(next_sequence) + " was expected (" + name + " chunk)");
                ++next_sequence;
                if (control) {
                    // frame_name still means the frame before this fcTL, since frames has not been
                    // raised yet; number, below, is the new one.
                    if (frame_open && !frame_has_data)
                        return fail("animated PNG whose " + frame_name + " has no image data");
                    if (!seen_idat && frames > 0)
                        return fail("animated PNG with two fcTL chunks before the image data");
                    const FrameControl fc = frame_control(at);
                    const std::string number = "frame " + std::to_string(frames + 1);
                    const Rect &r = fc.rect;
                    if (r.empty())
                        return fail("animated PNG whose " + number + " has no pixels (" + size_text(r.width, r.height) +
                                    ")");
                    // Added in 64 bits: in 32 bits an x of 4294967295 plus a width of 1 would wrap
                    // to 0 and pass.
                    if (uint64_t{r.x} + r.width > width || uint64_t{r.y} + r.height > height)
                        return fail("animated PNG whose " + number + " (" + size_text(r.width, r.height) + " at " +
                                    std::to_string(r.x) + "," + std::to_string(r.y) + ") lies outside the " +
                                    size_text(width, height) + " canvas");
                    if (fc.dispose > dispose_previous)
                        return fail("animated PNG whose " + number + " has the unknown dispose op " +
                                    std::to_string(fc.dispose));
                    if (fc.blend > blend_over)
                        return fail("animated PNG whose " + number + " has the unknown blend op " +
                                    std::to_string(fc.blend));
                    // An fcTL before the image data makes the IDAT image frame 1. It is decoded
                    // with the file's own IHDR, so its rectangle must be the whole canvas.
                    if (!seen_idat) {
                        default_is_frame_ = true;
                        if (!(r == Rect{0, 0, width, height}))
                            return fail("animated PNG whose first frame, the IDAT image, is " +
                                        size_text(r.width, r.height) + " at " + std::to_string(r.x) + "," +
                                        std::to_string(r.y) + ", not the whole " + size_text(width, height) +
                                        " canvas");
                    }
                    // From the second frame on, what matters is the previous frame's disposal, now
                    // known to be seen. Frame 1 with dispose_previous counts as cleared, matching
                    // what next_frame does with it.
                    if (frames == 0) {
                        first_fctl_ = at;
                        first = fc;
                    } else if (previous.dispose == dispose_background ||
                               (frames == 1 && previous.dispose == dispose_previous)) {
                        // Not known to be the last frame, whose disposal is never seen.
                        exposes_canvas = true;
                    }
                    previous = fc;
                    ++frames;
                    frame_open = true;
                    frame_has_data = false;
                    frame_after_idat = seen_idat;
                } else {
                    // Also refuses an fdAT after the IDAT image when that image is frame 1 and no
                    // new fcTL has come.
                    if (!frame_open || !frame_after_idat)
                        return fail("animated PNG with an fdAT chunk outside any frame");
                    frame_has_data = true;
                }
            } else if ((type[0] & 0x20) == 0) {
                // Critical chunks change how the image must be read: only PLTE is known here.
                if (!is(type, "PLTE"))
                    return fail("corrupt PNG file (" + name + ": unknown critical chunk)");
                if (seen_idat)
                    return fail("corrupt PNG file (PLTE after the image data)");
                place.after_palette = true;
            }
            if (info_.metadata.take(type, data, length, place)) {
                // Kept or dropped wherever it is, as for a still.
            } else if (!seen_idat && !is(type, "acTL") && !is(type, "fcTL")) {
                // Whole chunks are recorded, from length to CRC, to be replayed unchanged. The
                // shorter list serves frames with a rebuilt IHDR, which get only the palette and
                // transparency.
                header_chunks_.push_back(Span{at, chunk_size});
                if (is(type, "PLTE") || is(type, "tRNS"))
                    decoding_chunks_.push_back(Span{at, chunk_size});
            }
        }
        at += chunk_size;
    }
    if (!seen_idat)
        return fail("corrupt PNG file (no image data)");
    // The check inside the loop runs when the next fcTL arrives, so the last frame needs its own.
    if (frame_open && !frame_has_data)
        return fail("animated PNG whose frame " + std::to_string(frames) + " has no image data");
    if (frames != declared_frames)
        return fail("animated PNG that declares " + count_text(declared_frames, "frame") + " (acTL) but has " +
                    std::to_string(frames));

    // The file's own header through libpng, which checks it as for a still and reads the
    // colour chunks, before anything is written.
    PieceSource header;
    header.add(png_signature, 8);
    // 25 bytes are the whole IHDR chunk: length 4, type 4, data 13 and CRC 4.
    header.add(bytes_ + 8, 25);
    for (const Span &chunk : header_chunks_)
        header.add(bytes_ + chunk.offset, chunk.size);
    // The first IDAT chunk is enough, as no pixels are read from this stream.
    header.add(bytes_ + idat_.front().offset - 8, idat_.front().size + 12);
    header.add(iend_chunk, sizeof iend_chunk);
    PngDecoder decoder(header);
    if (!decoder.read_header())
        return fail(decoder.error());

    info_.width = width;
    info_.height = height;
    info_.frames = frames;
    info_.plays = plays;
    info_.has_default_image = !default_is_frame_;
    const bool covers = first.rect == Rect{0, 0, width, height};
    // Alpha is needed if the pixels can be transparent, if the first frame leaves part of the
    // canvas bare, or if a disposal uncovers it.
    info_.with_alpha = decoder.header().has_transparency || !covers || exposes_canvas;
    // Each frame counts as a full canvas, whatever its rectangle, and a default image outside the
    // animation counts as one more: 100x50 with 3 frames and such an image gives 5000 * 4 = 20000.
    info_.decoded_pixels = saturating_product(uint64_t{width} * height, uint64_t{frames} + (default_is_frame_ ? 0 : 1));
    return true;
}

// With original_idat the file's header and IDAT chunks are replayed as they stand, so width and
// height go unused. Otherwise data holds bare fdAT payloads, which get a new IHDR of the given
// size and are wrapped as IDAT chunks. On failure, what begins the error message.
bool ApngReader::decode(uint32_t width, uint32_t height, bool original_idat, const std::vector<Span> &data,
                        uint8_t *rgba, size_t stride, const std::string &what)
{
    PieceSource source;
    source.add(png_signature, 8);
    if (original_idat) {
        source.add(bytes_ + 8, 25);
    } else {
        uint8_t ihdr[25];
        put_be32(ihdr, 13);
        // 21 bytes from the type to the CRC, which puts width at 8, height at 12 and the CRC at 21
        // in ihdr. Depth, colour type and interlacing are thus the file's own.
        std::memcpy(ihdr + 4, bytes_ + 12, 21); // the type, the size (replaced below), the rest
        put_be32(ihdr + 8, width);
        put_be32(ihdr + 12, height);
        // Must follow the two size writes: the CRC covers the 17 bytes of type and data, and the
        // copied one belongs to the old size.
        put_be32(ihdr + 21, static_cast<uint32_t>(crc32(0, ihdr + 4, 17)));
        source.add_made(ihdr, sizeof ihdr);
    }
    for (const Span &chunk : original_idat ? header_chunks_ : decoding_chunks_)
        source.add(bytes_ + chunk.offset, chunk.size);
    for (const Span &span : data) {
        if (original_idat) {
            source.add(bytes_ + span.offset - 8, span.size + 12);
            continue;
        }
        uint8_t head[8];
        put_be32(head, static_cast<uint32_t>(span.size));
        std::memcpy(head + 4, "IDAT", 4);
        source.add_made(head, sizeof head);
        source.add(bytes_ + span.offset, span.size);
        uint8_t crc[4];
        // The fdAT chunk's own CRC cannot be reused, because it covers another type and the
        // sequence number.
        put_be32(crc, static_cast<uint32_t>(
                          crc32(crc32(0, head + 4, 4), bytes_ + span.offset, static_cast<uInt>(span.size))));
        source.add_made(crc, sizeof crc);
    }
    source.add(iend_chunk, sizeof iend_chunk);

    PngDecoder decoder(source);
    if (!decoder.read_header() || !decoder.read_pixels(rgba, stride))
        return fail(what + ": " + decoder.error());
    return true;
}

bool ApngReader::read_default_image(uint8_t *rgba, size_t stride)
{
    // Leaves the canvas and the frame position alone, so it may be called before, between or after
    // calls of next_frame.
    return decode(info_.width, info_.height, true, idat_, rgba, stride, "the default image");
}

bool ApngReader::next_frame(FrameTiming &timing)
{
    if (frames_read_ == info_.frames)
        return fail("no more frames");
    // The previous frame's disposal is put off until the next frame is asked for, so between calls
    // canvas_ holds the picture as shown.
    if (frames_read_ == 0) {
        canvas_ = Canvas(info_.width, info_.height);
        next_chunk_ = first_fctl_;
    } else if (shown_.dispose == dispose_background) {
        canvas_.clear(shown_.rect);
    } else if (shown_.dispose == dispose_previous) {
        canvas_.restore(shown_.rect, saved_);
    }

    // read_structure has checked every chunk on the way: the next fcTL is ahead, and the
    // fdAT chunks after it, up to the next fcTL or IEND, are this frame's.
    auto next = [this](size_t at) { return at + 12 + be32(bytes_ + at); };
    // Stepping by 12 plus the length goes from one chunk to the next: from 33, a chunk of 26 data
    // bytes leads to 71.
    size_t at = next_chunk_;
    while (!is(bytes_ + at + 4, "fcTL"))
        at = next(at);
    FrameControl control = frame_control(at);
    // Only the first frame can be the IDAT image; its data is already in idat_, so the scan below
    // collects nothing for it.
    const bool from_idat = frames_read_ == 0 && default_is_frame_;
    frame_data_.clear();
    for (at = next(at); !is(bytes_ + at + 4, "fcTL") && !is(bytes_ + at + 4, "IEND"); at = next(at))
        if (!from_idat && is(bytes_ + at + 4, "fdAT"))
            frame_data_.push_back(Span{at + 12, be32(bytes_ + at) - size_t{4}});
    // Left on the fcTL or IEND that ended the scan, where the next call starts.
    next_chunk_ = at;

    const Rect &rect = control.rect;
    if (frames_read_ == 0 && control.dispose == dispose_previous)
        control.dispose = dispose_background; // nothing before the first frame to go back to
    // Saved before this frame is drawn, as it is the canvas beneath it that the next call must
    // bring back.
    if (control.dispose == dispose_previous)
        canvas_.save(rect, saved_);
    // Four bytes per pixel, computed as size_t so that a wide frame does not overflow 32 bits.
    const size_t frame_stride = size_t{4} * rect.width;
    frame_pixels_.resize(frame_stride * rect.height);
    const std::string what = "frame " + std::to_string(frames_read_ + 1);
    if (!decode(rect.width, rect.height, from_idat, from_idat ? idat_ : frame_data_, frame_pixels_.data(), frame_stride,
                what))
        return false;
    // Over mixes the frame with the canvas by its alpha; source replaces the rectangle,
    // transparent pixels included.
    if (control.blend == blend_over)
        canvas_.blend_over(rect, frame_pixels_.data(), frame_stride);
    else
        canvas_.copy(rect, frame_pixels_.data(), frame_stride);
    // Keeps the dispose op as adjusted above, which the next call acts on. timing is set only when
    // the frame succeeded.
    shown_ = control;
    ++frames_read_;
    timing = control.timing;
    return true;
}

} // namespace lumnex_png
