// A large image is magnified in bands streamed into the encoder, so the program's peak memory
// stays far below the size of its output; a small budget still gives a file the threads its
// bands can really afford; and a batch holds no more files at once than the
// CPUs it may use (the affinity mask, the control group's quota) and its memory budget allow.
#include "support/animations.h"
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace lumnex_test {
namespace {

TEST(Memory, PeakStaysFarBelowTheOutputSize)
{
    // AddressSanitizer keeps freed blocks in quarantine, up to 256 MiB: its peak is its own.
    if (sanitized_build)
        GTEST_SKIP() << "peak memory under a sanitizer measures the sanitizer";
    const uint32_t side = 2048;
    ScratchFolder dir;
    write_png(dir / "big.png", make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, side, side, 5));

    RunResult run = run_lumnex({dir / "big.png", "-"}); // standard output goes to /dev/null
    ASSERT_EQ(0, run.exit_code) << run.errors;

    const long output_kib = 16L * side * side * 4 / 1024; // 256 MiB of RGBA
    const long source_kib = 1L * side * side * 4 / 1024;  // 16 MiB
    // Expected: source + one band + libraries. The bound is generous for allocators and
    // machines, and still well under the output alone; under a sanitizer, whose figure also
    // counts the pages of the test process the child was forked from, only the latter holds.
    if (!sanitized_build) {
        EXPECT_LT(run.peak_rss_kib, source_kib + 96 * 1024) << "output is " << output_kib << " KiB";
    }
    EXPECT_LT(run.peak_rss_kib, output_kib * 3 / 4);
}

// A 1024x1024 sheet (4 MiB decoded) under a budget of 20 MiB: what its bands really cost
// leaves room for several workers, so the program starts threads for them, and its peak, the
// process's own pages included, stays within the budget. The bytes are those of one thread.
TEST(Memory, SmallBudgetGrantsTheThreadsItAffordsWithinIt)
{
    if (sanitized_build)
        GTEST_SKIP() << "peak memory under a sanitizer measures the sanitizer";
    if (!command_works({"strace", "-f", "-qq", "-o", "/dev/null", "true"}))
        GTEST_SKIP() << "strace does not run here";
    ScratchFolder dir;
    // A sheet of sprites, as the program is used.
    const Rgba sprite = decode_png_bytes(sprite_png().bytes()).image;
    write_rgba_png(dir / "in.png", tile(sprite, 1024 / sprite.width, 1024 / sprite.height));
    const std::vector<std::string> budget = {"-j", "8", "--max-memory", "20M", "-q"};
    auto with = [&](std::vector<std::string> args, const std::string &output) {
        args.insert(args.begin(), budget.begin(), budget.end());
        args.insert(args.end(), {dir / "in.png", dir / output});
        return args;
    };

    RunResult run = run_lumnex(with({}, "out.png"));
    ASSERT_EQ(0, run.exit_code) << run.errors;
    std::cout << "[ peak     ] " << run.peak_rss_kib / 1024 << " MiB\n";
    EXPECT_LT(run.peak_rss_kib, 20 * 1024);

    // Every thread the program starts, counted by the system calls that start them.
    const std::string calls = dir / "calls.txt";
    RunResult traced = run_lumnex(with({}, "traced.png"),
                                  RunOptions().through({"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", calls}));
    ASSERT_EQ(0, traced.exit_code) << traced.errors;
    const std::string trace = read_file(calls);
    size_t started = 0;
    for (size_t at = trace.find("clone"); at != std::string::npos; at = trace.find("clone", at + 1))
        ++started;
    const unsigned cpus = std::max(2u, std::min(4u, cpus_in_affinity_mask()));
    EXPECT_GE(started, cpus) << trace;

    RunResult alone = run_lumnex({"-j", "1", "-q", dir / "in.png", dir / "alone.png"});
    ASSERT_EQ(0, alone.exit_code) << alone.errors;
    EXPECT_TRUE(read_bytes(dir / "out.png") == read_bytes(dir / "alone.png"));
}

// Three 2048x4096 inputs, 32 MiB each decoded: one at a time, the peak is one of them and the
// bands; three at once, it passes the bound below by 30 MiB or more.
struct BatchWay {
    const char *name;
    std::vector<std::string> flags;
    // A shell script run before the program ("$0" is the scratch folder), or "".
    const char *setup;
    friend void PrintTo(const BatchWay &c, std::ostream *out) { *out << c.name; }
};

// A quota of one CPU in the control group's top file, seen only by this mount namespace;
// whichever of the v1 and v2 files the machine has. Exit 97: nothing could be set up.
const char quota_of_one_cpu[] =
    "printf '100000\\n' > \"$0/quota\"; printf '100000 100000\\n' > \"$0/cpu.max\"; bound=0; "
    "for f in /sys/fs/cgroup/cpu/cpu.cfs_quota_us /sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us; do "
    "[ -e \"$f\" ] && mount --bind \"$0/quota\" \"$f\" && bound=1; done; "
    "for f in /sys/fs/cgroup/cpu.max /sys/fs/cgroup/unified/cpu.max; do "
    "[ -e \"$f\" ] && mount --bind \"$0/cpu.max\" \"$f\" && bound=1; done; "
    "[ $bound = 1 ] || exit 97";

const BatchWay batch_ways[] = {
    {"pinned_to_one_cpu", {}, "exec taskset -c 0 \"$@\""},
    {"cpu_quota_of_one", {}, ""},
    {"memory_budget", {"-j", "3", "--max-memory", "50M"}, ""},
};

class BatchMemory : public ::testing::TestWithParam<BatchWay> {};

TEST_P(BatchMemory, HoldsOneLargeFileAtATime)
{
    if (sanitized_build)
        GTEST_SKIP() << "peak memory under a sanitizer measures the sanitizer";
    const BatchWay &way = GetParam();
    ScratchFolder dir;
    const uint32_t width = 2048, height = 4096;
    std::vector<std::string> args = way.flags;
    args.insert(args.end(), {"-q", "-o", dir / "out"});
    for (int i = 0; i < 3; ++i) {
        std::string name = dir / ("big" + std::to_string(i) + ".png");
        write_file(name, flat_rgba_png(width, height));
        args.push_back(name);
    }
    std::vector<std::string> wrapper;
    if (std::string(way.name) == "cpu_quota_of_one") {
        std::vector<std::string> probe = {
            "unshare", "--mount", "--propagation", "private", "sh", "-c", std::string(quota_of_one_cpu), dir.path()};
        if (!command_works(probe))
            GTEST_SKIP() << "this machine does not allow a mount namespace with a cgroup file bound over";
        wrapper = {"unshare",
                   "--mount",
                   "--propagation",
                   "private",
                   "sh",
                   "-c",
                   std::string(quota_of_one_cpu) + "; exec \"$@\"",
                   dir.path()};
    } else if (*way.setup != '\0') {
        if (!command_works({"taskset", "-c", "0", "true"}))
            GTEST_SKIP() << "taskset does not run here";
        wrapper = {"sh", "-c", way.setup, dir.path()};
    }

    RunResult run = run_lumnex(args, RunOptions().through(wrapper));
    ASSERT_EQ(0, run.exit_code) << run.errors;
    const long decoded_kib = 4L * width * height / 1024;
    std::cout << "[ peak     ] " << run.peak_rss_kib / 1024 << " MiB\n";
    EXPECT_LT(run.peak_rss_kib, decoded_kib + 48 * 1024);
    EXPECT_EQ(3u, list_folder(dir / "out").size());
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchMemory, ::testing::ValuesIn(batch_ways), CaseName());

// Four WebPs of 48 MiB each, nearly all of it an EXIF chunk: a WebP's bytes are held whole (the
// demuxer reads from memory), so they are reserved before they are read, and under a budget
// for one the files are read one at a time.
TEST(BatchMemory, ReadsOneLargeWebpAtATime)
{
    if (sanitized_build)
        GTEST_SKIP() << "peak memory under a sanitizer measures the sanitizer";
    ScratchFolder dir;
    Bytes webp = make_webp({filled(8, 8, 0x336699ffu), filled(8, 8, 0x996633ffu)}, {100, 100});
    ASSERT_EQ("VP8X", std::string(webp.begin() + 12, webp.begin() + 16));
    webp[20] |= 0x08; // EXIF
    const uint32_t exif_size = 48u << 20;
    webp.insert(webp.end(), {'E', 'X', 'I', 'F', 0, 0, 0, 0});
    set_le(webp, webp.size() - 4, exif_size, 4);
    webp.resize(webp.size() + exif_size, 0x2a);
    set_le(webp, 4, static_cast<uint32_t>(webp.size() - 8), 4);
    std::vector<std::string> args = {"-j", "4", "--max-memory", "64M", "-q", "-o", dir / "out"};
    for (int i = 0; i < 4; ++i) {
        write_file(dir / ("big" + std::to_string(i) + ".webp"), webp);
        args.push_back(dir / ("big" + std::to_string(i) + ".webp"));
    }
    RunResult run = run_lumnex(args);
    ASSERT_EQ(0, run.exit_code) << run.errors;
    std::cout << "[ peak     ] " << run.peak_rss_kib / 1024 << " MiB\n";
    EXPECT_LT(run.peak_rss_kib, (exif_size >> 10) + 40 * 1024);
    EXPECT_EQ(4u, list_folder(dir / "out").size());
}

} // namespace
} // namespace lumnex_test
