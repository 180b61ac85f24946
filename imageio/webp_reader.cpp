#include "webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace lumnex_png {

namespace {

struct DemuxCloser {
    void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};

WebPAnimDecoder *as_decoder(void *decoder) { return static_cast<WebPAnimDecoder *>(decoder); }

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

WebpReader::~WebpReader() { WebPAnimDecoderDelete(as_decoder(decoder_)); }

bool WebpReader::read_structure()
{
    const WebPData data{bytes_, size_};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    std::unique_ptr<WebPDemuxer, DemuxCloser> demux(WebPDemuxPartial(&data, &state));
    if (demux == nullptr || state == WEBP_DEMUX_PARSE_ERROR)
        return fail("corrupt WebP file (its RIFF container or chunks are malformed)");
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

bool WebpReader::next_frame(FrameTiming &timing)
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

} // namespace lumnex_png
