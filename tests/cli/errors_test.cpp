// Each way a run can go wrong gives its exit status and one plain line naming the file, and
// leaves no output and no temporary file behind; an existing output is never damaged.
#include "support/png_files.h"

#include "imageio/file_formats.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace lumnex_test {
namespace {

namespace fs = std::filesystem;

// At 16x9 the sprite is small enough to check by hand, and several expected messages rest on its
// size: the default run makes it 64x36, and cells of 5x3 do not fit it. Changing the size means
// changing those lines too.
PngRecipe small_sprite() { return make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 16, 9, 4); }

// Each search resumes behind the text just put in, so a replacement that itself contains the
// searched text is not expanded again. The searched text must not be empty: it would be found at
// every position and the loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The lists of formats the messages name, as the format table gives them (file_formats.h).
std::string with_format_words(std::string text)
{
    // Two lists are gathered in one pass over the table. A format gives one name but may give
    // several endings, so the lists can differ in length.
    std::vector<const char *> written, endings;
    for (const lumnex_io::FileFormat &format : lumnex_io::file_formats())
        if (format.written()) {
            written.push_back(format.name);
            endings.insert(endings.end(), format.written_endings.begin(), format.written_endings.end());
        }
    // The conjunction stands only before the last of several words: a, b, c with "and" gives "a, b
    // and c", two words give "a and b", and a single word stands alone because the test for the
    // first one comes before the test for the last.
    auto joined = [](const std::vector<const char *> &words, const char *conjunction) {
        std::string list;
        for (size_t i = 0; i < words.size(); ++i)
            list += (i == 0 ? "" : i + 1 == words.size() ? std::string(" ") + conjunction + " " : ", ") + words[i];
        return list;
    };
    text = replace_all(text, "{read_or}", lumnex_io::input_formats_text("or"));
    text = replace_all(text, "{read_and}", lumnex_io::input_formats_text("and"));
    text = replace_all(text, "{written_and}", joined(written, "and"));
    return replace_all(text, "{written_endings_or}", joined(endings, "or"));
}

