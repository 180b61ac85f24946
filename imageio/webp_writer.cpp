#include "webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace lumnex_io {

namespace {

// What libwebp's encoder says, as a phrase fit to follow the output's name.
std::string encode_problem(WebPEncodingError code)
{
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while encoding the WebP";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "is too large for a WebP (at most 16383 pixels a side)";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "would be larger than a WebP file can be (4 GiB)";
    default: return "cannot be encoded as WebP (libwebp error " + std::to_string(static_cast<int>(code)) + ")";
    }
}

// The --compression levels as libwebp's lossless effort: method 0 quality 0 is the quickest,
// method 6 quality 100 the smallest (docs/performance.md).
bool fixed_config(WebPConfig &config, Compression level)
{
    // WebPConfigInit fills the whole struct with defaults, so it has to come before the settings
    // below. It fails when the header and the library disagree on the ABI version.
    if (!WebPConfigInit(&config))
        return false;
    config.lossless = 1;
    config.method = level == Compression::fast ? 0 : level == Compression::best ? 6 : 4;
    config.quality = level == Compression::fast ? 0 : level == Compression::best ? 100 : 75;
    config.exact = 1;
    config.thread_level = 0;
    return WebPValidateConfig(&config) != 0;
}

// A denominator of 0 counts as 100, as in APNG, so 5/0 is 50 ms. Each delay is rounded by itself:
// 1/30 becomes 33 ms, and three such frames last 99. The longest, 65535/1, is 65535000 ms and fits
// an int.
int milliseconds(const FrameTiming &timing)
{
    const double den = timing.delay_den == 0 ? 100 : timing.delay_den;
    return static_cast<int>(std::lround(1000.0 * timing.delay_num / den));
}

class ArgbEncoder final : public BandEncoder {
public:
    bool encode(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, bool, bool,
                EncodedBand &out) override
    {
        out.bytes.resize(size_t{4} * width * count);
        uint8_t *to = out.bytes.data();
        for (uint32_t y = 0; y < count; ++y) {
            // Each source row starts at its own stride, which may be wider than its pixels, while
            // the output is packed without gaps, as put_rows expects.
            const uint8_t *from = rows + y * stride;
            for (uint32_t x = 0; x < width; ++x, from += 4, to += 4) {
                // R, G, B, A bytes of 0x11, 0x22, 0x33, 0x44 become 0x44112233. The value is
                // stored in the machine's own byte order, because WebPPicture's argb is an array
                // of uint32_t.
                const uint32_t argb =
                    uint32_t{from[3]} << 24 | uint32_t{from[0]} << 16 | uint32_t{from[1]} << 8 | uint32_t{from[2]};
                std::memcpy(to, &argb, 4);
            }
        }
        out.encoded_size = out.bytes.size();
        return true;
    }
};

