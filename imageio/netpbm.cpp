/*
 * Decodes binary netpbm data into an RGBA canvas and writes magnified bands back as a text header
 * followed by packed samples. In the reader, read_structure has to run first: it sets the size,
 * depth_ and maxval_ that next_image needs to cut the stream into rows. Both read the same stream,
 * so the header parse must stop exactly before the first sample. In the output, begin must come
 * first, since it keeps the sink that write and finish use. One with_alpha flag sets both the
 * header's channel count and the number of bytes the encoders pack for each pixel.
 */
#include "netpbm.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace lumnex_io {

namespace {

// The header's numbers are at most this: a dimension that passes it is refused by the size
// limits anyway, and the parse never overflows.
constexpr uint64_t largest_number = UINT32_MAX;

// A fixed set, so unlike std::isspace the answer does not depend on the locale.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Digits only: a sign, a point or an empty word is refused. value may already be changed when this
// returns false.
bool parse_number(const std::string &word, uint64_t &value)
{
    // Ten digits are enough for 4294967295, and the largest ten-digit number, 9999999999, still
    // fits 64 bits, so the loop cannot wrap. Leading zeros count towards the ten.
    if (word.empty() || word.size() > 10)
        return false;
    value = 0;
    for (char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still pass 32 bits: 4294967296 is refused here, which lets the callers narrow
    // the value without loss.
    return value <= largest_number;
}

// A sample of maxval as an 8-bit one, as a PNG's would be: 16 bits keep their high byte.
uint8_t to_8_bits(uint32_t sample, uint32_t maxval)
{
    // Needs a maxval that is not 0 and a sample no larger than it; read_structure checks the first
    // and next_image the second.
    if (maxval == 255)
        return static_cast<uint8_t>(sample);
    if (maxval == 65535)
        return static_cast<uint8_t>(sample >> 8);
    // Adding half of maxval before dividing rounds to the nearest: with a maxval of 15, a sample
    // of 7 gives (1785 + 7) / 15 = 119. The product is taken in 64 bits.
    return static_cast<uint8_t>((uint64_t{sample} * 255 + maxval / 2) / maxval);
}

} // namespace

// The reader keeps references to input and its stream, so input must outlive it.
std::unique_ptr<ImageReader> make_netpbm_reader(InputFile &input) { return std::make_unique<NetpbmReader>(input); }

// Meant for the moment right after a failed read, when the stream's state tells data that ended
// from a read that went wrong.
Failure NetpbmReader::fail_reading() const
{
    return fail(source_.at_end() ? "truncated " + kind_ + " file (the data ends early)"
                                 : "cannot read: " + source_.error());
}

Failure NetpbmReader::token(std::string &word)
{
    word.clear();
    for (;;) {
        uint8_t byte;
        // The byte held back by the previous call comes first. It is the whitespace that ended
        // that token, so here it is skipped like any other.
        if (pending_ >= 0) {
            byte = static_cast<uint8_t>(pending_);
            pending_ = -1;
        } else if (!source_.read(&byte, 1)) {
            // Data that ends in the middle of a word still gives that word, with nothing pending;
            // the caller's next read then reports the failure.
            return !word.empty() ? Failure{} : fail_reading();
        }
        // A comment starts only between words. In "12#3" the '#' stays part of the word, which
        // parse_number then refuses.
        if (byte == '#' && word.empty()) {
            while (byte != '\n' && byte != '\r')
                if (!source_.read(&byte, 1))
                    return fail_reading();
            continue;
        }
        if (is_space(byte)) {
            if (word.empty())
                continue;
            // The whitespace is kept, not dropped, because the header parsers need it:
            // read_pam_header checks that it is a newline after ENDHDR.
            pending_ = byte;
            return Failure{};
        }
        // Bounds what a file without whitespace can make the word hold: it grows to 65 characters
        // at most, and the next byte fails.
        if (word.size() > 64)
            return fail("corrupt " + kind_ + " file (its header has a word too long)");
        word += static_cast<char>(byte);
    }
}

Failure NetpbmReader::read_structure()
{
    uint8_t magic[2];
    if (!source_.read(magic, 2))
        return fail_reading();
    Failure failed;
    if (magic[1] == '7') {
        kind_ = "PAM";
        failed = read_pam_header();
    } else {
        kind_ = magic[1] == '6' ? "PPM" : "PGM";
        failed = read_pnm_header(magic[1] == '5');
    }
    if (!failed.ok())
        return failed;
    input_.read_once();
    // Checked here for every kind, since the header parsers accept any 32-bit number. Zero would
    // make to_8_bits divide by zero, and a larger maxval would not fit the two bytes next_image
    // reads.
    if (maxval_ == 0 || maxval_ > 65535)
        return fail("corrupt " + kind_ + " file (its maxval of " + std::to_string(maxval_) + " is outside 1 to 65535)");
    info_.frames = 1;
    // Decided by the declared channels alone, before a pixel is read, so an image whose alpha is
    // opaque throughout still counts as having alpha.
    info_.with_alpha = depth_ == 2 || depth_ == 4;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and slip under the size
    // limits.
    info_.decoded_pixels = uint64_t{info_.width} * info_.height;
    info_.largest_frame_pixels = info_.decoded_pixels;
    return Failure{};
}

Failure NetpbmReader::read_pnm_header(bool grey)
{
    std::string words[3];
    uint64_t numbers[3];
    // The three numbers are the width, the height and the maxval, in that order.
    for (int i = 0; i < 3; ++i) {
        Failure failed = token(words[i]);
        if (!failed.ok())
            return failed;
        if (!parse_number(words[i], numbers[i]))
            return fail("corrupt " + kind_ + " file (its header's \"" + words[i] + "\" is not a number)");
    }
    // Exactly one whitespace byte ends the header: the one token left pending.
    pending_ = -1;
    info_.width = static_cast<uint32_t>(numbers[0]);
    info_.height = static_cast<uint32_t>(numbers[1]);
    maxval_ = static_cast<uint32_t>(std::min<uint64_t>(numbers[2], largest_number));
    depth_ = grey ? 1 : 3;
    return Failure{};
}

Failure NetpbmReader::read_pam_header()
{
    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    bool has_width = false, has_height = false, has_depth = false, has_maxval = false;
    std::string tuple_type;
    std::string word;
    // The lines may come in any order, so presence is tracked apart from the values and checked
    // once ENDHDR is reached.
    for (;;) {
        Failure failed = token(word);
        if (!failed.ok())
            return failed;
        if (word == "ENDHDR")
            break;
        uint64_t *number = word == "WIDTH"    ? &width
                           : word == "HEIGHT" ? &height
                           : word == "DEPTH"  ? &depth
                           : word == "MAXVAL" ? &maxval
                                              : nullptr;
        // An unknown word also lands on has_maxval, but the null number returns before the flag is
        // set.
        bool *seen = word == "WIDTH"    ? &has_width
                     : word == "HEIGHT" ? &has_height
                     : word == "DEPTH"  ? &has_depth
                                        : &has_maxval;
        // Kept for the messages, because reading the value overwrites word.
        const std::string name = word;
        // Handled before the numeric lines because its value is a word, not a number.
        if (word == "TUPLTYPE") {
            failed = token(word);
            if (!failed.ok())
                return failed;
            tuple_type = word;
            continue;
        }
        if (number == nullptr)
            return fail("corrupt PAM file (its header has an unknown line \"" + name + "\")");
        failed = token(word);
        if (!failed.ok())
            return failed;
        if (!parse_number(word, *number))
            return fail("corrupt PAM file (its " + name + " \"" + word + "\" is not a number)");
        *seen = true;
    }
    // ENDHDR ends its line.
    if (pending_ != '\n')
        return fail("corrupt PAM file (ENDHDR does not end its line)");
    // next_image reads the stream directly and never looks at pending_, so the newline is dropped
    // and the next byte is the first sample.
    pending_ = -1;
    if (!has_width || !has_height || !has_depth || !has_maxval)
        return fail("corrupt PAM file (its header lacks " +
                    std::string(!has_width    ? "WIDTH"
                                : !has_height ? "HEIGHT"
                                : !has_depth  ? "DEPTH"
                                              : "MAXVAL") +
                    ")");
    // Zero marks an unsupported type, and is also what a header without a TUPLTYPE line gets.
    const unsigned expected = tuple_type == "GRAYSCALE"         ? 1
                              : tuple_type == "GRAYSCALE_ALPHA" ? 2
                              : tuple_type == "RGB"             ? 3
                              : tuple_type == "RGB_ALPHA"       ? 4
                                                                : 0;
    if (expected == 0)
        return fail("PAM file of tuple type \"" + tuple_type +
                    "\" is not supported (GRAYSCALE, GRAYSCALE_ALPHA, RGB and RGB_ALPHA are)");
    if (depth != expected)
        return fail("corrupt PAM file (its DEPTH of " + std::to_string(depth) + " does not match TUPLTYPE " +
                    tuple_type + ", which has " + std::to_string(expected) + ")");
    // parse_number has kept these within 32 bits, so the casts lose nothing.
    info_.width = static_cast<uint32_t>(width);
    info_.height = static_cast<uint32_t>(height);
    depth_ = expected;
    maxval_ = static_cast<uint32_t>(maxval);
    return Failure{};
}

Failure NetpbmReader::read_default_image(uint8_t *, size_t)
{
    return fail("a netpbm file has no image outside an animation");
}

// Starts wherever the header parse left the stream. On a failure the canvas may be filled only
// down to the row that failed.
Failure NetpbmReader::next_image(FrameTiming &)
{
    const uint32_t width = info_.width;
    const unsigned sample_bytes = maxval_ > 255 ? 2 : 1;
    // The file's rows have no padding: 100 RGB pixels with a maxval of 1023 take 100 * 3 * 2 = 600
    // bytes.
    std::vector<uint8_t> row(size_t{width} * depth_ * sample_bytes);
    canvas_ = Canvas(width, info_.height);
    for (uint32_t y = 0; y < info_.height; ++y) {
        if (!source_.read(row.data(), row.size()))
            return fail_reading();
        uint8_t *out = canvas_.row(y);
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            // The 255 is the alpha of an image that has none; grey and RGB never overwrite it.
            uint8_t samples[4] = {0, 0, 0, 255};
            for (unsigned c = 0; c < depth_; ++c) {
                const size_t i = size_t{x} * depth_ + c;
                // The high byte comes first: 0x01 0x2C is 300.
                const uint32_t sample = sample_bytes == 1 ? row[i] : uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
                // Without this the scaled value could pass 255 and wrap: with a maxval of 100, a
                // sample of 200 would become 510 and be stored as 254.
                if (sample > maxval_)
                    return fail("corrupt " + kind_ + " file (a sample of " + std::to_string(sample) +
                                " is over its maxval of " + std::to_string(maxval_) + ")");
                samples[c] = to_8_bits(sample, maxval_);
            }
            // Grey is copied to R, G and B; its alpha follows it.
            const bool grey = depth_ <= 2;
            out[0] = samples[0];
            out[1] = grey ? samples[0] : samples[1];
            out[2] = grey ? samples[0] : samples[2];
            // Grey with alpha has its alpha as the second sample, not the fourth.
            out[3] = depth_ == 2 ? samples[1] : samples[3];
        }
    }
    return Failure{};
}

