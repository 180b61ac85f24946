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

WebPAnimDecoder *as_decoder(void *decoder) { return static_cast<WebPAnimDecoder *>(decoder); }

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
        if (length > size - at - 8)
            return "";
        const uint8_t *data = bytes + at + 8;
        if (std::memcmp(bytes + at, "VP8X", 4) == 0 && length >= 10) {
            animated = (data[0] & ANIMATION_FLAG) != 0;
            canvas_width = le(data + 4, 3) + 1;
            canvas_height = le(data + 7, 3) + 1;
        } else if (std::memcmp(bytes + at, "ANMF", 4) == 0 && length >= 16 + 8) {
            ++frame;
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
                if (inner_length > end - inner - 8)
                    break;
                inner += 8 + size_t{inner_length} + (inner_length & 1);
            }
        } else {
            const std::string fault = bitstream_fault(bytes + at, size);
            if (!fault.empty())
                return fault;
        }
        at += 8 + size_t{length} + (length & 1);
    }
    return animated && frame == 0 ? "an animation without frames" : "";
}

} // namespace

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

WebpReader::WebpReader(RandomAccessInput &input) : input_(&input), bytes_(nullptr), size_(0) {}

WebpReader::~WebpReader() { WebPAnimDecoderDelete(as_decoder(decoder_)); }

bool WebpReader::read_structure()
{
    if (input_ != nullptr) {
        for (;;) {
            const size_t at = owned_.size();
            owned_.resize(at + RandomAccessInput::window_size);
            const size_t got = input_->read_some_at(at, owned_.data() + at, RandomAccessInput::window_size);
            owned_.resize(at + got);
            if (got < RandomAccessInput::window_size)
                break;
        }
        if (!input_->at_end())
            return fail("cannot read: " + input_->error());
        bytes_ = owned_.data();
        size_ = owned_.size();
    }
    const WebPData data{bytes_, size_};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    std::unique_ptr<WebPDemuxer, DemuxCloser> demux(WebPDemuxPartial(&data, &state));
    if (demux == nullptr || state == WEBP_DEMUX_PARSE_ERROR) {
        const std::string fault = size_ >= 12 ? container_fault(bytes_, size_) : "";
        return fail("corrupt WebP file (" + (fault.empty() ? "its RIFF container or chunks are malformed" : fault) +
                    ")");
    }
    if (state != WEBP_DEMUX_DONE)
        return fail("truncated WebP file (the data ends early)");
    // The RIFF header's size, plus its own 8 bytes, is the file; libwebp reads past a shorter
    // one no further, and a longer one is a file cut short.
    const uint32_t riff_size = static_cast<uint32_t>(bytes_[4]) | static_cast<uint32_t>(bytes_[5]) << 8 |
                               static_cast<uint32_t>(bytes_[6]) << 16 | static_cast<uint32_t>(bytes_[7]) << 24;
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

    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        return fail("corrupt WebP file (its first frame cannot be found)");
    uint32_t number = 1;
    bool ok = true;
    do {
        const uint64_t right = uint64_t(frame.x_offset) + frame.width, bottom = uint64_t(frame.y_offset) + frame.height;
        WebPBitstreamFeatures features;
        if (!frame.complete) {
            ok = fail("truncated WebP file (frame " + std::to_string(number) + " ends early)");
        } else if (right > info_.width || bottom > info_.height) {
            ok = fail("corrupt WebP file (frame " + std::to_string(number) + " lies outside the canvas)");
        } else if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK ||
                   features.width != frame.width || features.height != frame.height) {
            ok = fail("corrupt WebP file (frame " + std::to_string(number) +
                      " is not a valid VP8 or VP8L image of its size)");
        } else {
            const bool whole = frame.x_offset == 0 && frame.y_offset == 0 &&
                               static_cast<uint32_t>(frame.width) == info_.width &&
                               static_cast<uint32_t>(frame.height) == info_.height;
            info_.with_alpha = info_.with_alpha || frame.has_alpha || (info_.frames > 1 && !whole);
        }
        ++number;
    } while (ok && WebPDemuxNextFrame(&frame));
    WebPDemuxReleaseIterator(&frame);
    if (!ok)
        return false;
    const uint64_t canvas = uint64_t{info_.width} * info_.height;
    info_.decoded_pixels = canvas > UINT64_MAX / info_.frames ? UINT64_MAX : canvas * info_.frames;
    return true;
}

bool WebpReader::read_default_image(uint8_t *, size_t) { return fail("a WebP file has no image outside its frames"); }

bool WebpReader::next_image(FrameTiming &timing)
{
    if (decoder_ == nullptr) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options))
            return fail("cannot be decoded by this libwebp (version mismatch)");
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        const WebPData data{bytes_, size_};
        decoder_ = WebPAnimDecoderNew(&data, &options);
        if (decoder_ == nullptr)
            return fail("corrupt WebP file (it cannot be decoded)");
        canvas_ = Canvas(info_.width, info_.height);
    }
    uint8_t *pixels = nullptr;
    int timestamp = 0;
    if (frames_read_ >= info_.frames || !WebPAnimDecoderGetNext(as_decoder(decoder_), &pixels, &timestamp))
        return fail("corrupt WebP file (frame " + std::to_string(frames_read_ + 1) + " cannot be decoded)");
    ++frames_read_;
    std::memcpy(canvas_.row(0), pixels, canvas_.stride() * info_.height);
    timing = timing_of_milliseconds(static_cast<uint32_t>(std::max(0, timestamp - last_timestamp_)));
    last_timestamp_ = timestamp;
    return true;
}

} // namespace lumnex_io
