// SIGINT in the middle of a batch: the program ends by that signal, every output left is
// complete and correct, and no temporary file remains. A reader of standard error that goes
// away is no interruption: the batch goes on to the end.
#include "support/png_files.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace lumnex_test {
namespace {

namespace fs = std::filesystem;

bool has_temp_file(const std::string &folder)
{
    for (const std::string &name : list_folder(folder))
        if (name.find(".lumnex-") != std::string::npos)
            return true;
    return false;
}

TEST(Interrupt, LeavesOnlyCompleteOutputsAndNoTemporaryFiles)
{
    const int inputs = 40;
    ScratchFolder dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    std::vector<std::string> args = {"-j", "2", "-o", dir / "out"};
    std::vector<PngRecipe> recipes;
    for (int i = 0; i < inputs; ++i) {
        // Big and noisy enough that each file takes a while to compress.
        recipes.push_back(make_recipe(PNG_COLOR_TYPE_RGB, 16, false, false, 256, 256, static_cast<uint32_t>(i)));
        std::string name = dir / ("in/f" + std::to_string(i) + ".png");
        write_png(name, recipes.back());
        args.push_back(name);
    }

    std::string errors = dir / "errors.txt";
    int pid = start_lumnex(args, errors);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has_temp_file(dir / "out") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(has_temp_file(dir / "out")) << "no file was ever in progress";
    kill(pid, SIGINT);
    RunResult run = wait_lumnex(pid, errors);

    EXPECT_EQ(SIGINT, run.signal) << "exit code " << run.exit_code << ": " << run.errors;
    std::vector<std::string> left = list_folder(dir / "out");
    EXPECT_LT(left.size(), static_cast<size_t>(inputs)) << "the run ended before the signal";
    for (const std::string &name : left) {
        ASSERT_EQ(std::string::npos, name.find(".lumnex-")) << "temporary file left: " << name;
        int i = std::stoi(name.substr(1));
        EXPECT_TRUE(decode_png(dir / ("out/" + name)).image ==
                    magnify(expected_rgba(recipes[static_cast<size_t>(i)]), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE))
            << name;
    }
}

TEST(ClosedPipe, OnStandardErrorStopsTheReportNotTheWork)
{
    const int inputs = 8;
    ScratchFolder dir;
    fs::create_directory(dir / "out");
    // One file at a time, each a while in the making, so that most notes come after head left.
    std::vector<std::string> args = {"-v", "-j", "1", "-o", dir / "out"};
    std::vector<PngRecipe> recipes;
    for (int i = 0; i < inputs; ++i) {
        recipes.push_back(make_recipe(PNG_COLOR_TYPE_RGB, 16, false, false, 192, 192, static_cast<uint32_t>(i)));
        std::string name = dir / ("f" + std::to_string(i) + ".png");
        write_png(name, recipes.back());
        args.push_back(name);
    }
    const std::vector<std::string> into_head = {"bash", "-c", "set -o pipefail; \"$@\" 2>&1 | head -c 1 >/dev/null",
                                                "bash"};
    RunResult run = run_lumnex(args, RunOptions().through(into_head));

    EXPECT_EQ(0, run.exit_code) << "signal " << run.signal << ": " << run.errors;
    std::vector<std::string> expected;
    for (int i = 0; i < inputs; ++i)
        expected.push_back("f" + std::to_string(i) + ".png");
    ASSERT_EQ(expected, list_folder(dir / "out")) << "a temporary file left, or an output missing";
    for (int i = 0; i < inputs; ++i)
        EXPECT_TRUE(decode_png(dir / ("out/" + expected[static_cast<size_t>(i)])).image ==
                    magnify(expected_rgba(recipes[static_cast<size_t>(i)]), LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_AWARE))
            << expected[static_cast<size_t>(i)];
}

} // namespace
} // namespace lumnex_test
