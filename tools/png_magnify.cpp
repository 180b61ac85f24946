/*
 * Magnifies a PNG or GIF four times in each direction, reading from a byte source and writing to a
 * sink that the caller's opener supplies. The first bytes pick the path: a GIF or animated PNG is
 * loaded whole and handed to the animation code, while a still PNG is decoded, then magnified and
 * encoded in bands. ReplaySource joins the two, because a PNG proves to be animated only after
 * part of it has been consumed. Failures come back as results that blame either the input or the
 * output.
 */
#include "png_magnify.h"

#include "animation_magnify.h"
#include "band_magnifier.h"
#include "band_pipeline.h"
#include "output_survey.h"
#include "png_decoder.h"
#include "png_encoder.h"
#include "replay_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace lumnex_png {

namespace {

std::string size_text(uint64_t width, uint64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

constexpr uint64_t kWidestInput = uint64_t{1} << 22;

enum class Signature { gif, png_or_short, other };

// What the first bytes say; they are given out again.
Signature read_signature(ReplaySource &source)
{
    static const uint8_t png[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    // Reading a byte at a time leaves in got the exact length of a file shorter than eight bytes.
    // Only head[0..got) is ever set, so each comparison below must stay within it; an empty file
    // compares zero bytes and counts as png_or_short.
    uint8_t head[8];
    size_t got = 0;
    while (got < sizeof head && source.read(head + got, 1))
        ++got;
    source.rewind();
    if (got >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
        return Signature::gif;
    // A PNG's first bytes, or too few to tell: the PNG decoder says what is wrong.
    return std::memcmp(head, png, got) == 0 ? Signature::png_or_short : Signature::other;
}

// The whole file, from its first byte, to the animation path.
MagnifyPngResult magnify_whole_file(ReplaySource &source, AnimationFormat format, const OutputOpener &open_output,
                                    const MagnifyPngOptions &options)
{
    // The PNG decoder has already consumed the header when an animated PNG arrives here.
    source.rewind();
    std::vector<uint8_t> bytes;
    if (!source.read_all(bytes))
        return failure(FailedSide::input, "cannot read: " + source.error());
    return magnify_animation(bytes.data(), bytes.size(), format, open_output, options);
}

} // namespace

// Returns an empty string when the image may be magnified, else the reason it may not. The zero
// check must stay first, since later checks divide by height.
std::string size_problem(uint32_t image_width, uint32_t image_height, const MagnifyPngOptions &options, uint32_t frames,
                         uint64_t decoded_pixels)
{
    const uint64_t width = image_width, height = image_height; // each below 2^31
    if (width == 0 || height == 0)
        return "image has no pixels";
    if (frames > 1 || decoded_pixels > width * height) {
        // decoded_pixels saturates at UINT64_MAX; 16 * decoded > limit, without the product.
        if (decoded_pixels > options.max_output_pixels / 16) {
            bool fits = decoded_pixels <= UINT64_MAX / 16;
            // True when the average frame exceeds the canvas: 2 frames totalling 250 pixels on a
            // 10x10 canvas give 125 > 100.
            bool larger_frames = decoded_pixels / frames > width * height;
            return "output would be " + std::to_string(frames) + " frames of " + size_text(4 * width, 4 * height) +
                   (fits ? ", " + std::to_string(16 * decoded_pixels) + " pixels in all" : std::string()) +
                   (larger_frames ? " (frames larger than the canvas count at their own size)" : "") +
                   ", more than the limit of " + std::to_string(options.max_output_pixels) + " (--max-pixels)";
        }
    } else if (16 * width > options.max_output_pixels / height) {
        // 16*width*height may not fit 64 bits; comparing this way needs no product.
        bool fits = width <= UINT64_MAX / 16 / height;
        return "output would be " + size_text(4 * width, 4 * height) +
               (fits ? " = " + std::to_string(16 * width * height) : std::string()) +
               " pixels, more than the limit of " + std::to_string(options.max_output_pixels) + " (--max-pixels)";
    }
    // The longest side allowed is 536870911, which becomes 2147483644. magnify_png relies on this
    // when it computes 4 * height in 32 bits.
    if (4 * width > INT32_MAX || 4 * height > INT32_MAX)
        return "image of " + size_text(width, height) + " is too large to magnify";
    // A band is at least one source row, whose four output rows and their compressed copy are
    // held at once: up to 128 bytes a source pixel of width. Past this width that alone
    // passes 512 MiB.
    if (width > kWidestInput)
        return "image is " + std::to_string(width) + " pixels wide, more than the " + std::to_string(kWidestInput) +
               " that can be magnified a row at a time";
    // Setting either cell side turns the grid on, and then both must be non-zero; that test
    // precedes the remainders, which would otherwise divide by zero. With 16x16 cells a 48x32
    // image passes, but 50x32 fails because 50 % 16 is 2.
    bool grid = options.cell_width != 0 || options.cell_height != 0;
    if (grid && (options.cell_width == 0 || options.cell_height == 0 || width % options.cell_width != 0 ||
                 height % options.cell_height != 0))
        return "image of " + size_text(width, height) + " is not a whole number of " +
               size_text(options.cell_width, options.cell_height) + " grid cells";
    return "";
}

MagnifyPngResult magnify_png(ByteSource &input, const OutputOpener &open_output, const MagnifyPngOptions &options)
{
    try {
        ReplaySource replay(input);
        const Signature signature = read_signature(replay);
        if (signature == Signature::gif)
            return magnify_whole_file(replay, AnimationFormat::gif, open_output, options);
        if (signature == Signature::other)
            return failure(FailedSide::input, "not a PNG or GIF file");
        PngDecoder decoder(replay);
        if (!decoder.read_header()) {
            if (decoder.animated())
                return magnify_whole_file(replay, AnimationFormat::apng, open_output, options);
            return failure(FailedSide::input, decoder.error());
        }
        // From here the image is known to be still, so nothing rewinds any more and the bytes read
        // need not be kept.
        replay.stop_keeping();
        const PngHeader &header = decoder.header();
        std::string problem = size_problem(header.width, header.height, options);
        if (!problem.empty())
            return failure(FailedSide::input, problem);

        const uint32_t width = header.width, height = header.height;
        const size_t source_stride = size_t{4} * width;
        // A thread count of zero or below is taken as one.
        const BandPlan plan = plan_bands(width, height, static_cast<unsigned>(std::max(1, options.threads)));
        // best holds, in each worker, its band packed and the engine's copy of it filtered.
        const uint64_t best_extra = uint64_t{2} * plan.workers * plan.band_bytes;
        // What this file will hold, reserved before any of it is allocated.
        std::optional<MemoryBudget::Reservation> held;
        // held is declared before the pixel buffer and the encoder, so it is destroyed after them:
        // the reservation ends only once their memory is freed.
        if (options.memory != nullptr)
            held.emplace(options.memory->reserve(source_stride * height + plan.memory() +
                                                 (options.compression == Compression::best ? best_extra : 0)));
        std::unique_ptr<uint8_t[]> source(new uint8_t[source_stride * height]);
        if (!decoder.read_pixels(source.get(), source_stride))
            return failure(FailedSide::input, decoder.error());

        std::string open_error;
        // Opened only after every pixel is decoded, so a truncated or oversized input never causes
        // an output to be opened. The sink stays the opener's and is not freed here.
        ByteSink *sink = open_output(open_error);
        if (sink == nullptr)
            return failure(FailedSide::output, open_error);
        const RgbaView image{source.get(), source_stride, width, height};
        const BandSettings settings{options.edge, options.alpha, 1, options.cell_width, options.cell_height};
        ImageCoding coding{plain_format(header.has_transparency), options.compression};
        // The survey must come before encoder.begin, because the PNG header declares the pixel
        // format ahead of any rows, and encode_bands has to use the same one.
        if (options.compression == Compression::best) {
            // A grey colour type would make an ICC profile for colour invalid.
            Failure surveyed = survey_output(image, settings, plan, header.has_transparency,
                                             !decoder.metadata().colour.has_icc_profile, coding.format);
            if (!surveyed.ok())
                return failure(std::move(surveyed));
        }

        PngEncoder encoder(*sink);
        if (!encoder.begin(4 * width, 4 * height, coding.format, decoder.metadata()))
            return failure(FailedSide::output, encoder.error());

        // A failure from here on leaves an incomplete PNG in the sink, which the caller has to
        // discard.
        Failure failed = encode_bands(image, settings, coding, plan, encoder, options.on_rows);
        if (!failed.ok())
            return failure(std::move(failed));
        // Finishing also flushes the sink, so a write error such as a full disk may surface only
        // at this point.
        if (!encoder.finish())
            return failure(FailedSide::output, encoder.error());

        // The sizes are those of the input, not the magnified ones, and with_alpha repeats what
        // the file declared, whatever format was used for coding.
        MagnifyPngResult result;
        result.input_width = width;
        result.input_height = height;
        result.with_alpha = header.has_transparency;
        return result;
    } catch (const std::bad_alloc &) {
        return failure(FailedSide::input, "out of memory");
    }
}

MagnifyPngResult magnify_png_memory(const uint8_t *data, size_t size, const MagnifyPngOptions &options,
                                    std::vector<uint8_t> &output)
{
    // The input must not lie inside output, whose old contents go before anything is read. After a
    // failure output is not cleared again, so check the result before using it.
    output.clear();
    MemorySource source(data, size);
    VectorSink sink(output);
    return magnify_png(
        source, [&sink](std::string &) -> ByteSink * { return &sink; }, options);
}

} // namespace lumnex_png
