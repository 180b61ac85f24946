#include "webp_reader.h"

#include "failure.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace lumnex_io {

namespace {

struct DemuxCloser {
    void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};

// Reads a little-endian number of 1 to 4 bytes by folding from the last byte to the first: 0x10
// 0x02 gives 0x02, then 0x0210, which is 528. The caller makes sure that the bytes exist.
uint32_t le(const uint8_t *p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Why libwebpdemux refused the file, found by walking its chunks as the container lays them out
// (a chunk's FourCC and little-endian size, padded to even; an ANMF's frame chunks 16 bytes into
// its data), for the faults a user can act on; "" when the walk finds none of them.
std::string container_fault(const uint8_t *bytes, size_t size)
{
    uint32_t canvas_width = 0, canvas_height = 0;
    bool animated = false;
    uint32_t frame = 0;
    // Looks at one chunk's header and first bytes; end is the offset just past whatever encloses
    // it. The chunk's 8-byte header must lie before end, but its data need not: inside an ANMF
    // this runs before the inner length is checked, hence the comparisons with bytes + end. frame
    // is captured by reference, so the message names the frame the walk has reached. Chunks of
    // other types give "".
    const auto bitstream_fault = [&](const uint8_t *chunk, size_t end) -> std::string {
        const uint32_t length = le(chunk + 4, 4);
        const uint8_t *data = chunk + 8;
        const std::string name = frame > 0 ? "frame " + std::to_string(frame) : "the image";
        if (std::memcmp(chunk, "VP8L", 4) == 0 && (length < 5 || data + 1 > bytes + end || data[0] != 0x2f))
            return name + " is not a valid VP8L bitstream: its signature byte is not 0x2f";
        if (std::memcmp(chunk, "VP8 ", 4) == 0 &&
            (length < 10 || data + 6 > bytes + end || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a))
            return name + " is not a valid VP8 bitstream: its start code is wrong";
        return "";
    };
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t length = le(bytes + at + 4, 4);
        // Compared by subtraction, which cannot wrap because the loop condition leaves at least 8
        // bytes after at. A chunk running past the end gets no message of its own here, so the
        // caller falls back to its general one.
        if (length > size - at - 8)
            return "";
        const uint8_t *data = bytes + at + 8;
        if (std::memcmp(bytes + at, "VP8X", 4) == 0 && length >= 10) {
            animated = (data[0] & ANIMATION_FLAG) != 0;
            canvas_width = le(data + 4, 3) + 1;
            canvas_height = le(data + 7, 3) + 1;
        } else if (std::memcmp(bytes + at, "ANMF", 4) == 0 && length >= 16 + 8) {
            ++frame;
            // Offsets are stored halved and sizes less one. On a canvas 100 wide, a stored x of 30
            // and width of 49 mean a frame 50 wide at 60, whose right edge, 110, lies outside. The
            // test below is skipped until a VP8X has given the canvas size.
            const uint64_t x = 2 * uint64_t{le(data, 3)}, y = 2 * uint64_t{le(data + 3, 3)};
            const uint64_t width = le(data + 6, 3) + uint64_t{1}, height = le(data + 9, 3) + uint64_t{1};
            if (canvas_width != 0 && (x + width > canvas_width || y + height > canvas_height))
                return "frame " + std::to_string(frame) + ", " + size_text(width, height) + " at " + std::to_string(x) +
                       "," + std::to_string(y) + ", lies outside the " + size_text(canvas_width, canvas_height) +
                       " canvas";
            const size_t end = at + 8 + length;
            for (size_t inner = at + 8 + 16; inner + 8 <= end;) {
                const std::string fault = bitstream_fault(bytes + inner, end);
                if (!fault.empty())
                    return fault;
                const uint32_t inner_length = le(bytes + inner + 4, 4);
                // Ends only the walk inside this frame; the outer loop goes on after the ANMF by
                // the ANMF's own length, which was checked above.
                if (inner_length > end - inner - 8)
                    break;
                inner += 8 + size_t{inner_length} + (inner_length & 1);
            }
        } else {
            const std::string fault = bitstream_fault(bytes + at, size);
            if (!fault.empty())
                return fault;
        }
        // The pad byte is not counted in length: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size_t{length} + (length & 1);
    }
    return animated && frame == 0 ? "an animation without frames" : "";
}

} // namespace

