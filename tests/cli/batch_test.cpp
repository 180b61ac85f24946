// Many files at once: a bad file does not stop the good ones, folders are mirrored, and shards
// of one list cover every input exactly once.
#include "support/png_files.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <set>
#include <string>

namespace lumnex_test {
namespace {

namespace fs = std::filesystem;

PngRecipe sprite(uint32_t seed)
{
    return make_recipe(PNG_COLOR_TYPE_PALETTE, 8, false, true, 12 + seed % 5, 10, seed);
}

Rgba expected_output(uint32_t seed)
{
    return magnify(expected_rgba(sprite(seed)), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE);
}

std::string numbered(int i)
{
    return "sprite" + std::to_string(i) + ".png";
}

TEST(Batch, OneBadFileAmongGoodOnesFailsAloneAndIsCounted)
{
    ScratchFolder dir;
    fs::create_directory(dir / "in");
    std::vector<std::string> args = {"-j", "3", "-o", dir / "out"};
    for (int i = 0; i < 5; ++i) {
        write_png(dir / ("in/" + numbered(i)), sprite(static_cast<uint32_t>(i)));
        args.push_back(dir / ("in/" + numbered(i)));
        if (i == 2) {
            write_file(dir / "in/bad.png", "not a picture");
            args.push_back(dir / "in/bad.png");
        }
    }
    RunResult run = run_lumnex(args);
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ((std::vector<std::string>{"lumnex: " + (dir / "in/bad.png") + ": not a PNG file",
                                        "lumnex: 1 of 6 files failed"}),
              run.error_lines());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(decode_png(dir / ("out/" + numbered(i))).image == expected_output(static_cast<uint32_t>(i))) << i;
    EXPECT_FALSE(file_exists(dir / "out/bad.png"));
}

TEST(Batch, RecursiveFolderIsMirroredAndOnlyPngFilesAreTaken)
{
    ScratchFolder dir;
    fs::create_directories(dir / "pack/blocks/deep");
    write_png(dir / "pack/top.png", sprite(1));
    write_png(dir / "pack/blocks/stone.PNG", sprite(2));
    write_png(dir / "pack/blocks/deep/ore.png", sprite(3));
    write_file(dir / "pack/blocks/pack.mcmeta", "{}");
    write_file(dir / "pack/readme.txt", "hello");

    RunResult run = run_lumnex({"-r", "-o", dir / "out", dir / "pack"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    EXPECT_EQ((std::vector<std::string>{"blocks", "top.png"}), list_folder(dir / "out"));
    EXPECT_EQ((std::vector<std::string>{"deep", "stone.PNG"}), list_folder(dir / "out/blocks"));
    EXPECT_TRUE(decode_png(dir / "out/top.png").image == expected_output(1));
    EXPECT_TRUE(decode_png(dir / "out/blocks/stone.PNG").image == expected_output(2));
    EXPECT_TRUE(decode_png(dir / "out/blocks/deep/ore.png").image == expected_output(3));
}

TEST(Batch, FolderWithoutRecursiveIsAnErrorForThatInput)
{
    ScratchFolder dir;
    fs::create_directory(dir / "pack");
    write_png(dir / "one.png", sprite(1));
    RunResult run = run_lumnex({"-o", dir / "out", dir / "pack", dir / "one.png"});
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ((std::vector<std::string>{"lumnex: " + (dir / "pack") + ": is a folder (add -r to magnify the PNG files in it)",
                                        "lumnex: 1 of 2 files failed"}),
              run.error_lines());
    EXPECT_TRUE(file_exists(dir / "out/one.png"));
}

TEST(Batch, TwoInputsForOneOutputNameAreRefusedNotLost)
{
    ScratchFolder dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_png(dir / "a/x.png", sprite(1));
    write_png(dir / "b/x.png", sprite(2));
    RunResult run = run_lumnex({"-o", dir / "out", dir / "a/x.png", dir / "b/x.png"});
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ((std::vector<std::string>{"lumnex: " + (dir / "b/x.png") + ": would be written to " + (dir / "out/x.png") +
                                            ", as is " + (dir / "a/x.png"),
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
        list += "in/" + numbered(i) + "\n";
    }
    write_file(dir / "list.txt", list);

    std::multiset<std::string> done;
    for (int k = 1; k <= shards; ++k) {
        std::string out = "out" + std::to_string(k);
        std::string shard = std::to_string(k) + "/" + std::to_string(shards);
        // The first slice reads the list from standard input, the others from the file.
        RunResult run = k == 1 ? run_lumnex({"--files-from", "-", "--shard", shard, "-o", out},
                                            RunOptions().stdin_from(dir / "list.txt").in(dir.path()))
                               : run_lumnex({"--files-from", "list.txt", "--shard", shard, "-o", out},
                                            RunOptions().in(dir.path()));
        ASSERT_EQ(0, run.exit_code) << run.errors;
        std::set<std::string> expected;
        for (int i = k - 1; i < inputs; i += shards)
            expected.insert(numbered(i));
        std::vector<std::string> names = list_folder(dir / (out + "/in"));
        EXPECT_EQ(expected, std::set<std::string>(names.begin(), names.end())) << shard;
        done.insert(names.begin(), names.end());
    }
    EXPECT_EQ(static_cast<size_t>(inputs), done.size());
    for (int i = 0; i < inputs; ++i)
        EXPECT_EQ(1u, done.count(numbered(i))) << numbered(i);
    EXPECT_TRUE(decode_png(dir / "out2/in/sprite4.png").image == expected_output(4));
}

} // namespace
} // namespace lumnex_test
