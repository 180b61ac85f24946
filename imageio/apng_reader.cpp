#include "apng_reader.h"

#include "failure.h"
#include "png_bytes.h"
#include "png_decoder.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace lumnex_io {

namespace {

const std::string truncated = "truncated PNG file (the data ends early)";
const uint8_t iend_chunk[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

uint64_t saturating_product(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

std::string count_text(uint64_t count, const char *thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The CRC of an IDAT chunk that holds what an fdAT chunk holds after its sequence number,
// derived from the fdAT chunk's own CRC (which read_structure checked) rather than by reading
// the data twice: a chunk's CRC is that of its first bytes moved past the rest, plus the rest's.
uint32_t idat_crc_for(const uint8_t *fdat_type_and_sequence, uint32_t fdat_crc, size_t data_size)
{
    const z_off_t size = static_cast<z_off_t>(data_size);
    const uLong data = fdat_crc ^ crc32_combine(crc32(0, fdat_type_and_sequence, 8), 0, size);
    return static_cast<uint32_t>(crc32_combine(crc32(0, reinterpret_cast<const Bytef *>("IDAT"), 4), data, size));
}

// The PNG that libpng decodes for one image, put together as it is read: pieces of the input
// and bytes made here (the signature, a frame's IHDR, IEND), then the image data, walked chunk
// by chunk from where it starts: consecutive IDAT chunks as they are, or a frame's fdAT chunks
// (up to the next fcTL or IEND) each as an IDAT chunk of its data. Its memory does not grow
// with the number of chunks, as a list of them would.
class AssembledPng final : public ByteSource {
public:
    explicit AssembledPng(RandomAccessInput &input) : input_(input) {}
    void add(uint64_t offset, size_t size) { pieces_.push_back(Piece{nullptr, offset, size}); }
    void add_made(const uint8_t *data, size_t size)
    {
        made_.emplace_back(data, data + size); // each its own block, which stays in place
        pieces_.push_back(Piece{made_.back().data(), 0, size});
    }
    // Last: the image data from the chunk at first_chunk, then IEND.
    void add_image_data(uint64_t first_chunk, bool from_fdat)
    {
        walk_at_ = first_chunk;
        from_fdat_ = from_fdat;
        walking_ = true;
    }

    bool read(uint8_t *buffer, size_t size) override { return read_some(buffer, size) == size; }
    size_t read_some(uint8_t *buffer, size_t size) override
    {
        size_t given = 0;
        while (given < size) {
            if (piece_ == pieces_.size() && !next_pieces())
                break;
            const Piece &piece = pieces_[piece_];
            const size_t take = std::min<size_t>(size - given, piece.size - offset_);
            size_t got = take;
            if (piece.made != nullptr)
                std::memcpy(buffer + given, piece.made + offset_, take);
            else
                got = input_.read_some_at(piece.offset + offset_, buffer + given, take);
            given += got;
            offset_ += got;
            if (got < take)
                break; // the input changed since its structure was read
            if (offset_ == piece.size) {
                ++piece_;
                offset_ = 0;
            }
        }
        return given;
    }
    bool at_end() const override { return input_.at_end(); }
    std::string error() const override { return input_.error(); }

private:
    struct Piece {
        const uint8_t *made; // bytes made here, or nullptr for a piece of the input
        uint64_t offset;
        size_t size;
    };

    // Replaces the pieces given out by those of the next image data chunk, or by IEND after
    // the last; false when everything has been given out, or on a read error.
    bool next_pieces()
    {
        pieces_.clear();
        made_.clear();
        piece_ = offset_ = 0;
        if (!walking_ || ended_)
            return false;
        for (;;) {
            uint8_t head[8];
            if (!input_.read_at(walk_at_, head, sizeof head))
                return false;
            const uint64_t at = walk_at_;
            const uint32_t length = be32(head);
            walk_at_ += uint64_t{12} + length;
            const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0, fdat = std::memcmp(head + 4, "fdAT", 4) == 0;
            if (from_fdat_ ? fdat : idat) {
                if (!from_fdat_) {
                    add(at, size_t{12} + length);
                    return true;
                }
                uint8_t start[8], fdat_crc[4], made[8];
                if (length < 4 || !input_.read_at(at + 4, start, sizeof start) ||
                    !input_.read_at(at + 8 + length, fdat_crc, sizeof fdat_crc))
                    return false;
                put_be32(made, length - 4);
                std::memcpy(made + 4, "IDAT", 4);
                add_made(made, sizeof made);
                add(at + 12, length - size_t{4});
                put_be32(made, idat_crc_for(start, be32(fdat_crc), length - size_t{4}));
                add_made(made, 4);
                return true;
            }
            const bool frame_ends = std::memcmp(head + 4, "fcTL", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0;
            if (!from_fdat_ || frame_ends) {
                ended_ = true;
                add_made(iend_chunk, sizeof iend_chunk);
                return true;
            }
        }
    }

    RandomAccessInput &input_;
    std::vector<Piece> pieces_;
    std::vector<std::vector<uint8_t>> made_;
    size_t piece_ = 0, offset_ = 0;
    uint64_t walk_at_ = 0;
    bool walking_ = false, from_fdat_ = false, ended_ = false;
};

ApngReader::FrameControl parse_frame_control(const uint8_t *data)
{
    ApngReader::FrameControl control;
    control.rect = Rect{be32(data + 12), be32(data + 16), be32(data + 4), be32(data + 8)};
    control.timing = FrameTiming{be16(data + 20), be16(data + 22)};
    control.dispose = data[24];
    control.blend = data[25];
    return control;
}

// What the file's structure breaks, as the reader says it.
Failure refused(std::string message) { return failure_of(FailureCode::input, std::move(message)); }

// The rules of an APNG's chunks, one check for each kind, applied in file order. Each check
// returns why the file is refused, or no failure when the chunk is fine; what the frames need
// later is gathered in the public members.
class StructureWalk {
public:
    std::vector<ApngReader::Span> header_chunks, decoding_chunks;
    ChunkPlace place; // of the chunk being checked, for the metadata
    uint64_t first_idat = 0;
    uint32_t first_idat_length = 0;
    bool default_is_frame = false;
    uint64_t first_fctl = 0;
    uint32_t width = 0, height = 0, frames = 0, plays = 0;
    ApngReader::FrameControl first{};
    bool exposes_canvas = false; // a frame leaves transparent black showing
    bool seen_idat = false;

    // Every chunk after IHDR goes through check_chunk, which hands it on by its type; its data
    // starts with data (at most 26 bytes of it, all a check needs).
    Failure check_ihdr(const ApngReader::ChunkHead &chunk, const uint8_t *data);
    Failure check_chunk(const ApngReader::ChunkHead &chunk, const uint8_t *data);
    // At IEND.
    Failure check_end() const;

private:
    Failure check_actl(const ApngReader::ChunkHead &chunk, const uint8_t *data);
    Failure check_sequence(const ApngReader::ChunkHead &chunk, const uint8_t *data);
    Failure check_fctl(const ApngReader::ChunkHead &chunk, const uint8_t *data);
    Failure check_fdat(const ApngReader::ChunkHead &chunk, const uint8_t *data);
    Failure check_idat(const ApngReader::ChunkHead &chunk);
    Failure check_other(const ApngReader::ChunkHead &chunk);

    bool seen_actl_ = false, idat_ended_ = false;
    uint32_t declared_frames_ = 0, next_sequence_ = 0;
    bool frame_open_ = false, frame_has_data_ = false, frame_after_idat_ = false;
    ApngReader::FrameControl previous_{};
};

Failure StructureWalk::check_ihdr(const ApngReader::ChunkHead &chunk, const uint8_t *data)
{
    if (!chunk.is("IHDR") || chunk.length != 13)
        return refused("corrupt PNG file (missing IHDR)");
    width = be32(data);
    height = be32(data + 4);
    place.colour_image = (data[9] & 2) != 0;
    return Failure{};
}

Failure StructureWalk::check_chunk(const ApngReader::ChunkHead &chunk, const uint8_t *data)
{
    if (chunk.is("IDAT"))
        return check_idat(chunk);
    idat_ended_ = seen_idat;
    Failure problem = chunk.is("acTL")   ? check_actl(chunk, data)
                      : chunk.is("fcTL") ? check_fctl(chunk, data)
                      : chunk.is("fdAT") ? check_fdat(chunk, data)
                                         : check_other(chunk);
    if (!problem.ok())
        return problem;
    const ApngReader::Span whole{chunk.offset, size_t{12} + chunk.length};
    // Metadata is taken by the reader wherever it is (image_metadata.h), never handed to libpng;
    // what libpng would pass over need not be kept: a run of such chunks costs no memory.
    if (ImageMetadata::is_metadata(reinterpret_cast<const uint8_t *>(chunk.type)))
        return Failure{};
    if (!seen_idat && !chunk.is("acTL") && !chunk.is("fcTL") && PngDecoder::reads_chunk(chunk.type)) {
        header_chunks.push_back(whole);
        if (chunk.is("PLTE") || chunk.is("tRNS"))
            decoding_chunks.push_back(whole);
    }
    return Failure{};
}

Failure StructureWalk::check_actl(const ApngReader::ChunkHead &chunk, const uint8_t *data)
{
    if (seen_actl_)
        return refused("animated PNG with two acTL chunks");
    if (chunk.length != 8)
        return refused("corrupt PNG file (acTL chunk of " + std::to_string(chunk.length) + " bytes, not 8)");
    seen_actl_ = true;
    declared_frames_ = be32(data);
    plays = be32(data + 4);
    if (declared_frames_ == 0 || declared_frames_ > largest_png_number)
        return refused("animated PNG that declares " + count_text(declared_frames_, "frame") + " (acTL)");
    if (plays > largest_png_number)
        return refused("animated PNG that declares " + count_text(plays, "play") + " (acTL)");
    return Failure{};
}

// fcTL and fdAT share one count.
Failure StructureWalk::check_sequence(const ApngReader::ChunkHead &chunk, const uint8_t *data)
{
    if (chunk.is("fcTL") ? chunk.length != 26 : chunk.length < 4)
        return refused("corrupt PNG file (" + std::string(chunk.type) + " chunk of " + std::to_string(chunk.length) +
                       " bytes)");
    const uint32_t sequence = be32(data);
    if (sequence != next_sequence_)
        return refused("animated PNG with sequence number " + std::to_string(sequence) + " where " +
                       std::to_string(next_sequence_) + " was expected (" + chunk.type + " chunk)");
    ++next_sequence_;
    return Failure{};
}

Failure StructureWalk::check_fctl(const ApngReader::ChunkHead &chunk, const uint8_t *data)
{
    Failure problem = check_sequence(chunk, data);
    if (!problem.ok())
        return problem;
    if (frame_open_ && !frame_has_data_)
        return refused("animated PNG whose frame " + std::to_string(frames) + " has no image data");
    if (!seen_idat && frames > 0)
        return refused("animated PNG with two fcTL chunks before the image data");
    const ApngReader::FrameControl fc = parse_frame_control(data);
    const std::string number = "frame " + std::to_string(frames + 1);
    const Rect &r = fc.rect;
    const std::string placed = size_text(r.width, r.height) + " at " + std::to_string(r.x) + "," + std::to_string(r.y);
    if (r.empty())
        return refused("animated PNG whose " + number + " has no pixels (" + size_text(r.width, r.height) + ")");
    if (uint64_t{r.x} + r.width > width || uint64_t{r.y} + r.height > height)
        return refused("animated PNG whose " + number + " (" + placed + ") lies outside the " +
                       size_text(width, height) + " canvas");
    if (fc.dispose > dispose_previous)
        return refused("animated PNG whose " + number + " has the unknown dispose op " + std::to_string(fc.dispose));
    if (fc.blend > blend_over)
        return refused("animated PNG whose " + number + " has the unknown blend op " + std::to_string(fc.blend));
    if (!seen_idat) {
        default_is_frame = true;
        if (!(r == Rect{0, 0, width, height}))
            return refused("animated PNG whose first frame, the IDAT image, is " + placed + ", not the whole " +
                           size_text(width, height) + " canvas");
    }
    if (frames == 0) {
        first_fctl = chunk.offset;
        first = fc;
    } else if (previous_.dispose == dispose_background || (frames == 1 && previous_.dispose == dispose_previous)) {
        exposes_canvas = true; // not known to be the last frame, whose disposal is never seen
    }
    previous_ = fc;
    ++frames;
    frame_open_ = true;
    frame_has_data_ = false;
    frame_after_idat_ = seen_idat;
    return Failure{};
}

Failure StructureWalk::check_fdat(const ApngReader::ChunkHead &chunk, const uint8_t *data)
{
    Failure problem = check_sequence(chunk, data);
    if (!problem.ok())
        return problem;
    if (!frame_open_ || !frame_after_idat_)
        return refused("animated PNG with an fdAT chunk outside any frame");
    frame_has_data_ = true;
    return Failure{};
}

Failure StructureWalk::check_idat(const ApngReader::ChunkHead &chunk)
{
    if (!seen_actl_)
        return refused("not an animated PNG (no acTL chunk before the image data)");
    if (idat_ended_)
        return refused("corrupt PNG file (IDAT chunks that are not consecutive)");
    if (!seen_idat) {
        first_idat = chunk.offset;
        first_idat_length = chunk.length;
    }
    seen_idat = true;
    place.after_image_data = true;
    if (frame_open_)
        frame_has_data_ = true;
    return Failure{};
}

Failure StructureWalk::check_other(const ApngReader::ChunkHead &chunk)
{
    // Critical chunks change how the image must be read: only PLTE is known here.
    if ((chunk.type[0] & 0x20) != 0)
        return Failure{};
    if (!chunk.is("PLTE"))
        return refused("corrupt PNG file (" + std::string(chunk.type) + ": unknown critical chunk)");
    if (seen_idat)
        return refused("corrupt PNG file (PLTE after the image data)");
    place.after_palette = true;
    return Failure{};
}

Failure StructureWalk::check_end() const
{
    if (!seen_idat)
        return refused("corrupt PNG file (no image data)");
    if (frame_open_ && !frame_has_data_)
        return refused("animated PNG whose frame " + std::to_string(frames) + " has no image data");
    if (frames != declared_frames_)
        return refused("animated PNG that declares " + count_text(declared_frames_, "frame") + " (acTL) but has " +
                       std::to_string(frames));
    return Failure{};
}

} // namespace

bool ApngReader::ChunkHead::is(const char *name) const { return std::memcmp(type, name, 4) == 0; }

ApngReader::ApngReader(RandomAccessInput &input) : input_(input) {}

ApngReader::ApngReader(const uint8_t *bytes, size_t size)
    : owned_(std::make_unique<MemoryInput>(bytes, size)), input_(*owned_)
{
}

Failure ApngReader::fail_reading() const
{
    return fail(input_.at_end() ? truncated : "cannot read: " + input_.error());
}

Failure ApngReader::read_chunk_head(uint64_t offset, ChunkHead &chunk)
{
    uint8_t head[8];
    if (!input_.read_at(offset, head, sizeof head))
        return fail_reading();
    chunk.offset = offset;
    chunk.length = be32(head);
    std::memcpy(chunk.type, head + 4, 4);
    if (chunk.length > largest_png_number)
        return fail("corrupt PNG file (chunk length too large)");
    for (int i = 0; i < 4; ++i)
        if (!((head[4 + i] >= 'A' && head[4 + i] <= 'Z') || (head[4 + i] >= 'a' && head[4 + i] <= 'z')))
            return fail("corrupt PNG file (invalid chunk type)");
    return Failure{};
}

Failure ApngReader::read_checked(const ChunkHead &chunk, uint8_t *start, size_t start_size)
{
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(chunk.type), 4);
    std::vector<uint8_t> block(std::min<size_t>(chunk.length, RandomAccessInput::window_size));
    for (uint32_t done = 0; done < chunk.length;) {
        const size_t take = std::min<size_t>(block.size(), chunk.length - done);
        if (!input_.read_at(chunk.offset + 8 + done, block.data(), take))
            return fail_reading();
        if (done < start_size)
            std::memcpy(start + done, block.data(), std::min(take, start_size - done));
        crc = crc32(crc, block.data(), static_cast<uInt>(take));
        done += static_cast<uint32_t>(take);
    }
    uint8_t stored[4];
    if (!input_.read_at(chunk.offset + 8 + chunk.length, stored, sizeof stored))
        return fail_reading();
    if (static_cast<uint32_t>(crc) != be32(stored))
        return fail("corrupt PNG file (" + std::string(chunk.type) + ": CRC error)");
    return Failure{};
}

Failure ApngReader::read_structure()
{
    uint8_t signature[8];
    if (!input_.read_at(0, signature, sizeof signature) || std::memcmp(signature, png_signature, 8) != 0)
        return input_.at_end() || std::memcmp(signature, png_signature, 8) != 0 ? fail("not a PNG file")
                                                                                : fail_reading();
    StructureWalk walk;
    ChunkHead chunk;
    for (uint64_t at = 8;; at = chunk.next()) {
        uint8_t data[26] = {};
        Failure failed = read_chunk_head(at, chunk);
        if (failed.ok())
            failed = read_checked(chunk, data, sizeof data);
        if (!failed.ok())
            return failed;
        if (at == 8) {
            failed = walk.check_ihdr(chunk, data);
            if (!failed.ok())
                return failed;
            continue;
        }
        if (chunk.is("IEND"))
            break;
        failed = walk.check_chunk(chunk, data);
        if (!failed.ok())
            return failed;
        if (ImageMetadata::is_metadata(reinterpret_cast<const uint8_t *>(chunk.type))) {
            failed = take_metadata(chunk, walk.place);
            if (!failed.ok())
                return failed;
        }
    }
    Failure failed = walk.check_end();
    if (!failed.ok())
        return failed;
    header_chunks_ = std::move(walk.header_chunks);
    decoding_chunks_ = std::move(walk.decoding_chunks);
    first_idat_ = walk.first_idat;
    first_idat_length_ = walk.first_idat_length;
    default_is_frame_ = walk.default_is_frame;
    first_fctl_ = walk.first_fctl;
    const uint32_t width = walk.width, height = walk.height;

    // The file's own header through libpng, which checks it as for a still and reads the
    // colour chunks, before anything is written.
    AssembledPng header(input_);
    header.add_made(png_signature, 8);
    header.add(8, 25);
    for (const Span &whole : header_chunks_)
        header.add(whole.offset, whole.size);
    header.add(first_idat_, size_t{12} + first_idat_length_);
    header.add_made(iend_chunk, sizeof iend_chunk);
    PngDecoder decoder(header);
    failed = decoder.read_header();
    if (!failed.ok())
        return failed;

    info_.width = width;
    info_.height = height;
    info_.frames = walk.frames;
    info_.animation_format = true;
    info_.animated = true; // an APNG of one frame stays one
    info_.plays = walk.plays;
    info_.has_default_image = !default_is_frame_;
    const bool covers = walk.first.rect == Rect{0, 0, width, height};
    info_.with_alpha = decoder.header().has_transparency || !covers || walk.exposes_canvas;
    info_.decoded_pixels =
        saturating_product(uint64_t{width} * height, uint64_t{walk.frames} + (default_is_frame_ ? 0 : 1));
    info_.largest_frame_pixels = uint64_t{width} * height;
    return Failure{};
}

Failure ApngReader::take_metadata(const ChunkHead &chunk, const ChunkPlace &place)
{
    // A chunk larger than the whole bound would be dropped: it is not read into memory.
    if (chunk.length > kept_metadata_limit)
        return Failure{};
    metadata_chunk_.resize(chunk.length);
    if (chunk.length != 0 && !input_.read_at(chunk.offset + 8, metadata_chunk_.data(), chunk.length))
        return fail_reading();
    info_.metadata.take(reinterpret_cast<const uint8_t *>(chunk.type), metadata_chunk_.data(), chunk.length, place);
    return Failure{};
}

Failure ApngReader::decode(uint32_t width, uint32_t height, bool original_idat, uint64_t first_chunk, uint8_t *rgba,
                           size_t stride, const std::string &what)
{
    AssembledPng source(input_);
    source.add_made(png_signature, 8);
    if (original_idat) {
        source.add(8, 25);
    } else {
        uint8_t ihdr[25];
        put_be32(ihdr, 13);
        if (!input_.read_at(12, ihdr + 4, 21)) // the type, the size (replaced below), the rest
            return fail_reading();
        put_be32(ihdr + 8, width);
        put_be32(ihdr + 12, height);
        put_be32(ihdr + 21, static_cast<uint32_t>(crc32(0, ihdr + 4, 17)));
        source.add_made(ihdr, sizeof ihdr);
    }
    for (const Span &whole : original_idat ? header_chunks_ : decoding_chunks_)
        source.add(whole.offset, whole.size);
    source.add_image_data(first_chunk, !original_idat);

    PngDecoder decoder(source);
    Failure failed = decoder.read_header();
    if (failed.ok())
        failed = decoder.read_pixels(rgba, stride);
    if (!failed.ok())
        failed.message = what + ": " + failed.message;
    return failed;
}

Failure ApngReader::read_default_image(uint8_t *rgba, size_t stride)
{
    return decode(info_.width, info_.height, true, first_idat_, rgba, stride, "the default image");
}

Failure ApngReader::next_image(FrameTiming &timing)
{
    if (frames_read_ == info_.frames)
        return fail("no more frames");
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
    ChunkHead chunk;
    for (uint64_t at = next_chunk_;; at = chunk.next()) {
        Failure failed = read_chunk_head(at, chunk);
        if (!failed.ok())
            return failed;
        if (chunk.is("fcTL"))
            break;
    }
    uint8_t control_data[26];
    if (!input_.read_at(chunk.offset + 8, control_data, sizeof control_data))
        return fail_reading();
    FrameControl control = parse_frame_control(control_data);
    const bool from_idat = frames_read_ == 0 && default_is_frame_;
    next_chunk_ = chunk.next();

    const Rect &rect = control.rect;
    if (frames_read_ == 0 && control.dispose == dispose_previous)
        control.dispose = dispose_background; // nothing before the first frame to go back to
    if (control.dispose == dispose_previous)
        canvas_.save(rect, saved_);
    const size_t frame_stride = size_t{4} * rect.width;
    frame_pixels_.resize(frame_stride * rect.height);
    const std::string what = "frame " + std::to_string(frames_read_ + 1);
    Failure failed = decode(rect.width, rect.height, from_idat, from_idat ? first_idat_ : next_chunk_,
                            frame_pixels_.data(), frame_stride, what);
    if (!failed.ok())
        return failed;
    if (control.blend == blend_over)
        canvas_.blend_over(rect, frame_pixels_.data(), frame_stride);
    else
        canvas_.copy(rect, frame_pixels_.data(), frame_stride);
    shown_ = control;
    ++frames_read_;
    timing = control.timing;
    return Failure{};
}

} // namespace lumnex_io