// Uses the finest unit whose count fits 16 bits, rounding to nearest in the coarser ones: 40 ms is
// 40/1000, 70004 ms is 7000/100 and 700000 ms is 700/1.
FrameTiming timing_of_milliseconds(uint32_t ms)
{
    // WebP durations have 24 bits; a FrameTiming's numerator 16.
    if (ms <= UINT16_MAX)
        return FrameTiming{static_cast<uint16_t>(ms), 1000};
    if (ms / 10 <= UINT16_MAX)
        return FrameTiming{static_cast<uint16_t>((ms + 5) / 10), 100};
    return FrameTiming{static_cast<uint16_t>(std::min<uint32_t>((ms + 500) / 1000, UINT16_MAX)), 1};
}

WebpReader::WebpReader(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}

WebpReader::~WebpReader() = default;

// The frames in one walk of the chunks, as libwebpdemux (which has checked the container) stores
// them: a simple file's one chunk; a still VP8X file's ALPH and image chunks; an animation's
// ANMF chunks, each an ALPH then a VP8, or a VP8L, right after its 16-byte header.
bool WebpReader::list_frames()
{
    frames_.clear();
    frames_.reserve(info_.frames); // libwebpdemux's count
    const auto image_chunk = [](const uint8_t *chunk) {
        return std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "VP8L", 4) == 0;
    };
    // The frame's bitstream in [at, end): an optional ALPH, then its image chunk.
    const auto add_frame = [&](size_t at, size_t end, FrameEntry frame) {
        frame.offset = at;
        if (at + 8 <= end && std::memcmp(bytes_ + at, "ALPH", 4) == 0) {
            const uint32_t length = le(bytes_ + at + 4, 4);
            frame.has_alpha = true;
            at += 8 + size_t{length} + (length & 1);
        }
        if (at + 8 > end || !image_chunk(bytes_ + at))
            return false;
        // libwebpdemux counts a chunk's padding byte in the frame's bytes.
        const uint32_t length = le(bytes_ + at + 4, 4);
        const size_t image_end = std::min(end, at + 8 + size_t{length} + (length & 1));
        frame.size = image_end - frame.offset;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(bytes_ + at, image_end - at, &features) != VP8_STATUS_OK)
            return false;
        frame.width = static_cast<uint32_t>(features.width);
        frame.height = static_cast<uint32_t>(features.height);
        frame.has_alpha = frame.has_alpha || features.has_alpha;
        frames_.push_back(frame);
        return true;
    };
    const size_t end = std::min<size_t>(size_, 8 + size_t{le(bytes_ + 4, 4)});
    if (end < 20)
        return false;
    if (image_chunk(bytes_ + 12))
        return add_frame(12, end, FrameEntry{});
    if (end < 30)
        return false;
    const bool animated = (le(bytes_ + 20, 4) & ANIMATION_FLAG) != 0;
    for (size_t at = 12; at + 8 <= end;) {
        const uint32_t length = le(bytes_ + at + 4, 4);
        const size_t chunk_end = std::min(end, at + 8 + size_t{length});
        if (!animated && (std::memcmp(bytes_ + at, "ALPH", 4) == 0 || image_chunk(bytes_ + at)))
            return add_frame(at, end, FrameEntry{});
        if (animated && std::memcmp(bytes_ + at, "ANMF", 4) == 0 && length >= 16 && at + 8 + 16 <= end) {
            const uint8_t *data = bytes_ + at + 8;
            FrameEntry frame;
            frame.x = 2 * le(data, 3);
            frame.y = 2 * le(data + 3, 3);
            frame.duration = le(data + 12, 3);
            frame.dispose_to_background = (data[15] & 1) != 0;
            frame.blend = (data[15] & 2) == 0;
            if (!add_frame(at + 8 + 16, chunk_end, frame))
                return false;
        }
        at += 8 + size_t{length} + (length & 1);
    }
    return true;
}

WebpReader::WebpReader(RandomAccessInput &input) : input_(&input), bytes_(nullptr), size_(0) {}

Failure WebpReader::read_head()
{
    if (input_ == nullptr)
        return Failure{};
    Failure failed = read_webp_head(*input_, head_);
    if (failed.ok()) {
        info_.width = head_.width;
        info_.height = head_.height;
    }
    return failed;
}