// A small PNG whose header claims another size, its checksum made to match: hostile input
// that must be refused from the header alone.
std::string png_claiming_size(uint32_t width, uint32_t height)
{
    // Starting from a valid file keeps the signature, the other header fields and the image data
    // in order, so that only the claimed size is out of place.
    std::vector<uint8_t> bytes = encode_png(small_sprite());
    // The signature takes bytes 0 to 7 and the chunk length 8 to 11, which puts the type at 12 and
    // the data at 16. The 13 bytes of header data then end where the checksum begins, at 29.
    const size_t ihdr_type = 12, ihdr_data = 16, ihdr_crc = 29; // after the 8-byte signature
    // PNG numbers are big-endian, so the highest byte goes first: a width of 100000 is written as
    // 00 01 86 A0.
    for (int i = 0; i < 4; ++i) {
        bytes[ihdr_data + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        bytes[ihdr_data + 4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes. It has to
    // be computed after the new size is in place, or the file would be refused for its checksum
    // and not for its size.
    uLong crc = crc32(0, bytes.data() + ihdr_type, 17);
    for (int i = 0; i < 4; ++i)
        bytes[ihdr_crc + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return std::string(bytes.begin(), bytes.end());
}

// The search goes into subfolders, since some outputs are aimed below the scratch folder. Only the
// last part of each path is compared, so the name of the root cannot match. The full paths are
// returned so that a failed check shows where the files are.
std::vector<std::string> temp_files_under(const std::string &root)
{
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().find(".lumnex-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// One row of the table: prepare sets the scene and gives the arguments, and the other fields say
// what the run must then show. The test adds the final newline to line, so the rows leave it out.
struct ErrorCase {
    const char *name;
    // Prepares the folder and returns the arguments; {dir} in them stands for the folder.
    std::function<std::vector<std::string>(const ScratchFolder &)> prepare;
    // In the rows below, 1 is a failure met with the files or the output, and 2 a command line
    // refused for what it says.
    int exit_code;
    const char *line; // the whole of standard error, {dir} standing for the folder
    const char *stdout_file = "";
    // GoogleTest finds this function through its argument type and prints the case by name instead
    // of dumping its bytes.
    friend void PrintTo(const ErrorCase &c, std::ostream *out) { *out << c.name; }
};

// This only builds the two paths and creates nothing. A case that needs in.png must write it
// first, and missing_input relies on its absence.
std::vector<std::string> in_to(const ScratchFolder &dir, const std::string &output)
{
    return {dir / "in.png", dir / output};
}

// The rows with wrong options or too many names use a.png and b.png without creating them. Their
// expected lines speak of the arguments, so the command line has to be refused before a missing
// file is noticed.
const ErrorCase error_cases[] = {
    {"missing_input", [](const ScratchFolder &dir) { return in_to(dir, "out.png"); }, 1,
     "lumnex: {dir}/in.png: cannot open: No such file or directory"},
    {"folder_given_as_a_file",
     [](const ScratchFolder &dir) {
         fs::create_directory(dir / "in.png");
         return in_to(dir, "out.png");
     },
     1, "lumnex: {dir}/in.png: is a folder, not an image (use -r -o DIR to magnify the {read_and} files in it)"},
    {"empty_file",
     [](const ScratchFolder &dir) {
         write_file(dir / "in.png", "");
         return in_to(dir, "out.png");
     },
     1, "lumnex: {dir}/in.png: empty file"},
    {"not_a_png",
     [](const ScratchFolder &dir) {
         write_file(dir / "in.png", "JFIF, or anything else that is neither a PNG nor a GIF");
         return in_to(dir, "out.png");
     },
     1, "lumnex: {dir}/in.png: not a {read_or} file"},
    {"truncated_png",
     [](const ScratchFolder &dir) {
         std::vector<uint8_t> bytes = encode_png(small_sprite());
         // Two thirds of the file keep the signature and the header whole, so it is recognised as
         // a PNG and fails only when the image data runs out.
         write_file(dir / "in.png", std::string(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3));
         return in_to(dir, "out.png");
     },
     1, "lumnex: {dir}/in.png: truncated PNG file (the data ends early)"},
    {"corrupt_png",
     [](const ScratchFolder &dir) {
         std::vector<uint8_t> bytes = encode_png(small_sprite());
         // The file ends with the 12 bytes of IEND, preceded by the 4 of the IDAT chunk's CRC. The
         // byte 20 from the end is therefore the first of the Adler-32 checksum that closes the
         // zlib stream, which is why the message speaks of the data check. An XOR with a nonzero
         // value is sure to change the byte.
         bytes[bytes.size() - 20] ^= 0x55; // inside the compressed image data
         write_file(dir / "in.png", std::string(bytes.begin(), bytes.end()));
         return in_to(dir, "out.png");
     },
     1, "lumnex: {dir}/in.png: corrupt PNG file (IDAT: incorrect data check)"},
    {"animated_png_without_frames",
     [](const ScratchFolder &dir) {
         PngRecipe recipe = small_sprite();
         recipe.animated = true; // an acTL chunk, and no fcTL
         write_png(dir / "in.png", recipe);
         return in_to(dir, "out.png");
     },
     1, "lumnex: {dir}/in.png: animated PNG that declares 1 frame (acTL) but has 0"},
    {"output_in_a_missing_folder",
     [](const ScratchFolder &dir) {
         write_png(dir / "in.png", small_sprite());
         return in_to(dir, "nowhere/out.png");
     },
     1, "lumnex: {dir}/nowhere/out.png: cannot create: No such file or directory"},
    {"output_folder_is_a_file", // unwritable for root too
     [](const ScratchFolder &dir) {
         write_png(dir / "in.png", small_sprite());
         write_file(dir / "plain-file", "x");
         return in_to(dir, "plain-file/out.png");
     },
     1, "lumnex: {dir}/plain-file/out.png: cannot create: Not a directory"},
    {"existing_output",
     [](const ScratchFolder &dir) {
         write_png(dir / "in.png", small_sprite());
         write_file(dir / "out.png", "precious");
         return in_to(dir, "out.png");
     },
     1, "lumnex: {dir}/out.png: already exists (use --overwrite to replace it, or --skip-existing to keep it)"},
    {"jpg_output_name",
     [](const ScratchFolder &dir) {
         write_png(dir / "in.png", small_sprite());
         return in_to(dir, "out.jpg");
     },
     2, "lumnex: {dir}/out.jpg: only {written_and} output is supported (the name must end in {written_endings_or})"},
    {"output_over_the_pixel_limit",
     [](const ScratchFolder &dir) {
         write_png(dir / "in.png", small_sprite());
         // The limit is on output pixels: the input has only 144, but 64 x 36 = 2304 is over 2000.
         return std::vector<std::string>{"--max-pixels", "2000", dir / "in.png", dir / "out.png"};
     },
     1, "lumnex: {dir}/in.png: output would be 64x36 = 2304 pixels, more than the limit of 2000 (--max-pixels)"},
    {"header_claiming_a_huge_size",
     [](const ScratchFolder &dir) {
         write_file(dir / "in.png", png_claiming_size(100000, 100000));
         return in_to(dir, "out.png");
     },
     1,
     "lumnex: {dir}/in.png: output would be 400000x400000 = 160000000000 pixels, more than the limit of 1073741824 "
     "(--max-pixels)"},
    {"header_claiming_the_largest_size",
     [](const ScratchFolder &dir) {
         // 0x7FFFFFFF is the largest side PNG allows. Four times that is 8589934588, whose square
         // does not fit in 64 bits. Wrapped round, it would come out just below the limit given
         // here, the largest 64-bit number, and be let through. The expected line gives no product
         // for the same reason.
         write_file(dir / "in.png", png_claiming_size(0x7FFFFFFF, 0x7FFFFFFF));
         return std::vector<std::string>{"--max-pixels", "18446744073709551615", dir / "in.png", dir / "out.png"};
     },
     1,
     "lumnex: {dir}/in.png: output would be 8589934588x8589934588 pixels, more than the limit of 18446744073709551615 "
     "(--max-pixels)"},
    {"grid_not_dividing_the_image",
     [](const ScratchFolder &dir) {
         write_png(dir / "in.png", small_sprite());
         // The height would do, 9 being 3 cells of 3, but 16 is 3 cells of 5 and one pixel over.
         // One side that does not divide is enough.
         return std::vector<std::string>{"--grid", "5x3", dir / "in.png", dir / "out.png"};
     },
     1, "lumnex: {dir}/in.png: cells do not tile the image (16x9 pixels in 5x3 cells)"},
    {"standard_output_full",
     [](const ScratchFolder &dir) {
         write_png(dir / "in.png", small_sprite());
         // Output goes to /dev/full, named at the end of this row, where Linux fails each write
         // with "No space left on device".
         return std::vector<std::string>{dir / "in.png", "-"};
     },
     1, "lumnex: standard output: cannot write: No space left on device", "/dev/full"},
    {"unknown_option",
     [](const ScratchFolder &dir) {
         return std::vector<std::string>{"--frobnicate", dir / "a.png", dir / "b.png"};
     },
     2, "lumnex: unknown option --frobnicate (see lumnex --help)"},
    {"bad_option_value",
     [](const ScratchFolder &dir) {
         return std::vector<std::string>{"--edge", "mirror", dir / "a.png", dir / "b.png"};
     },
     2, "lumnex: --edge needs clamp or wrap, not 'mirror'"},
    {"grid_cell_of_no_pixels",
     [](const ScratchFolder &dir) {
         return std::vector<std::string>{"--grid", "0x4", dir / "a.png", dir / "b.png"};
     },
     2, "lumnex: --grid needs WxH, the size of one cell in pixels, not '0x4'"},
    {"several_inputs_without_a_folder",
     [](const ScratchFolder &dir) {
         // With two names the second is the output. With three, it is no longer clear where the
         // results should go.
         return std::vector<std::string>{dir / "a.png", dir / "b.png", dir / "c.png"};
     },
     2, "lumnex: several inputs need -o DIR"},
};

class ErrorCaseTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorCaseTest, ExitsWithOneLineAndLeavesNothingBehind)
{
    const ErrorCase &c = GetParam();
    ScratchFolder dir;
    // The case must be prepared before the folder is looked at, because prepare may itself write
    // the out.png that has to survive.
    std::vector<std::string> args = c.prepare(dir);
    bool had_output = file_exists(dir / "out.png");
    std::string before = had_output ? read_file(dir / "out.png") : "";

    RunResult run = run_lumnex(args, RunOptions().stdout_to(c.stdout_file));
    EXPECT_EQ(c.exit_code, run.exit_code);
    // The whole of standard error is compared, so a second line or a stray warning fails the test
    // as surely as a wrong word.
    EXPECT_EQ(with_format_words(replace_all(c.line, "{dir}", dir.path())) + "\n", run.errors);
    // This holds both ways: no output appears where there was none, and one that was there is
    // still there.
    EXPECT_EQ(had_output, file_exists(dir / "out.png"));
    if (had_output) {
        EXPECT_EQ(before, read_file(dir / "out.png"));
    }
    EXPECT_EQ(std::vector<std::string>{}, temp_files_under(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(EveryListedError, ErrorCaseTest, ::testing::ValuesIn(error_cases), CaseName());

TEST(UnwritableFolder, IsAnErrorForThatFile)
{
    // Permission bits do not stop root, so the run would succeed and the test would fail for no
    // fault of the program.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write into any folder; output_folder_is_a_file covers this as root";
    ScratchFolder dir;
    write_png(dir / "in.png", small_sprite());
    fs::create_directory(dir / "locked");
    chmod((dir / "locked").c_str(), 0555);
    RunResult run = run_lumnex(in_to(dir, "locked/out.png"));
    // The folder is made writable again before anything is checked, so that whatever the run left
    // in it can be deleted afterwards.
    chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("lumnex: " + (dir / "locked/out.png") + ": cannot create: Permission denied\n", run.errors);
}

struct ExistingCase {
    const char *name;
    std::vector<std::string> flags;
    bool bad_input;
    bool replaced;
    friend void PrintTo(const ExistingCase &c, std::ostream *out) { *out << c.name; }
};

const ExistingCase existing_cases[] = {
    {"overwrite_replaces", {"--overwrite"}, false, true},
    {"skip_existing_keeps", {"--skip-existing"}, false, false},
    {"overwrite_with_a_bad_input_keeps", {"--overwrite"}, true, false},
};

class ExistingOutputTest : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingOutputTest, IsReplacedOnlyWhenAskedAndTheRunSucceeds)
{
    const ExistingCase &c = GetParam();
    ScratchFolder dir;
    PngRecipe recipe = small_sprite();
    std::vector<uint8_t> bytes = encode_png(recipe);
    // Taking 30 bytes off the end removes the 12 of IEND and reaches into the chunk before it,
    // while the header stays whole. The run thus starts well and fails on the data, which is when
    // an early replacement would do harm.
    write_file(dir / "in.png", std::string(bytes.begin(), bytes.end() - (c.bad_input ? 30 : 0)));
    write_file(dir / "out.png", "precious");

    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {dir / "in.png", dir / "out.png"});
    RunResult run = run_lumnex(args);
    // Skipping an existing output counts as success: only the bad input gives 1.
    EXPECT_EQ(c.bad_input ? 1 : 0, run.exit_code) << run.errors;
    if (c.replaced) {
        // The pixels are checked against the library's own result, so the old file must have been
        // replaced by a correct image and not merely by another one.
        EXPECT_TRUE(decode_png(dir / "out.png").image ==
                    magnify(expected_rgba(recipe), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE));
    } else {
        EXPECT_EQ("precious", read_file(dir / "out.png"));
    }
    EXPECT_EQ(std::vector<std::string>{}, temp_files_under(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Policies, ExistingOutputTest, ::testing::ValuesIn(existing_cases), CaseName());

TEST(InformationalOptions, HelpAndVersionSucceedOnStandardOutput)
{
    ScratchFolder dir;
    RunResult help = run_lumnex({"--help"}, RunOptions().stdout_to(dir / "help.txt"));
    RunResult version = run_lumnex({"--version"}, RunOptions().stdout_to(dir / "version.txt"));
    EXPECT_EQ(0, help.exit_code);
    EXPECT_EQ(0, version.exit_code);
    EXPECT_EQ("", help.errors + version.errors);
    // Position 0 means that the help begins with these words; the rest of the text is free to
    // change.
    EXPECT_EQ(0u, read_file(dir / "help.txt").find("Usage: lumnex"));
    EXPECT_EQ(std::string("lumnex ") + lumnex_version() + "\n", read_file(dir / "version.txt"));
}

} // namespace
} // namespace lumnex_test
