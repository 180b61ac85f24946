/*
 * Adapts the PNG and WebP writers to the one sequence of steps the pipeline calls. The PNG output
 * passes each coded band on to its chunk writer as it arrives, while the WebP output places rows
 * of pixels in its writer and hands over the frame's timing when the image ends. Both create their
 * writer in begin, so the image steps and finish must come after it. For PNG, prepare must come
 * before begin, which reads the format it settles.
 */
#include "image_output.h"

#include "apng_writer.h"
#include "output_survey.h"
#include "png_band_codec.h"
#include "png_encoder.h"
#include "webp_writer.h"

#include <lumnex/lumnex.h>

namespace lumnex_io {

namespace {

class PngOutput final : public ImageOutput {
public:
    explicit PngOutput(const ImageCoding &coding) : coding_(coding), codec_(coding_) {}
    BandCodec &codec() override { return codec_; }
    // Uses coding_ as it stands at the call, so a codec meant to share the surveyed format is made
    // after prepare.
    std::unique_ptr<BandCodec> make_codec() const override { return std::make_unique<PngBandCodec>(coding_); }
    bool keeps_image_outside_animation() const override { return true; }
    Failure check_size(uint32_t, uint32_t) const override { return Failure{}; }
    uint64_t memory(uint32_t, uint32_t, bool) const override { return 0; }
    bool prepares_from_image() const override { return coding_.compression == Compression::best; }
    // The best level's survey: the smallest lossless colour type that holds the magnified still.
    Failure prepare(const RgbaView &image, const BandSettings &settings, const BandPlan &plan,
                    const ImageMetadata &metadata) override
    {
        if (coding_.compression != Compression::best)
            return Failure{};
        // Starting with a 64-bit factor keeps the whole product in 64 bits. At 4 bytes a pixel and
        // scale 4, a 100 x 50 image gives 400 x 200 x 4 = 320000.
        coding_.image_bytes = uint64_t{LUMNEX_BYTES_PER_PIXEL} * settings.scale * image.width * settings.scale *
                              image.height;
        // A grey colour type would make an ICC profile for colour invalid.
        return survey_output(image, settings, plan, coding_.format.has_alpha(), !metadata.holds("iCCP"),
                             coding_.format);
    }
    Failure begin(ByteSink &sink, uint32_t width, uint32_t height, const ImageMetadata &metadata, uint32_t frames,
                  uint32_t plays) override
    {
        encoder_ = std::make_unique<PngEncoder>(sink);
        writer_ = std::make_unique<ApngWriter>(*encoder_);
        return writer_->begin(width, height, coding_.format, metadata, frames, plays);
    }
    Failure begin_image(const Rect &rect, const FrameTiming *timing) override
    {
        // Only an animation's frame is announced to the writer; an image without timing goes
        // straight on to write.
        return timing != nullptr ? writer_->begin_frame(rect, *timing) : Failure{};
    }
    Failure write(const uint8_t *data, size_t size) override { return writer_->write_image_data(data, size); }
    Failure end_image() override
    {
        writer_->end_image();
        return Failure{};
    }
    Failure finish() override { return writer_->finish(); }

private:
    // Declared before codec_, which is constructed from it; members are initialised in this order.
    ImageCoding coding_; // its format and size settled by prepare
    PngBandCodec codec_;
    // Must outlive writer_, which is built on it: being declared first, it is destroyed last.
    std::unique_ptr<PngEncoder> encoder_;
    std::unique_ptr<ApngWriter> writer_;
};

class WebpOutput final : public ImageOutput {
public:
    explicit WebpOutput(Compression level) : level_(level) {}
    BandCodec &codec() override { return codec_; }
    std::unique_ptr<BandCodec> make_codec() const override { return nullptr; }
    bool keeps_image_outside_animation() const override { return false; }
    Failure check_size(uint32_t width, uint32_t height) const override { return check_webp_size(width, height); }
    uint64_t memory(uint32_t width, uint32_t height, bool animated) const override
    {
        // A whole output picture at four bytes a pixel, plus the encoder's own needs: 400 x 200
        // counts 320000 bytes before webp_encoder_memory.
        return uint64_t{4} * width * height + webp_encoder_memory(width, height, animated);
    }
    // The metadata is left unnamed and unused: kept chunks are not passed to the WebP writer.
    Failure begin(ByteSink &sink, uint32_t width, uint32_t height, const ImageMetadata &, uint32_t frames,
                  uint32_t plays) override
    {
        writer_ = std::make_unique<WebpWriter>(sink, level_);
        return writer_->begin(width, height, frames, plays);
    }
    Failure begin_image(const Rect &rect, const FrameTiming *timing) override
    {
        rect_ = rect;
        rows_done_ = 0;
        has_timing_ = timing != nullptr;
        // Copied, because end_image needs the timing after this call has returned and the caller's
        // object may be gone.
        if (has_timing_)
            timing_ = *timing;
        return Failure{};
    }
    Failure write(const uint8_t *data, size_t size) override
    {
        // data must hold whole RGBA rows of the rectangle, whose width must not be 0. For a width
        // of 400, a row is 1600 bytes, so 25600 bytes are 16 rows and the next call starts 16 rows
        // lower.
        const uint32_t rows = static_cast<uint32_t>(size / (size_t{4} * rect_.width));
        writer_->put_rows(rect_.x, rect_.y + rows_done_, data, rect_.width, rows);
        rows_done_ += rows;
        return Failure{};
    }
    Failure end_image() override { return writer_->end_image(has_timing_ ? &timing_ : nullptr); }
    Failure finish() override { return writer_->finish(); }

private:
    const Compression level_;
    WebpBandCodec codec_;
    std::unique_ptr<WebpWriter> writer_;
    Rect rect_;
    uint32_t rows_done_ = 0;
    bool has_timing_ = false;
    FrameTiming timing_;
};

} // namespace

std::unique_ptr<ImageOutput> make_png_output(const ImageCoding &coding, const std::string &)
{
    return std::make_unique<PngOutput>(coding);
}

std::unique_ptr<ImageOutput> make_webp_output(const ImageCoding &coding, const std::string &)
{
    // Only the level is passed on; coding.format plays no part in a WebP.
    return std::make_unique<WebpOutput>(coding.compression);
}

} // namespace lumnex_io
