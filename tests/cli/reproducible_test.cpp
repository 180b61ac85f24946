// The same input and options give the same bytes however the program runs: any -j, one CPU or
// all of them, any kernel path of the magnifier, at every --compression level. Hash-based
// caches, build systems and diffs rely on it. The input is large enough to make many bands.
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

namespace lumnex_test {
namespace {

struct Way {
    const char *name;
    std::vector<std::string> flags;
    std::vector<std::string> environment;
    std::vector<std::string> wrapper;
};

class Reproducible : public ::testing::TestWithParam<const char *> {};

TEST_P(Reproducible, SameBytesWhateverTheThreadsCpusAndKernelPath)
{
    const std::string level = GetParam();
    ScratchFolder dir;
    write_png(dir / "in.png", make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 300, 260, 17));
    const std::vector<Way> ways = {
        {"j1", {"-j", "1"}, {}, {}},
        {"j2", {"-j", "2"}, {}, {}},
        {"j7", {"-j", "7"}, {}, {}},
        {"default", {}, {}, {}},
        {"one_cpu", {}, {}, {"taskset", "-c", "0"}},
        {"scalar", {"-j", "3"}, {"LUMNEX_SIMD=scalar"}, {}},
        {"sse2", {}, {"LUMNEX_SIMD=sse2"}, {}},
        {"avx2", {"-j", "1"}, {"LUMNEX_SIMD=avx2"}, {}},
        {"avx512", {"-j", "2"}, {"LUMNEX_SIMD=avx512"}, {}},
        {"grid_j1", {"-j", "1", "--grid", "30x26"}, {}, {}},
        {"grid_j5", {"-j", "5", "--grid", "30x26"}, {}, {}},
    };
    std::string reference, grid_reference;
    for (const Way &way : ways) {
        if (!way.wrapper.empty() && !command_works({way.wrapper[0], "-c", "0", "true"})) {
            ADD_FAILURE() << way.name << ": " << way.wrapper[0] << " does not run here";
            continue;
        }
        const std::string out = dir / (std::string(way.name) + ".png");
        std::vector<std::string> args = way.flags;
        args.insert(args.end(), {"--compression", level, dir / "in.png", out});
        RunOptions options = RunOptions().through(way.wrapper);
        options.environment = way.environment;
        RunResult run = run_lumnex(args, options);
        ASSERT_EQ(0, run.exit_code) << way.name << ": " << run.errors;
        const bool grid = std::string(way.name).rfind("grid", 0) == 0;
        std::string &first = grid ? grid_reference : reference;
        if (first.empty())
            first = read_file(out);
        else
            EXPECT_TRUE(first == read_file(out)) << way.name << " wrote other bytes";
    }
    EXPECT_TRUE(decode_png(dir / "j1.png").ok);
}

INSTANTIATE_TEST_SUITE_P(Levels, Reproducible, ::testing::Values("fast", "default", "best"),
                         [](const ::testing::TestParamInfo<const char *> &param) { return std::string(param.param); });

} // namespace
} // namespace lumnex_test