uint64_t WebpReader::memory() const
{
    const uint64_t bytes = input_ != nullptr && owned_.empty() ? head_.file_size : size_;
    return ImageReader::memory() + 2 * bytes;
}

Failure WebpReader::read_structure()
{
    if (input_ != nullptr) {
        Failure failed = head_.file_size == 0 ? read_head() : Failure{};
        if (failed.ok())
            failed = read_webp_bytes(*input_, head_, owned_);
        if (!failed.ok())
            return failed;
        bytes_ = owned_.data();
        size_ = owned_.size();
    }
    const WebPData data{bytes_, size_};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    std::unique_ptr<WebPDemuxer, DemuxCloser> demux(WebPDemuxPartial(&data, &state));
    // libwebpdemux also takes a bare VP8 or VP8L bitstream, which no WebP file is.
    const bool riff = size_ >= 12 && std::memcmp(bytes_, "RIFF", 4) == 0 && std::memcmp(bytes_ + 8, "WEBP", 4) == 0;
    if (demux == nullptr || state == WEBP_DEMUX_PARSE_ERROR || !riff) {
        const std::string fault = size_ >= 12 ? container_fault(bytes_, size_) : "";
        return fail("corrupt WebP file (" + (fault.empty() ? "its RIFF container or chunks are malformed" : fault) +
                    ")");
    }
    if (state != WEBP_DEMUX_DONE)
        return fail("truncated WebP file (the data ends early)");
    // The RIFF header's size, plus its own 8 bytes, is the file; libwebp reads past a shorter
    // one no further, and a longer one is a file cut short.
    const uint32_t riff_size = le(bytes_ + 4, 4);
    if (uint64_t{riff_size} + 8 > size_)
        return fail("truncated WebP file (the RIFF size is larger than the file)");

    info_.width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    info_.height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    info_.frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    info_.plays = (flags & ANIMATION_FLAG) != 0 ? WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT) : 1;
    if (info_.frames == 0)
        return fail("corrupt WebP file (it has no frames)");
    info_.animation_format = true;
    info_.animated = info_.frames > 1;

    // The walk must find libwebpdemux's frames: the same count, and the same first and last
    // (looked up once each, so in linear time).
    WebPIterator first, last;
    const bool found = list_frames() && frames_.size() == info_.frames && WebPDemuxGetFrame(demux.get(), 1, &first) &&
                       WebPDemuxGetFrame(demux.get(), 0, &last);
    const auto same = [&](const WebPIterator &frame, const FrameEntry &entry) {
        return frame.fragment.bytes == bytes_ + entry.offset && frame.fragment.size == entry.size &&
               static_cast<uint32_t>(frame.x_offset) == entry.x && static_cast<uint32_t>(frame.y_offset) == entry.y &&
               static_cast<uint32_t>(frame.width) == entry.width && static_cast<uint32_t>(frame.height) == entry.height;
    };
    if (!found || !same(first, frames_.front()) || !same(last, frames_.back()) || !first.complete || !last.complete)
        return fail("corrupt WebP file (its RIFF container or chunks are malformed)");

    uint32_t number = 1;
    std::vector<uint8_t> scratch;
    for (const FrameEntry &frame : frames_) {
        const uint64_t right = uint64_t{frame.x} + frame.width, bottom = uint64_t{frame.y} + frame.height;
        if (right > info_.width || bottom > info_.height)
            return fail("corrupt WebP file (frame " + std::to_string(number) + " lies outside the canvas)");
        info_.with_alpha = info_.with_alpha || frame.has_alpha || !full_canvas(frame);
        // A VP8L bitstream's alpha bit is a hint that libwebp's decoder does not follow: the
        // pixels may be transparent all the same, so a frame that says it is opaque is decoded
        // once here to see.
        if (!info_.with_alpha && std::memcmp(bytes_ + frame.offset, "VP8L", 4) == 0) {
            const size_t stride = size_t{4} * frame.width;
            scratch.resize(stride * frame.height);
            if (WebPDecodeRGBAInto(bytes_ + frame.offset, frame.size, scratch.data(), scratch.size(),
                                   static_cast<int>(stride)) == nullptr)
                return fail("corrupt WebP file (frame " + std::to_string(number) + " cannot be decoded)");
            for (size_t i = 3; i < scratch.size() && !info_.with_alpha; i += 4)
                info_.with_alpha = scratch[i] != 255;
        }
        ++number;
    }
    const uint64_t canvas = uint64_t{info_.width} * info_.height;
    info_.decoded_pixels = canvas > UINT64_MAX / info_.frames ? UINT64_MAX : canvas * info_.frames;
    return Failure{};
}

