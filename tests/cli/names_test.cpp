// Every failure is one line, whatever the file is called: names are quoted as GNU coreutils
// quote them, with control characters written as $'\n' escapes; lists of names ending in NUL
// are read with -0, and a list of lines holding NUL characters is refused.
#include "support/png_files.h"

#include "imageio/file_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumnex_test {
namespace {

struct NameCase {
    const char *name;
    std::string file;  // created in the run's folder, not a PNG
    std::string shown; // how the failure line names it
    friend void PrintTo(const NameCase &c, std::ostream *out) { *out << c.name; }
};

const NameCase name_cases[] = {
    {"plain", "sprite-1_a.png", "sprite-1_a.png"},
    {"space", "my sprite.png", "'my sprite.png'"},
    {"newline", "two\nlines.png", "'two'$'\\n''lines.png'"},
    {"tab_and_escape", "a\tb\033[31m.png", "'a'$'\\t''b'$'\\033''[31m.png'"},
    {"single_quote", "it's.png", "\"it's.png\""},
    {"quote_and_dollar", "it's $5.png", "'it'\\''s $5.png'"},
    {"utf8", "h\xC3\xA9ros.png", "h\xC3\xA9ros.png"},
    {"broken_utf8", "bad\xFF.png", "'bad'$'\\377''.png'"},
    {"leading_control", "\x01x.png", "$'\\001''x.png'"},
};

class FailureLine : public ::testing::TestWithParam<NameCase> {};

TEST_P(FailureLine, QuotesTheName)
{
    const NameCase &c = GetParam();
    ScratchFolder dir;
    write_file(dir / c.file, std::string("not a picture"));
    RunResult run = run_lumnex({c.file, "out.png"}, RunOptions().in(dir.path()));
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("lumnex: " + c.shown + ": not a " + lumnex_io::input_formats_text("or") + " file\n", run.errors);
}

INSTANTIATE_TEST_SUITE_P(Names, FailureLine, ::testing::ValuesIn(name_cases), CaseName());

TEST(NulSeparatedList, NamesWithNewlinesAreRead)
{
    ScratchFolder dir;
    const std::string odd = "two\nlines.png";
    write_png(dir / odd, make_recipe(6, 8, false, false, 5, 4, 1));
    write_png(dir / "plain.png", make_recipe(6, 8, false, false, 5, 4, 2));
    write_file(dir / "list0", odd + std::string(1, '\0') + "plain.png" + std::string(1, '\0'));

    RunResult run = run_lumnex({"-0", "--files-from", "list0", "-o", "out"}, RunOptions().in(dir.path()));
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_EQ((std::vector<std::string>{"plain.png", odd}), list_folder(dir / "out"));

    // The same list read as lines: refused whole, since its names are not the ones meant.
    RunResult lines = run_lumnex({"--files-from", "list0", "-o", "out2"}, RunOptions().in(dir.path()));
    EXPECT_EQ(2, lines.exit_code);
    EXPECT_EQ("lumnex: list0: the list of inputs holds NUL characters; a list whose names end in NUL "
              "(find -print0) needs -0\n",
              lines.errors);
}

} // namespace
} // namespace lumnex_test
