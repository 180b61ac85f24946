// lumnex_sample_png: turns ASCII art into an RGBA PNG; it makes the bundled assets/sample.png.
//
// Usage: lumnex_sample_png ART.txt OUT.png. In ART.txt, a line "C = RRGGBBAA" (hex) gives the
// colour of the character C, lines starting with '#' are comments, and every other non-empty
// line is one row of pixels, all rows of the same length, each character one pixel.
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail("usage: lumnex_sample_png ART.txt OUT.png");
    std::ifstream art(argv[1]);
    if (!art)
        return fail(std::string(argv[1]) + ": cannot open");

    std::map<char, uint32_t> colours;
    std::vector<std::string> rows;
    for (std::string line; std::getline(art, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (is_colour_line(line))
            colours[line[0]] = static_cast<uint32_t>(std::strtoul(line.c_str() + 4, nullptr, 16));
        else
            rows.push_back(line);
    }
    if (rows.empty())
        return fail(std::string(argv[1]) + ": no rows of pixels");

    const size_t width = rows[0].size();
    std::vector<png_byte> rgba;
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

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(rows.size());
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, argv[2], 0, rgba.data(), 0, nullptr))
        return fail(std::string(argv[2]) + ": " + image.message);
    return 0;
}
