// The engine's table of formats, for what the program's runs do not easily show: which format
// a file's first bytes select when the file is shorter than a signature.
#include "imageio/file_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace lumnex_test {
namespace {

using lumnex_io::FileFormat;

struct SniffCase {
    const char *name;
    std::string head;
    const char *format; // "PNG", "WebP", "GIF" or nullptr for none
};

const SniffCase sniff_cases[] = {
    {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "PNG"},
    {"gif87a", "GIF87a\x01\x00", "GIF"},
    {"gif89a_alone", "GIF89a", "GIF"},
    {"webp", std::string("RIFF\x1a\0\0\0WEBPVP8L", 16), "WebP"},
    {"webp_any_riff_size", "RIFF\xff\xff\xff\xffWEBP", "WebP"},
    {"riff_of_a_wave", "RIFF\x1a\0\0\0WAVEfmt ", nullptr},
    {"webp_cut_short", "RIFF\x1a\0", nullptr},
    // Too short to tell: the PNG reader reports the truncation, whatever else it might become.
    {"empty", "", "PNG"},
    {"png_cut_short", "\x89PN", "PNG"},
    {"gif_cut_short", "GIF8", nullptr},
    {"png_last_byte_wrong", "\x89PNG\r\n\x1a\x0b", nullptr},
    {"bmp", "BM\x36\x00\x00\x00\x00\x00", nullptr},
};

TEST(FileFormats, FirstBytesSelectTheReader)
{
    for (const SniffCase &c : sniff_cases) {
        const FileFormat *format =
            lumnex_io::sniff_format(reinterpret_cast<const uint8_t *>(c.head.data()), c.head.size());
        EXPECT_EQ(std::string(c.format ? c.format : "none"), std::string(format ? format->name : "none")) << c.name;
    }
}

TEST(FileFormats, NamesOfInputsAndOutputs)
{
    EXPECT_TRUE(lumnex_io::is_input_name("walk.GIF"));
    EXPECT_FALSE(lumnex_io::is_input_name("walk.jpg"));
    EXPECT_EQ("walk.png", lumnex_io::output_name_for("walk.Gif"));
    EXPECT_EQ("hero.PNG", lumnex_io::output_name_for("hero.PNG"));
    // A format written as well as read keeps its container.
    EXPECT_TRUE(lumnex_io::is_input_name("sticker.WebP"));
    EXPECT_EQ("sticker.WebP", lumnex_io::output_name_for("sticker.WebP"));
    EXPECT_EQ("notes.txt.png", lumnex_io::output_name_for("notes.txt"));
    EXPECT_TRUE(lumnex_io::check_output_name("out.Png").ok());
    EXPECT_NE(std::string::npos, lumnex_io::check_output_name("out.gif").message.find("GIF output is not supported"));
    EXPECT_TRUE(lumnex_io::check_output_name("out.webp").ok());
    const lumnex_io::Failure jpg = lumnex_io::check_output_name("out.jpg");
    EXPECT_EQ(lumnex_io::FailureCode::output, jpg.code);
    EXPECT_EQ("only PNG, WebP and netpbm output is supported (the name must end in .png, .webp, .pam or .ppm)",
              jpg.message);
    EXPECT_EQ("PNG, WebP, GIF or netpbm", lumnex_io::input_formats_text("or"));
}

} // namespace
} // namespace lumnex_test
