// Many files at once: a bad file does not stop the good ones, folders are mirrored, shards of
// one list cover every input exactly once; and under real use, a run repeated over its own
// output folder, several lists, lists that keep the tree, an output that is another input, and
// links under -r that lead nowhere.
#include "support/png_files.h"

#include "imageio/file_formats.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lumnex_test {
namespace {

namespace fs = std::filesystem;

// Runs the real program on small PNGs in a scratch folder and checks the exit code, the error
// lines and the files left behind. A seed ties each input to its expected output: the same number
// makes the picture written to disk and the pixels the decoded output must equal. Where a test is
// about what must not change, it takes a snapshot of a folder before the step in question and
// compares it afterwards. Inputs, lists and links therefore have to be in place before that
// snapshot and before the run.
PngRecipe sprite(uint32_t seed) { return make_recipe(PNG_COLOR_TYPE_PALETTE, 8, false, true, 12 + seed % 5, 10, seed); }

// Works from the recipe's own pixels and never reads the PNG on disk, so an error in the program's
// reading shows up as a difference. The runs here pass no edge or alpha option, so clamp and
// alpha-aware have to be what the program does by default.
Rgba expected_output(uint32_t seed)
{
    return magnify(expected_rgba(sprite(seed)), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE);
}

// The number is not padded, so names sort in numeric order just up to 9; the tests here use 0 to
// 9.
std::string numbered(int i) { return "sprite" + std::to_string(i) + ".png"; }

TEST(Batch, OneBadFileAmongGoodOnesFailsAloneAndIsCounted)
{
    ScratchFolder dir;
    fs::create_directory(dir / "in");
    std::vector<std::string> args = {"-j", "3", "-o", dir / "out"};
    for (int i = 0; i < 5; ++i) {
        write_png(dir / ("in/" + numbered(i)), sprite(static_cast<uint32_t>(i)));
        args.push_back(dir / ("in/" + numbered(i)));
        // Puts the bad file fourth of six, so with three jobs there are good files both before and
        // after it in the list.
        if (i == 2) {
            write_file(dir / "in/bad.png", "not a picture");
            args.push_back(dir / "in/bad.png");
        }
    }
    RunResult run = run_lumnex(args);
    EXPECT_EQ(1, run.exit_code);
    // The format list in the message comes from the program's own helper, so this expectation
    // follows when a format is added. The count line comes last.
    EXPECT_EQ((std::vector<std::string>{"lumnex: " + (dir / "in/bad.png") + ": not a " +
                                            lumnex_io::input_formats_text("or") + " file",
                                        "lumnex: 1 of 6 files failed"}),
              run.error_lines());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(decode_png(dir / ("out/" + numbered(i))).image == expected_output(static_cast<uint32_t>(i))) << i;
    // A failed input must not leave an empty or partial file under its output name.
    EXPECT_FALSE(file_exists(dir / "out/bad.png"));
}

TEST(Batch, RecursiveFolderIsMirroredAndOnlyPngFilesAreTaken)
{
    ScratchFolder dir;
    fs::create_directories(dir / "pack/blocks/deep");
    // Seeds 1, 2 and 3 give widths of 13, 14 and 15, so outputs swapped between folders could not
    // compare equal.
    write_png(dir / "pack/top.png", sprite(1));
    // The upper-case extension must be recognised as PNG, and the output keeps the name's
    // spelling.
    write_png(dir / "pack/blocks/stone.PNG", sprite(2));
    write_png(dir / "pack/blocks/deep/ore.png", sprite(3));
    write_file(dir / "pack/blocks/pack.mcmeta", "{}");
    write_file(dir / "pack/readme.txt", "hello");

    RunResult run = run_lumnex({"-r", "-o", dir / "out", dir / "pack"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    // The contents of pack land directly in out, with no pack folder between. These exact listings
    // also show that the text file and the .mcmeta file were neither magnified nor copied.
    EXPECT_EQ((std::vector<std::string>{"blocks", "top.png"}), list_folder(dir / "out"));
    EXPECT_EQ((std::vector<std::string>{"deep", "stone.PNG"}), list_folder(dir / "out/blocks"));
    EXPECT_TRUE(decode_png(dir / "out/top.png").image == expected_output(1));
    EXPECT_TRUE(decode_png(dir / "out/blocks/stone.PNG").image == expected_output(2));
    EXPECT_TRUE(decode_png(dir / "out/blocks/deep/ore.png").image == expected_output(3));
}

// The folder comes first on the command line, so the good file after it shows that the run goes on
// past the error.
TEST(Batch, FolderWithoutRecursiveIsAnErrorForThatInput)
{
    ScratchFolder dir;
    fs::create_directory(dir / "pack");
    write_png(dir / "one.png", sprite(1));
    RunResult run = run_lumnex({"-o", dir / "out", dir / "pack", dir / "one.png"});
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ((std::vector<std::string>{"lumnex: " + (dir / "pack") + ": is a folder (add -r to magnify the " +
                                            lumnex_io::input_formats_text("and") + " files in it)",
                                        "lumnex: 1 of 2 files failed"}),
              run.error_lines());
    EXPECT_TRUE(file_exists(dir / "out/one.png"));
}

// The earlier argument keeps the output name and the later one is refused. The two sprites differ
// in width, 13 against 14, so the last check tells whose picture was kept.
TEST(Batch, TwoInputsForOneOutputNameAreRefusedNotLost)
{
    ScratchFolder dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_png(dir / "a/x.png", sprite(1));
    write_png(dir / "b/x.png", sprite(2));
    RunResult run = run_lumnex({"-o", dir / "out", dir / "a/x.png", dir / "b/x.png"});
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ((std::vector<std::string>{"lumnex: " + (dir / "b/x.png") + ": would be written to " +
                                            (dir / "out/x.png") + ", as is " + (dir / "a/x.png"),
                                        "lumnex: 1 of 2 files failed"}),
              run.error_lines());
    EXPECT_TRUE(decode_png(dir / "out/x.png").image == expected_output(1));
}

TEST(Batch, ShardsOfOneListCoverEveryInputExactlyOnce)
{
    const int inputs = 10, shards = 3;
    ScratchFolder dir;
    fs::create_directory(dir / "in");
    std::string list;
    for (int i = 0; i < inputs; ++i) {
        write_png(dir / ("in/" + numbered(i)), sprite(static_cast<uint32_t>(i)));
        // Entries are relative to the scratch folder, which is why every shard runs there. Their
        // in/ part reappears below each output folder.
        list += "in/" + numbered(i) + "\n";
    }
    write_file(dir / "list.txt", list);

    // A multiset, because a set would hide a file that two shards both produced.
    std::multiset<std::string> done;
    for (int k = 1; k <= shards; ++k) {
        std::string out = "out" + std::to_string(k);
        std::string shard = std::to_string(k) + "/" + std::to_string(shards);
        // The first slice reads the list from standard input, the others from the file.
        RunResult run =
            k == 1 ? run_lumnex({"--files-from", "-", "--shard", shard, "-o", out},
                                RunOptions().stdin_from(dir / "list.txt").in(dir.path()))
                   : run_lumnex({"--files-from", "list.txt", "--shard", shard, "-o", out}, RunOptions().in(dir.path()));
        ASSERT_EQ(0, run.exit_code) << run.errors;
        std::set<std::string> expected;
        // Shard k of n takes every nth entry from index k - 1. With 10 inputs and 3 shards, the
        // first gets 0, 3, 6, 9, the second 1, 4, 7 and the third 2, 5, 8.
        for (int i = k - 1; i < inputs; i += shards)
            expected.insert(numbered(i));
        std::vector<std::string> names = list_folder(dir / (out + "/in"));
        EXPECT_EQ(expected, std::set<std::string>(names.begin(), names.end())) << shard;
        done.insert(names.begin(), names.end());
    }
    // The total and the counts below work together: ten names in all, each seen once, leaves room
    // for neither a gap nor a repeat.
    EXPECT_EQ(static_cast<size_t>(inputs), done.size());
    for (int i = 0; i < inputs; ++i)
        EXPECT_EQ(1u, done.count(numbered(i))) << numbered(i);
    // Index 4 is 1 + 3, so sprite4 belongs to the second shard.
    EXPECT_TRUE(decode_png(dir / "out2/in/sprite4.png").image == expected_output(4));
}

// Every file under root (links and folders left out), relative to it.
std::vector<std::string> files_under(const std::string &root)
{
    // In a snapshot the content "/" marks a folder and a leading "-> " marks a link. A test file
    // with such content would be left out too, so do not write one.
    std::vector<std::string> files;
    for (const auto &[name, content] : snapshot(root))
        if (content != "/" && content.rfind("-> ", 0) != 0)
            files.push_back(name);
    return files;
}

// --- A run repeated with -o inside the folder it walks -------------------------------------------

struct RerunCase {
    // Becomes part of the test's name through CaseName, so it must be unique within its suite and
    // hold just letters, digits and underscores, as GoogleTest demands. The other case tables
    // follow the same rule.
    const char *name;
    std::vector<std::string> policy;
    int second_exit_code; // the second run's: without a policy the outputs already exist
    friend void PrintTo(const RerunCase &c, std::ostream *out) { *out << c.name; }
};

const RerunCase rerun_cases[] = {
    {"plain", {}, 1},
    {"skip_existing", {"--skip-existing"}, 0},
    {"overwrite", {"--overwrite"}, 0},
};

class RerunOverItsOutput : public ::testing::TestWithParam<RerunCase> {};

// The output folder art/x4 lies inside the walked folder art. If the second run took the first
// one's results as inputs, files such as x4/a.png would appear below art/x4.
TEST_P(RerunOverItsOutput, NeverTakesTheOutputsAsInputs)
{
    ScratchFolder dir;
    fs::create_directories(dir / "art/sub");
    write_png(dir / "art/a.png", sprite(1));
    write_png(dir / "art/sub/b.png", sprite(2));
    // A temporary file left by a killed run: not a PNG name, never an input.
    write_file(dir / "art/.c.png.lumnex-Ab12Cd", std::string("half a file"));
    std::vector<std::string> args = GetParam().policy;
    args.insert(args.end(), {"-r", "-o", "art/x4", "art"});

    RunResult first = run_lumnex(args, RunOptions().in(dir.path()));
    ASSERT_EQ(0, first.exit_code) << first.errors;
    // Taken between the runs, so the comparison below covers the second run alone: refused,
    // skipped or overwritten, the outputs must end up the same.
    const Snapshot after_first = snapshot(dir / "art/x4");
    RunResult second = run_lumnex(args, RunOptions().in(dir.path()));
    EXPECT_EQ(GetParam().second_exit_code, second.exit_code) << second.errors;

    EXPECT_EQ((std::vector<std::string>{"a.png", "sub/b.png"}), files_under(dir / "art/x4"));
    EXPECT_TRUE(after_first == snapshot(dir / "art/x4")) << describe(snapshot(dir / "art/x4"));
    EXPECT_TRUE(decode_png(dir / "art/x4/a.png").image == expected_output(1));
}

INSTANTIATE_TEST_SUITE_P(Policies, RerunOverItsOutput, ::testing::ValuesIn(rerun_cases), CaseName());

// --- Several lists ----------------------------------------------------------------------------------

TEST(FilesFrom, SeveralListsAreAllReadInOrder)
{
    ScratchFolder dir;
    for (uint32_t i = 0; i < 4; ++i)
        write_png(dir / ("s" + std::to_string(i) + ".png"), sprite(i));
    write_file(dir / "a.txt", std::string("s0.png\ns1.png\n"));
    write_file(dir / "b.txt", std::string("s2.png\ns3.png\n"));

    // All four in the order a.txt, b.txt: the second slice of two is the second and fourth.
    RunResult run = run_lumnex({"--files-from", "a.txt", "--files-from", "b.txt", "--shard", "2/2", "-o", "out"},
                               RunOptions().in(dir.path()));
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_EQ((std::vector<std::string>{"s1.png", "s3.png"}), list_folder(dir / "out"));
    EXPECT_TRUE(decode_png(dir / "out/s3.png").image == expected_output(3));

    RunResult twice = run_lumnex({"--files-from", "-", "--files-from", "-", "-o", "out2"}, RunOptions().in(dir.path()));
    // A command line that cannot be carried out gives 2, whereas failed files give 1.
    EXPECT_EQ(2, twice.exit_code);
    EXPECT_EQ("lumnex: --files-from - can be given once: standard input is read only once\n", twice.errors);
}

// --- An output that is an input of the same run -----------------------------------------------------

struct OverInputCase {
    const char *name;
    // One job keeps the failure lines in input order, which the check of the first line relies on.
    // With --overwrite given, the refusal cannot be put down to the output already existing.
    std::vector<std::string> args;
    const char *line; // the first failure line
    friend void PrintTo(const OverInputCase &c, std::ostream *out) { *out << c.name; }
};

// In the first case the output path is itself the second input. In the second the paths differ,
// and only following the link out/x.png leads to ib/x.png, so comparing names would not be enough.
const OverInputCase over_input_cases[] = {
    {"same_name",
     {"-j", "1", "--overwrite", "-o", "ib", "ia/x.png", "ib/x.png"},
     "lumnex: ia/x.png: its output ib/x.png is also an input of this run, so it is not written over"},
    {"through_a_link",
     {"-j", "1", "--overwrite", "-o", "out", "ia/x.png", "ib/x.png"},
     "lumnex: ia/x.png: its output out/x.png is also an input of this run (ib/x.png), so it is not written over"},
};

class OutputThatIsAnInput : public ::testing::TestWithParam<OverInputCase> {};

TEST_P(OutputThatIsAnInput, IsRefusedBeforeAnythingIsWritten)
{
    ScratchFolder dir;
    fs::create_directories(dir / "ia");
    fs::create_directories(dir / "ib");
    fs::create_directories(dir / "out");
    write_png(dir / "ia/x.png", sprite(1));
    write_png(dir / "ib/x.png", sprite(2));
    // The target is relative to the link's own folder, out, hence the leading "..".
    fs::create_symlink("../ib/x.png", dir / "out/x.png");
    const Snapshot before = snapshot(dir.path());

    RunResult run = run_lumnex(GetParam().args, RunOptions().in(dir.path()));
    EXPECT_EQ(1, run.exit_code);
    ASSERT_FALSE(run.error_lines().empty());
    // Later lines differ between the cases and are not compared; the snapshot of the whole scratch
    // folder shows that neither input led to a write.
    EXPECT_EQ(GetParam().line, run.error_lines()[0]);
    EXPECT_TRUE(before == snapshot(dir.path())) << describe(snapshot(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputThatIsAnInput, ::testing::ValuesIn(over_input_cases), CaseName());

// --- Lists keep the tree, inside -o whatever the paths ---------------------------------------------

struct TreeCase {
    const char *name;
    const char *list;                 // {scratch} stands for the scratch folder's name, {dir} for its path
    const char *run_in;               // the folder the program runs in, below the scratch folder
    std::vector<std::string> outputs; // below out/
    std::vector<std::string> flags;
    friend void PrintTo(const TreeCase &c, std::ostream *out) { *out << c.name; }
};

const TreeCase tree_cases[] = {
    {"same_names_in_two_folders", "tree/a/x.png\ntree/b/x.png\n", "", {"tree/a/x.png", "tree/b/x.png"}, {}},
    {"made_plain", "./tree/a/x.png\ntree/a/../b//x.png\n", "", {"tree/a/x.png", "tree/b/x.png"}, {}},
    {"absolute", "{dir}/tree/a/x.png\n", "", {"{dir-}/tree/a/x.png"}, {}},
    {"climbing_out",
     "../tree/a/x.png\n../../{scratch}/tree/b/x.png\n",
     "tree",
     {"tree/a/x.png", "{scratch}/tree/b/x.png"},
     {}},
    {"folder_with_r", "tree/b\n", "", {"tree/b/x.png"}, {"-r"}},
};

std::string with_dir(std::string text, const ScratchFolder &dir)
{
    const std::string scratch = fs::path(dir.path()).filename().string();
    // With a scratch folder /tmp/abc, {dir} becomes /tmp/abc, {dir-} becomes tmp/abc and {scratch}
    // becomes abc. Each search starts again from the beginning of the text, so a replacement that
    // contained its own mark would never finish.
    for (auto [from, to] : {std::pair<std::string, std::string>{"{dir-}", dir.path().substr(1)},
                            {"{dir}", dir.path()},
                            {"{scratch}", scratch}})
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

class ListKeepsTheTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ListKeepsTheTree, BelowTheOutputFolder)
{
    const TreeCase &c = GetParam();
    ScratchFolder dir;
    fs::create_directories(dir / "tree/a");
    fs::create_directories(dir / "tree/b");
    write_png(dir / "tree/a/x.png", sprite(1));
    write_png(dir / "tree/b/x.png", sprite(2));
    write_file(dir / "list.txt", with_dir(c.list, dir));
    const Snapshot tree_before = snapshot(dir / "tree");

    std::vector<std::string> args = c.flags;
    // The list and the output folder are given by their full scratch paths, so running in another
    // folder changes just how the list's entries are resolved.
    args.insert(args.end(), {"--files-from", dir / "list.txt", "-o", dir / "out"});
    RunResult run = run_lumnex(args, RunOptions().in(dir / c.run_in));
    ASSERT_EQ(0, run.exit_code) << run.errors;
    std::vector<std::string> expected;
    for (const std::string &output : c.outputs)
        expected.push_back(with_dir(output, dir));
    // Sorted after the marks are filled in, because the scratch folder's name decides whether its
    // entry comes before or after tree/.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, files_under(dir / "out"));
    EXPECT_TRUE(tree_before == snapshot(dir / "tree")) << "written outside -o";
    // Catches a file that climbed out of out/ and landed beside it, which the snapshot of tree
    // would miss.
    EXPECT_EQ((std::vector<std::string>{"list.txt", "out", "tree"}), list_folder(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Lists, ListKeepsTheTree, ::testing::ValuesIn(tree_cases), CaseName());

// --- Links planted inside the output folder ------------------------------------------------------

struct PlantedLinkCase {
    const char *name;
    std::vector<std::string> args; // run in {dir}; out/sub is a link to elsewhere
    friend void PrintTo(const PlantedLinkCase &c, std::ostream *out) { *out << c.name; }
};

// Both ways lead to the same output, out/sub/a.png: one from the list entry sub/a.png, the other
// by mirroring in/sub/a.png. That is why one message serves for both.
const PlantedLinkCase planted_link_cases[] = {
    {"list_entry", {"--files-from", "list.txt", "-o", "out"}},
    {"folder_walked", {"-r", "in", "-o", "out"}},
};

class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {};

TEST_P(PlantedLink, InTheOutputFolderIsNotFollowedOutOfIt)
{
    ScratchFolder dir;
    fs::create_directories(dir / "in/sub");
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "out");
    write_png(dir / "in/sub/a.png", sprite(1));
    write_png(dir / "sub/a.png", sprite(1));
    write_file(dir / "list.txt", std::string("sub/a.png\n"));
    fs::create_symlink(dir / "elsewhere", dir / "out/sub");

    RunResult run = run_lumnex(GetParam().args, RunOptions().in(dir.path()));
    EXPECT_EQ(1, run.exit_code);
    // This is the whole of standard error: with a single input no count line follows.
    EXPECT_EQ("lumnex: out/sub/a.png: not written: its folder out/sub is a symbolic link, and no output below -o "
              "goes through one\n",
              run.errors);
    // Nothing may arrive at the link's target, not even a temporary file, and the listing of out
    // shows that nothing was written beside the link either.
    EXPECT_EQ(std::vector<std::string>{}, list_folder(dir / "elsewhere"));
    EXPECT_EQ(std::vector<std::string>{"sub"}, list_folder(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(Lists, PlantedLink, ::testing::ValuesIn(planted_link_cases), CaseName());

// The counterpart of the planted folder link: here out/sub is a real folder and the link is the
// output file itself, which --overwrite allows to be written through.
TEST(LinkAsTheOutput, BelowTheOutputFolderIsWrittenThroughWithOverwrite)
{
    ScratchFolder dir;
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "out/sub");
    fs::create_directories(dir / "real");
    write_png(dir / "sub/a.png", sprite(2));
    write_file(dir / "real/a.png", std::string("old"));
    write_file(dir / "list.txt", std::string("sub/a.png\n"));
    fs::create_symlink(dir / "real/a.png", dir / "out/sub/a.png");

    RunResult run = run_lumnex({"--overwrite", "--files-from", "list.txt", "-o", "out"}, RunOptions().in(dir.path()));
    ASSERT_EQ(0, run.exit_code) << run.errors;
    // The link must survive as a link. Replacing it with a regular file would leave the old bytes
    // in real/a.png.
    EXPECT_TRUE(fs::is_symlink(dir / "out/sub/a.png"));
    EXPECT_TRUE(decode_png(dir / "real/a.png").image == expected_output(2));
    // No temporary file may be left next to the link's target.
    EXPECT_EQ(std::vector<std::string>{"a.png"}, list_folder(dir / "real"));
}

// --- Links that lead nowhere ------------------------------------------------------------------------

TEST(Links, ThatLeadNowhereAreFailuresUnderRecursionAsOnTheCommandLine)
{
    ScratchFolder dir;
    fs::create_directories(dir / "art");
    write_png(dir / "art/good.png", sprite(1));
    fs::create_symlink("missing.png", dir / "art/dangling.png");
    fs::create_symlink("loop.png", dir / "art/loop.png");
    // The target "." is art itself, so a walk that followed it would enter the same folder again
    // and again. Its .png name must not make it an input either.
    fs::create_symlink(".", dir / "art/folder.png"); // a link to a folder: passed over

    RunResult walked = run_lumnex({"-j", "1", "-r", "-o", "out", "art"}, RunOptions().in(dir.path()));
    EXPECT_EQ(1, walked.exit_code);
    const std::vector<std::string> failures = {
        "lumnex: art/dangling.png: is a symbolic link to missing.png, which does not exist",
        "lumnex: art/loop.png: is a symbolic link that leads round in a loop (loop.png)",
    };
    std::vector<std::string> expected = failures;
    // The three are good.png and the two broken links; folder.png is not counted.
    expected.push_back("lumnex: 2 of 3 files failed");
    EXPECT_EQ(expected, walked.error_lines());
    EXPECT_EQ((std::vector<std::string>{"good.png"}), list_folder(dir / "out"));

    // The same links named directly must give the same two lines word for word; just the count
    // changes, since good.png is not among these inputs.
    RunResult named =
        run_lumnex({"-j", "1", "-o", "out2", "art/dangling.png", "art/loop.png"}, RunOptions().in(dir.path()));
    expected = failures;
    expected.push_back("lumnex: 2 of 2 files failed");
    EXPECT_EQ(expected, named.error_lines());
}

} // namespace
} // namespace lumnex_test