namespace {

// Bands as rows of packed samples, RGB or RGBA, converted on the workers; join adds nothing.
class SampleEncoder final : public BandEncoder {
public:
    explicit SampleEncoder(bool with_alpha) : with_alpha_(with_alpha) {}
    // Rows arrive as RGBA, stride bytes apart, and leave with no gaps; without alpha the fourth
    // byte of each pixel is skipped, so 2 pixels go from 8 bytes to 6.
    bool encode(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, bool, bool,
                EncodedBand &out) override
    {
        const unsigned channels = with_alpha_ ? 4 : 3;
        out.bytes.resize(size_t{channels} * width * count);
        uint8_t *to = out.bytes.data();
        for (uint32_t y = 0; y < count; ++y) {
            const uint8_t *from = rows + y * stride;
            for (uint32_t x = 0; x < width; ++x, from += 4, to += channels)
                for (unsigned c = 0; c < channels; ++c)
                    to[c] = from[c];
        }
        // Already the final size, as nothing is compressed or added later.
        out.encoded_size = out.bytes.size();
        return true;
    }

private:
    const bool with_alpha_;
};

class SampleCodec final : public BandCodec {
public:
    explicit SampleCodec(bool with_alpha) : with_alpha_(with_alpha) {}
    std::unique_ptr<BandEncoder> make_encoder() const override { return std::make_unique<SampleEncoder>(with_alpha_); }
    // Samples are not compressed, so a waiting band is counted at its full size.
    uint64_t held_while_waiting(uint64_t band_bytes) const override { return band_bytes; }
    // The encoder holds only its flag and writes straight into the band's own buffer.
    uint64_t held_by_encoder(uint64_t) const override { return 0; }
    void join(uint32_t, uint32_t, EncodedBand &) override {}

private:
    const bool with_alpha_;
};

class NetpbmOutput final : public ImageOutput {
public:
    NetpbmOutput(bool with_alpha, bool pam) : codec_(with_alpha), with_alpha_(with_alpha), pam_(pam) {}
    BandCodec &codec() override { return codec_; }
    // A still only: no frames to encode beside one another.
    std::unique_ptr<BandCodec> make_codec() const override { return nullptr; }
    bool keeps_image_outside_animation() const override { return false; }
    // Its header holds any size the engine magnifies.
    Failure check_size(uint32_t, uint32_t) const override { return Failure{}; }
    uint64_t memory(uint32_t, uint32_t, bool) const override { return 0; }
    Failure begin(ByteSink &sink, uint32_t width, uint32_t height, const ImageMetadata &, uint32_t frames,
                  uint32_t) override
    {
        // Set before the header is written, because write sends it through this sink. Both
        // refusals below come before any byte is written.
        sink_ = &sink;
        if (frames > 0)
            return fail("netpbm output holds one image, not an animation; name it .png for an animated PNG or .webp "
                        "for an animated WebP");
        if (!pam_ && with_alpha_)
            return fail("PPM output has no alpha channel, and the image has transparency; name it .pam to keep it");
        // The part of the header where the two formats differ in layout: 64 x 48 becomes "64 48"
        // for a PPM, and "64", a new line and "HEIGHT 48" for a PAM.
        const std::string size = std::to_string(width) + (pam_ ? "\nHEIGHT " : " ") + std::to_string(height);
        const std::string header = pam_ ? "P7\nWIDTH " + size + "\nDEPTH " + (with_alpha_ ? "4" : "3") +
                                              "\nMAXVAL 255\nTUPLTYPE " + (with_alpha_ ? "RGB_ALPHA" : "RGB") +
                                              "\nENDHDR\n"
                                        : "P6\n" + size + "\n255\n";
        return write(reinterpret_cast<const uint8_t *>(header.data()), header.size());
    }
    Failure begin_image(const Rect &, const FrameTiming *) override { return Failure{}; }
    Failure write(const uint8_t *data, size_t size) override
    {
        return sink_->write(data, size) ? Failure{} : fail("cannot write: " + sink_->error());
    }
    Failure end_image() override { return Failure{}; }
    // A sink may report a write error only when flushed, so the output is complete only once this
    // succeeds.
    Failure finish() override { return sink_->flush() ? Failure{} : fail("cannot write: " + sink_->error()); }

private:
    // Gives this class's failures the output code, so callers can tell them from a bad input.
    static Failure fail(std::string message) { return failure_of(FailureCode::output, std::move(message)); }
    SampleCodec codec_;
    const bool with_alpha_, pam_;
    ByteSink *sink_ = nullptr;
};

} // namespace

std::unique_ptr<ImageOutput> make_netpbm_output(const ImageCoding &coding, const std::string &ending)
{
    // Only the exact ending .ppm selects a PPM; any other gives a PAM, which can hold alpha.
    return std::make_unique<NetpbmOutput>(coding.format.has_alpha(), ending != ".ppm");
}

} // namespace lumnex_io