Failure WebpReader::read_default_image(uint8_t *, size_t)
{
    return fail("a WebP file has no image outside its frames");
}

namespace {

// src drawn over dst as libwebp's WebPAnimDecoder blends straight alpha (BlendPixelNonPremult in
// anim_decode.c), rounding as it does, so that the canvases are the ones libwebp shows; src
// receives the result. An opaque src is left as it is.
void blend_as_libwebp(uint8_t *src, const uint8_t *dst, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i, src += 4, dst += 4) {
        const uint32_t src_a = src[3];
        if (src_a == 255)
            continue;
        if (src_a == 0) {
            std::memcpy(src, dst, 4);
            continue;
        }
        const uint32_t dst_factor_a = (dst[3] * (256 - src_a)) >> 8;
        const uint32_t blend_a = (src_a + dst_factor_a) & 0xff;
        const uint32_t scale = (uint32_t{1} << 24) / blend_a;
        for (int c = 0; c < 3; ++c)
            src[c] = static_cast<uint8_t>(((src[c] * src_a + dst[c] * dst_factor_a) * scale) >> 24);
        src[3] = static_cast<uint8_t>(blend_a);
    }
}

} // namespace

Failure WebpReader::next_image(FrameTiming &timing)
{
    const size_t stride = size_t{4} * info_.width;
    if (frames_read_ == 0) {
        canvas_ = Canvas(info_.width, info_.height);
        disposed_.assign(stride * info_.height, 0);
    }
    if (frames_read_ >= info_.frames)
        return fail("corrupt WebP file (frame " + std::to_string(frames_read_ + 1) + " cannot be decoded)");
    const FrameEntry &frame = frames_[frames_read_];
    const FrameEntry *before = frames_read_ > 0 ? &frames_[frames_read_ - 1] : nullptr;
    // As WebPAnimDecoder: a key frame is drawn on a clear canvas, any other on the canvas the
    // frame before left after its disposal.
    const bool key = before == nullptr || ((!frame.has_alpha || !frame.blend) && full_canvas(frame)) ||
                     (before->dispose_to_background && (full_canvas(*before) || last_was_key_));
    if (key)
        canvas_.clear_all();
    else
        std::memcpy(canvas_.row(0), disposed_.data(), disposed_.size());

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return fail("cannot be decoded by this libwebp (version mismatch)");
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.options.use_threads = 0;
    config.output.u.RGBA.rgba = canvas_.row(frame.y) + size_t{4} * frame.x;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * frame.height;
    const VP8StatusCode status = WebPDecode(bytes_ + frame.offset, frame.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return fail("corrupt WebP file (frame " + std::to_string(frames_read_ + 1) + " cannot be decoded)");

    if (before != nullptr && frame.blend && !key) {
        for (uint32_t y = frame.y; y < frame.y + frame.height; ++y) {
            uint8_t *row = canvas_.row(y);
            const uint8_t *under = disposed_.data() + y * stride;
            // What the frame before cleared is transparent black, which libwebp does not blend
            // with: only the parts of the row outside that rectangle are blended.
            uint32_t left = frame.x, right = frame.x + frame.width;
            const bool cleared_row = before->dispose_to_background && y >= before->y && y < before->y + before->height;
            const uint32_t cleared_left = std::max(left, before->x), cleared_right = std::min(right, before->x + before->width);
            if (cleared_row && cleared_left < cleared_right) {
                blend_as_libwebp(row + size_t{4} * left, under + size_t{4} * left, cleared_left - left);
                blend_as_libwebp(row + size_t{4} * cleared_right, under + size_t{4} * cleared_right, right - cleared_right);
            } else {
                blend_as_libwebp(row + size_t{4} * left, under + size_t{4} * left, right - left);
            }
        }
    }
    std::memcpy(disposed_.data(), canvas_.row(0), disposed_.size());
    if (frame.dispose_to_background)
        for (uint32_t y = frame.y; y < frame.y + frame.height; ++y)
            std::memset(disposed_.data() + y * stride + size_t{4} * frame.x, 0, size_t{4} * frame.width);
    last_was_key_ = key;
    ++frames_read_;
    timing = timing_of_milliseconds(frame.duration);
    return Failure{};
}

// ---- Reading the bytes

namespace {

bool printable_name(const uint8_t *name)
{
    return std::all_of(name, name + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7e; });
}

bool image_or_extended(const uint8_t *name)
{
    return std::memcmp(name, "VP8 ", 4) == 0 || std::memcmp(name, "VP8L", 4) == 0 || std::memcmp(name, "VP8X", 4) == 0;
}

const char malformed[] = "corrupt WebP file (its RIFF container or chunks are malformed)";

} // namespace