// An animation whose frames the encoder merged into one (frames that change nothing join the
// one before) comes out of WebPAnimEncoderAssemble as a still when that is smaller
// (OptimizeSingleFrame in libwebp's anim_encode.c), losing the animation and its loop count;
// and libwebpmux writes no animation of one frame that covers the canvas either (MuxCleanup in
// muxedit.c turns it into a still). So it is put back as two frames: the picture for the first
// frame's delay, then its top left pixel again, unchanged, for the rest of the time. picture:
// the last frame, which is every frame. False when libwebp fails (out of memory).
bool keep_animated(WebPData &data, const WebPConfig &config, const WebPPicture &picture, int first_delay,
                   int duration, int loop_count)
{
    WebPMux *still = WebPMuxCreate(&data, 0);
    if (still == nullptr)
        return false;
    uint32_t flags = 0;
    WebPMuxFrameInfo frame;
    WebPDataInit(&frame.bitstream);
    bool ok = WebPMuxGetFeatures(still, &flags) == WEBP_MUX_OK;
    if (ok && (flags & ANIMATION_FLAG) != 0) {
        WebPMuxDelete(still);
        return true;
    }
    ok = ok && WebPMuxGetFrame(still, 1, &frame) == WEBP_MUX_OK;
    WebPMuxDelete(still);

    // The top left pixel, encoded with the same settings (exact: a transparent pixel keeps its
    // colour).
    WebPPicture corner;
    WebPMemoryWriter corner_bytes;
    WebPMemoryWriterInit(&corner_bytes);
    ok = ok && WebPPictureInit(&corner) && WebPPictureView(&picture, 0, 0, 1, 1, &corner);
    if (ok) {
        corner.writer = WebPMemoryWrite;
        corner.custom_ptr = &corner_bytes;
        ok = WebPEncode(&config, &corner) != 0;
        WebPPictureFree(&corner);
    }

    WebPMux *animation = ok ? WebPMuxNew() : nullptr;
    WebPData assembled;
    WebPDataInit(&assembled);
    if (animation != nullptr) {
        frame.id = WEBP_CHUNK_ANMF;
        frame.x_offset = 0;
        frame.y_offset = 0;
        frame.duration = first_delay;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_NO_BLEND;
        WebPMuxFrameInfo rest = frame;
        rest.bitstream = WebPData{corner_bytes.mem, corner_bytes.size};
        rest.duration = duration - first_delay;
        WebPMuxAnimParams params;
        params.bgcolor = 0;
        params.loop_count = loop_count;
        ok = WebPMuxPushFrame(animation, &frame, 1) == WEBP_MUX_OK &&
             WebPMuxPushFrame(animation, &rest, 1) == WEBP_MUX_OK &&
             WebPMuxSetCanvasSize(animation, picture.width, picture.height) == WEBP_MUX_OK &&
             WebPMuxSetAnimationParams(animation, &params) == WEBP_MUX_OK &&
             WebPMuxAssemble(animation, &assembled) == WEBP_MUX_OK;
        WebPMuxDelete(animation);
    }
    WebPDataClear(&frame.bitstream);
    WebPMemoryWriterClear(&corner_bytes);
    if (!ok) {
        WebPDataClear(&assembled);
        return false;
    }
    WebPDataClear(&data);
    data = assembled;
    return true;
}

} // namespace

Failure check_webp_size(uint32_t width, uint32_t height)
{
    if (width > webp_largest_side || height > webp_largest_side)
        return failure_of(FailureCode::output, "is too large for a WebP (" + std::to_string(width) + "x" +
                                                   std::to_string(height) + ", at most 16383 pixels a side)");
    return Failure{};
}

// Comes to 32 bytes a pixel, so 1000x1000 needs 32000000. The 64-bit first factor keeps the
// product from wrapping: at 16383 a side it is 8588886048, more than 32 bits hold.
uint64_t webp_encoder_memory(uint32_t width, uint32_t height, bool)
{
    // Measured peaks (docs/performance.md): the lossless encoder's copies, hash chains,
    // backward references and histograms take up to about 7 pictures for a still; the
    // animation encoder's canvases and candidate frames with a smaller encoder about 6.
    return uint64_t{8} * 4 * width * height;
}

struct WebpWriter::State {
    WebPConfig config;
    WebPPicture picture;
    bool picture_allocated = false;
    WebPAnimEncoder *animation = nullptr;
    WebPMemoryWriter still;
    bool still_written = false;
    int timestamp = 0;
    int loop_count = 0;
    int first_delay = -1; // the first frame's, once it is added

    State() { WebPMemoryWriterInit(&still); }
    ~State()
    {
        if (picture_allocated)
            WebPPictureFree(&picture);
        WebPAnimEncoderDelete(animation);
        WebPMemoryWriterClear(&still);
    }
};

WebpWriter::WebpWriter(ByteSink &sink, Compression level) : sink_(sink), level_(level) {}

// Defined here, not in the header, because unique_ptr can destroy a State only where the type is
// complete.
WebpWriter::~WebpWriter() = default;

