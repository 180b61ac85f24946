// SIGINT in the middle of a batch: the program ends by that signal, every output left is
// complete and correct, and no temporary file remains.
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

} // namespace
} // namespace lumnex_test
