// Peak memory on the largest images the program accepts. Its manual promises that "the memory
// a file uses stays near the size of its decoded input plus at most 128 MiB of bands (for an
// image so wide that one band is larger, one band ...), not the sixteen times larger output";
// --max-pixels (default 2^30 output pixels) decides what
// is accepted. Checked on the largest square image at the default limit, on the widest and
// the tallest images at a smaller limit, where one source row's output alone is many times the
// decoded input and the band size and the encoder's row limits are put to the test, and on a
// wide image of many rows, where each of many threads could otherwise hold a band of its own.
// All at the default -j, one thread for each usable CPU.
//
// Under a sanitizer the figure measures the sanitizer, so these cases are skipped there.
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumnex_test {
namespace {

struct LargestCase {
    const char *name;
    uint32_t width, height;
    const char *max_pixels; // "" for the default limit
    friend void PrintTo(const LargestCase &c, std::ostream *out) { *out << c.name; }
};

// Each is exactly at its limit: 16 * width * height output pixels.
const LargestCase largest_cases[] = {
    {"square_at_the_default_limit", 8192, 8192, ""},
    {"widest_at_2_to_the_26", 1u << 22, 1, "67108864"},
    {"tallest_at_2_to_the_26", 1, 1u << 22, "67108864"},
    {"wide_with_16_rows", 1u << 20, 16, ""},
};

// Allowance for the program, libpng and zlib, the band in flight and the allocator.
constexpr long slack_kib = 128 * 1024;

class LargestAccepted : public ::testing::TestWithParam<LargestCase> {};

TEST_P(LargestAccepted, StaysNearTheDecodedInput)
{
    if (sanitized_build)
        GTEST_SKIP() << "peak memory under a sanitizer measures the sanitizer";
    const LargestCase &c = GetParam();
    ScratchFolder dir;
    const std::string input = dir / "large.png";
    write_file(input, flat_rgba_png(c.width, c.height));
    std::vector<std::string> args;
    if (*c.max_pixels != '\0')
        args = {"--max-pixels", c.max_pixels};
    args.insert(args.end(), {input, "-"}); // standard output goes to /dev/null

    RunResult result = run_lumnex(args);
    ASSERT_EQ(0, result.exit_code) << "signal " << result.signal << ": " << result.errors;
    const long decoded_kib = static_cast<long>(uint64_t{4} * c.width * c.height / 1024);
    std::cout << "[ peak     ] " << result.peak_rss_kib / 1024 << " MiB for a decoded input of " << decoded_kib / 1024
              << " MiB\n";
    // A band is at least one source row: its four output rows and their compressed copy are
    // held at once, which matters only for very wide images.
    const long band_kib = static_cast<long>(uint64_t{2} * 4 * 16 * c.width / 1024);
    EXPECT_LT(result.peak_rss_kib, decoded_kib + band_kib + slack_kib);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LargestAccepted, ::testing::ValuesIn(largest_cases), CaseName());

// One pixel wider than the widest accepted: its single row alone would hold half a GiB of
// output at once, so it is refused up front, within the pixel limit or not.
TEST(TooWide, IsRefusedBeforeDecoding)
{
    ScratchFolder dir;
    const std::string input = dir / "wide.png";
    write_file(input, flat_rgba_png((1u << 22) + 1, 1));
    RunResult result = run_lumnex({"--max-pixels", "1099511627776", input, dir / "out.png"});
    EXPECT_EQ(1, result.exit_code) << result.errors;
    EXPECT_NE(std::string::npos, result.errors.find("4194305 pixels wide")) << result.errors;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

} // namespace
} // namespace lumnex_test
