// cli_test_support.h: what the tests of the lumnex program share.
//
// A scratch folder per test; running the real binary with arguments, optional standard input
// and output files, collecting its exit status, standard error and peak memory; PNG files of
// any colour type, depth and interlace written with libpng together with the RGBA pixels they
// stand for; decoding a PNG's pixels back; and the library's own magnification of RGBA pixels,
// which is what every output must equal.
#ifndef LUMNEX_TESTS_CLI_TEST_SUPPORT_H
#define LUMNEX_TESTS_CLI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace cli_test {

// Names a parameterised case after the name field of its parameter.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};

struct Rgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // 4 bytes a pixel, rows packed
    bool operator==(const Rgba &other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

// Deletes itself with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int exit_code = -1;   // -1 when ended by a signal
    int signal = 0;       // the signal that ended it, or 0
    std::string errors;   // standard error
    long peak_rss_kib = 0;
    std::vector<std::string> error_lines() const;
};

struct RunInput {
    std::string stdin_file;  // empty: /dev/null
    std::string stdout_file; // empty: discarded
};

std::string lumnex_binary();
RunResult run_lumnex(const std::vector<std::string> &args, const RunInput &io = {});
// Starts the binary and returns its process id; finish with wait_lumnex.
int start_lumnex(const std::vector<std::string> &args, const std::string &errors_file);
RunResult wait_lumnex(int pid, const std::string &errors_file);

// A PNG to write: samples are given at the file's own depth, one value a channel.
struct PngRecipe {
    int colour_type = 6; // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlaced = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> samples;      // width*height*channels, or indices for a palette
    std::vector<uint8_t> palette;       // RGB triples
    std::vector<uint8_t> palette_alpha; // tRNS for a palette
    bool has_trns_colour = false;       // tRNS for grey or RGB
    uint16_t trns_grey = 0, trns_red = 0, trns_green = 0, trns_blue = 0;
    bool animated = false; // an acTL chunk before the image data
    bool srgb = false;
    bool gamma_and_chromaticities = false;
    std::vector<uint8_t> icc_profile;
};

// The kinds of PNG input the program is tested on: every colour type and depth, with and without
// tRNS, some interlaced (input_formats_test.cpp; png_fixtures.cpp writes one file of each).
struct InputKind {
    const char *name;
    int colour_type;
    int bit_depth;
    bool interlaced;
    bool with_trns;
    friend void PrintTo(const InputKind &c, std::ostream *out) { *out << c.name; }
};

const std::vector<InputKind> &input_kinds();

int channels_of(int colour_type);
// A recipe of the given kind filled with blocky, pixel-art-like content and some noise.
PngRecipe make_recipe(int colour_type, int bit_depth, bool interlaced, bool with_trns, uint32_t width,
                  uint32_t height, uint32_t seed);
// The 8-bit RGBA pixels a recipe stands for: the expansion every PNG reader agrees on.
Rgba expected_rgba(const PngRecipe &recipe);
std::vector<uint8_t> encode_png(const PngRecipe &recipe);
void write_png(const std::string &path, const PngRecipe &recipe);
// An 8-bit RGBA image as a PNG (colour type 6).
void write_rgba_png(const std::string &path, const Rgba &image);

struct DecodedPng {
    Rgba image;
    int colour_type = -1;
    int bit_depth = 0;
    bool srgb = false;
    int srgb_intent = -1;
    bool gamma = false;
    int32_t gamma_value = 0;
    bool chromaticities = false;
    int32_t white_x = 0;
    std::vector<uint8_t> icc_profile;
};
// Fails the current test (and returns an empty image) when the file is not a readable PNG.
DecodedPng decode_png(const std::string &path);

// lumnex_magnify on RGBA pixels: the expected output.
Rgba magnify(const Rgba &image, int edge, int alpha);
// Cut-out and paste for the sheet and tiling tests.
Rgba crop(const Rgba &image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void paste(Rgba &target, const Rgba &piece, uint32_t x, uint32_t y);
Rgba tile(const Rgba &image, uint32_t across, uint32_t down);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
// Names in a folder (not recursive), sorted.
std::vector<std::string> list_folder(const std::string &path);
// A minimal valid ICC profile for RGB data, as libpng checks them.
std::vector<uint8_t> tiny_rgb_icc_profile();

} // namespace cli_test

#endif