Failure read_webp_head(RandomAccessInput &input, WebpHead &head)
{
    uint8_t bytes[64];
    const size_t got = input.read_some_at(0, bytes, sizeof bytes);
    if (got < sizeof bytes && !input.at_end())
        return failure_of(FailureCode::input, "cannot read: " + input.error());
    head = WebpHead{};
    if (got < 12)
        return failure_of(FailureCode::input, "truncated WebP file (the data ends early)");
    head.file_size = uint64_t{8} + le(bytes + 4, 4);
    if (got >= 16 && !image_or_extended(bytes + 12))
        return failure_of(FailureCode::input, malformed);
    if (got >= 30 && std::memcmp(bytes + 12, "VP8X", 4) == 0) {
        head.width = le(bytes + 24, 3) + 1;
        head.height = le(bytes + 27, 3) + 1;
    } else {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(bytes, got, &features) == VP8_STATUS_OK) {
            head.width = static_cast<uint32_t>(features.width);
            head.height = static_cast<uint32_t>(features.height);
        }
    }
    return Failure{};
}

Failure read_webp_bytes(RandomAccessInput &input, const WebpHead &head, std::vector<uint8_t> &bytes)
{
    Failure failed;
    const auto read_error = [&] {
        failed = failure_of(FailureCode::input, "cannot read: " + input.error());
        return -1;
    };
    bytes.clear();
    const uint64_t end = head.file_size;
    // 1: the bytes up to to (or the end) are held; 0: the input ended first; -1: a read error.
    // Whether the input reaches to is asked of its last byte first, so that what is held grows
    // with what the input has, not with what its sizes claim; the room grows by doubling.
    const auto fill = [&](uint64_t to) {
        to = std::min(to, end);
        if (to <= bytes.size())
            return 1;
        uint8_t last = 0;
        const bool reaches = input.read_some_at(to - 1, &last, 1) == 1;
        if (!reaches && !input.at_end())
            return read_error();
        while (bytes.size() < to) {
            const size_t from = bytes.size();
            const size_t piece = static_cast<size_t>(
                reaches ? to - from : std::min<uint64_t>(to - from, std::max(from, RandomAccessInput::window_size)));
            if (from + piece > bytes.capacity())
                bytes.reserve(std::max(from + piece, static_cast<size_t>(std::min(end, uint64_t{2} * bytes.capacity()))));
            bytes.resize(from + piece);
            const size_t got = input.read_some_at(from, bytes.data() + from, piece);
            bytes.resize(from + got);
            if (got < piece) {
                return input.at_end() ? 0 : read_error();
            }
        }
        return 1;
    };
    int held = fill(12);
    for (uint64_t chunk = 12; held > 0 && chunk + 8 <= end;) {
        held = fill(chunk + 8);
        if (held <= 0)
            break;
        const uint8_t *name = bytes.data() + chunk;
        if (!printable_name(name) || (chunk == 12 && !image_or_extended(name)))
            return failure_of(FailureCode::input, chunk == 12 ? std::string(malformed)
                                                              : "corrupt WebP file (byte " + std::to_string(chunk) +
                                                                    " does not start a chunk)");
        const uint32_t length = le(name + 4, 4);
        chunk += 8 + uint64_t{length} + (length & 1);
        held = fill(chunk);
    }
    if (held > 0)
        fill(end);
    return failed;
}

} // namespace lumnex_io
