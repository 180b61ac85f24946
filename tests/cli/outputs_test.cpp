// Replacing an output keeps what the user set up around it: a symbolic link stays a link and
// its target gets the new image, the file's mode stays; and when the folder refuses the
// temporary file that a replacement needs, the message says so instead of blaming the file.
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lumnex_test {
namespace {

namespace fs = std::filesystem;

PngRecipe sprite() { return make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 10, 6, 3); }

mode_t mode_of(const std::string &path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

struct ReplaceCase {
    const char *name;
    bool through_link; // out.png is a link to real/target.png
    friend void PrintTo(const ReplaceCase &c, std::ostream *out) { *out << c.name; }
};

const ReplaceCase replace_cases[] = {{"plain_file", false}, {"symbolic_link", true}};

class Overwrite : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Overwrite, KeepsTheLinkAndTheMode)
{
    ScratchFolder dir;
    write_png(dir / "in.png", sprite());
    fs::create_directories(dir / "real");
    const std::string file = GetParam().through_link ? dir / "real/target.png" : dir / "out.png";
    write_file(file, std::string("old"));
    chmod(file.c_str(), 0600);
    if (GetParam().through_link)
        fs::create_symlink("real/target.png", dir / "out.png");

    RunResult run = run_lumnex({"--overwrite", dir / "in.png", dir / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_EQ(GetParam().through_link, fs::is_symlink(dir / "out.png"));
    if (GetParam().through_link) {
        EXPECT_EQ("real/target.png", fs::read_symlink(dir / "out.png").string());
    }
    EXPECT_TRUE(decode_png(file).image == magnify(expected_rgba(sprite())));
    EXPECT_EQ(0600u, mode_of(file));
    EXPECT_EQ((std::vector<std::string>{"in.png", "out.png", "real"}), list_folder(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Outputs, Overwrite, ::testing::ValuesIn(replace_cases), CaseName());

TEST(OverwriteLink, ThatLeadsNowhereIsNotWrittenThrough)
{
    ScratchFolder dir;
    write_png(dir / "in.png", sprite());
    fs::create_symlink("missing/target.png", dir / "out.png");
    RunResult run = run_lumnex({"--overwrite", dir / "in.png", dir / "out.png"});
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("lumnex: " + (dir / "out.png") +
                  ": is a symbolic link to missing/target.png, which does not exist; not written through\n",
              run.errors);
    EXPECT_EQ((std::vector<std::string>{"in.png", "out.png"}), list_folder(dir.path()));
}

// As root, permission bits stop nothing, so the run is made as another user.
TEST(ReadOnlyFolder, WithAWritableOutputNamesTheFolder)
{
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = as_nobody;
    probe.insert(probe.end(), {lumnex_binary(), "--version"});
    if (geteuid() != 0 || !command_works(probe))
        GTEST_SKIP() << "needs root and setpriv to run the program as another user";
    ScratchFolder dir;
    write_png(dir / "in.png", sprite());
    chmod((dir / "in.png").c_str(), 0644);
    fs::create_directories(dir / "locked");
    write_file(dir / "locked/out.png", std::string("old"));
    chmod((dir / "locked/out.png").c_str(), 0666); // the file could be written, the folder not
    chmod((dir / "locked").c_str(), 0555);

    RunResult run =
        run_lumnex({"--overwrite", dir / "in.png", dir / "locked/out.png"}, RunOptions().through(as_nobody));
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("lumnex: " + (dir / "locked/out.png") + ": cannot create the temporary file that replaces it in " +
                  (dir / "locked") + ": Permission denied\n",
              run.errors);
    EXPECT_EQ("old", read_file(dir / "locked/out.png"));
}

} // namespace
} // namespace lumnex_test
