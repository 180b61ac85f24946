// lumnex_sample_png: turns ASCII art into an RGBA PNG, or an animated PNG; it makes the
// bundled assets/sample.png and assets/slime.png.
//
// Usage: lumnex_sample_png ART.txt OUT.png. In ART.txt, a line "C = RRGGBBAA" (hex) gives the
// colour of the character C, lines starting with '#' are comments, and every other non-empty
// line is one row of pixels, all rows of the same length, each character one pixel. A line
// "frame D" starts a frame shown for D hundredths of a second: with such lines the output is an
// animated PNG of those frames, played for ever, each the whole picture.
#include "imageio/apng_writer.h"
#include "imageio/byte_stream.h"
#include "imageio/deflate_segments.h"
#include "imageio/png_encoder.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

int fail(const std::string &message)
{
    std::fprintf(stderr, "lumnex_sample_png: %s\n", message.c_str());
    return 1;
}

bool is_colour_line(const std::string &line)
{
    return line.size() == 12 && line.compare(1, 3, " = ") == 0 &&
           line.find_first_not_of("0123456789abcdefABCDEF", 4) == std::string::npos;
}

struct Frame {
    uint16_t delay = 0; // hundredths of a second
    std::vector<std::string> rows;
};

// Each frame's pixels in turn, every frame the whole picture, stored as given.
bool write_animation(const std::string &path, uint32_t width, uint32_t height, const std::vector<Frame> &frames,
                     const std::vector<std::vector<uint8_t>> &pixels, std::string &error)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create";
        return false;
    }
    lumnex_io::FileSink sink(file);
    lumnex_io::PngEncoder encoder(sink);
    lumnex_io::ApngWriter writer(encoder);
    lumnex_io::BandCompressor compressor;
    lumnex_io::Failure failed = writer.begin(width, height, lumnex_io::plain_format(true), lumnex_io::ImageMetadata{},
                                             static_cast<uint32_t>(frames.size()), 0);
    for (size_t i = 0; failed.ok() && i < frames.size(); ++i) {
        lumnex_io::DeflateSegment segment;
        failed = writer.begin_frame(lumnex_io::Rect{0, 0, width, height}, lumnex_io::FrameTiming{frames[i].delay, 100});
        if (failed.ok() &&
            !compressor.compress(pixels[i].data(), size_t{4} * width, height, width,
                                 lumnex_io::ImageCoding{lumnex_io::plain_format(true)}, true, true, segment))
            failed = lumnex_io::out_of_memory();
        if (failed.ok()) {
            lumnex_io::append_adler(segment.adler, segment.bytes);
            failed = writer.write_image_data(segment.bytes.data(), segment.bytes.size());
            writer.end_image();
        }
    }
    if (failed.ok())
        failed = writer.finish();
    if (!failed.ok())
        error = failed.message;
    return std::fclose(file) == 0 && failed.ok();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail("usage: lumnex_sample_png ART.txt OUT.png");
    std::ifstream art(argv[1]);
    if (!art)
        return fail(std::string(argv[1]) + ": cannot open");

    std::map<char, uint32_t> colours;
    std::vector<Frame> frames(1);
    bool animated = false;
    for (std::string line; std::getline(art, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (is_colour_line(line)) {
            colours[line[0]] = static_cast<uint32_t>(std::strtoul(line.c_str() + 4, nullptr, 16));
        } else if (line.compare(0, 6, "frame ") == 0) {
            if (animated)
                frames.emplace_back();
            animated = true;
            frames.back().delay = static_cast<uint16_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
        } else {
            frames.back().rows.push_back(line);
        }
    }
    if (frames[0].rows.empty())
        return fail(std::string(argv[1]) + ": no rows of pixels");

    const size_t width = frames[0].rows[0].size(), height = frames[0].rows.size();
    std::vector<std::vector<png_byte>> pixels;
    for (size_t f = 0; f < frames.size(); ++f) {
        const std::vector<std::string> &rows = frames[f].rows;
        if (rows.size() != height)
            return fail(std::string(argv[1]) + ": frame " + std::to_string(f + 1) + " is not " +
                        std::to_string(height) + " rows high");
        std::vector<png_byte> &rgba = pixels.emplace_back();
        for (size_t y = 0; y < rows.size(); ++y) {
            if (rows[y].size() != width)
                return fail(std::string(argv[1]) + ": row " + std::to_string(y + 1) + " is not " +
                            std::to_string(width) + " pixels wide");
            for (char c : rows[y]) {
                auto colour = colours.find(c);
                if (colour == colours.end())
                    return fail(std::string(argv[1]) + ": no colour for '" + c + "'");
                for (int shift = 24; shift >= 0; shift -= 8)
                    rgba.push_back(static_cast<png_byte>(colour->second >> shift));
            }
        }
    }

    if (animated) {
        std::string error;
        if (!write_animation(argv[2], static_cast<uint32_t>(width), static_cast<uint32_t>(height), frames, pixels,
                             error))
            return fail(std::string(argv[2]) + ": " + error);
        return 0;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, argv[2], 0, pixels[0].data(), 0, nullptr))
        return fail(std::string(argv[2]) + ": " + image.message);
    return 0;
}