Failure WebpWriter::begin(uint32_t width, uint32_t height, uint32_t frames, uint32_t plays)
{
    Failure too_large = check_webp_size(width, height);
    if (!too_large.ok())
        return too_large;
    state_ = std::make_unique<State>();
    State &s = *state_;
    if (!fixed_config(s.config, level_) || !WebPPictureInit(&s.picture))
        return fail("cannot be encoded by this libwebp (version mismatch)");
    s.picture.use_argb = 1;
    s.picture.width = static_cast<int>(width);
    s.picture.height = static_cast<int>(height);
    if (!WebPPictureAlloc(&s.picture))
        return fail("out of memory while encoding the WebP");
    s.picture_allocated = true;
    if (frames == 0)
        return Failure{};
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options))
        return fail("cannot be encoded by this libwebp (version mismatch)");
    options.anim_params.loop_count = static_cast<int>(std::min<uint32_t>(plays, 65535));
    s.loop_count = options.anim_params.loop_count;
    options.anim_params.bgcolor = 0; // transparent, as viewers show it anyway
    options.minimize_size = 0;
    options.allow_mixed = 0;
    options.verbose = 0;
    s.animation = WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options);
    if (s.animation == nullptr)
        return fail("out of memory while encoding the WebP");
    return Failure{};
}

// Copies a block already converted by ArgbEncoder. x + width and y + count must stay within the
// size given to begin. argb_stride counts pixels, not bytes, so it is added to the uint32_t
// pointer unscaled. The picture is reused for each frame, so pixels that are not put again keep
// the previous frame's values.
void WebpWriter::put_rows(uint32_t x, uint32_t y, const uint8_t *pixels, uint32_t width, uint32_t count)
{
    WebPPicture &picture = state_->picture;
    for (uint32_t row = 0; row < count; ++row)
        std::memcpy(picture.argb + size_t{y + row} * picture.argb_stride + x, pixels + size_t{4} * width * row,
                    size_t{4} * width);
}

Failure WebpWriter::end_image(const FrameTiming *timing)
{
    State &s = *state_;
    if (s.animation == nullptr) {
        s.picture.writer = WebPMemoryWrite;
        s.picture.custom_ptr = &s.still;
        if (!WebPEncode(&s.config, &s.picture))
            return fail(encode_problem(s.picture.error_code));
        s.still_written = true;
        return Failure{};
    }
    if (!WebPAnimEncoderAdd(s.animation, &s.picture, s.timestamp, &s.config))
        return fail(s.picture.error_code != VP8_ENC_OK
                        ? encode_problem(s.picture.error_code)
                        : std::string("cannot be encoded as WebP (") + WebPAnimEncoderGetError(s.animation) + ")");
    const int delay = timing != nullptr ? milliseconds(*timing) : 0;
    if (s.timestamp > INT32_MAX - delay)
        return fail("lasts longer than a WebP animation can (about 24 days)");
    s.timestamp += delay;
    if (s.first_delay < 0)
        s.first_delay = delay;
    return Failure{};
}

Failure WebpWriter::finish()
{
    State &s = *state_;
    if (s.animation == nullptr)
        return sink_.write(s.still.mem, s.still.size) && sink_.flush() ? Failure{} : fail(sink_.error());
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(s.animation, nullptr, s.timestamp, nullptr) || !WebPAnimEncoderAssemble(s.animation, &data))
        return fail(std::string("cannot be encoded as WebP (") + WebPAnimEncoderGetError(s.animation) + ")");
    if (!keep_animated(data, s.config, s.picture, s.first_delay, s.timestamp, s.loop_count)) {
        WebPDataClear(&data);
        return fail("out of memory while encoding the WebP");
    }
    const bool written = sink_.write(data.bytes, data.size) && sink_.flush();
    WebPDataClear(&data);
    return written ? Failure{} : fail(sink_.error());
}

std::unique_ptr<BandEncoder> WebpBandCodec::make_encoder() const { return std::make_unique<ArgbEncoder>(); }

} // namespace lumnex_io
