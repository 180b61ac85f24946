// Faults around good inputs: an output folder that cannot be written, a disk that fills up or
// a file-size limit met during the write, a batch interrupted by a signal, the same input given
// twice, and an output that is the input itself. In each, a failure is one line naming the
// file, no temporary file is left, and nothing already in the folders is damaged.
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace lumnex_test {
namespace {

namespace fs = std::filesystem;

// An output folder with a file and a subfolder of its own, which no failure may disturb.
void fill_output_folder(const std::string &out)
{
    fs::create_directories(out + "/older");
    write_file(out + "/keep.png", sprite_png().bytes());
    write_file(out + "/older/notes.txt", std::string("kept"));
}

bool has_temp_file(const Snapshot &snapshot)
{
    for (const auto &entry : snapshot)
        if (entry.first.find(".lumnex-") != std::string::npos)
            return true;
    return false;
}

std::string quoted_lines(const RunResult &result)
{
    return "exit " + std::to_string(result.exit_code) + ", signal " + std::to_string(result.signal) +
           ", standard error:\n" + result.errors;
}

void expect_one_line(const RunResult &result, const std::string &file, const std::string &reason)
{
    std::cout << "[ message  ] " << result.errors;
    EXPECT_EQ(1, result.exit_code) << quoted_lines(result);
    std::vector<std::string> lines = result.error_lines();
    ASSERT_EQ(1u, lines.size()) << quoted_lines(result);
    const std::string prefix = "lumnex: " + file + ": ";
    EXPECT_EQ(prefix, lines[0].substr(0, prefix.size())) << lines[0];
    EXPECT_TRUE(mentions(lines[0], reason)) << "expected '" << reason << "' in: " << lines[0];
}

// --- The output folder cannot be written ------------------------------------------------------
// As root, permission bits stop nothing, so the run is made as another user, or through a
// read-only bind mount in a mount namespace of its own.

struct UnwritableCase {
    const char *name;
    std::vector<std::string> (*wrapper)(const std::string &out);
    const char *reason;
    friend void PrintTo(const UnwritableCase &c, std::ostream *out) { *out << c.name; }
};

std::vector<std::string> as_nobody(const std::string &)
{
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

std::vector<std::string> read_only_mount(const std::string &out)
{
    return {
        "unshare", "--mount", "--propagation", "private", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
        out};
}

const UnwritableCase unwritable_cases[] = {
    {"as_another_user", as_nobody, "cannot create: Permission denied"},
    {"read_only_mount", read_only_mount, "cannot create: Read-only file system"},
};

class UnwritableFolder : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableFolder, IsAnErrorForTheOutputAndChangesNothing)
{
    const UnwritableCase &c = GetParam();
    ScratchFolder dir;
    const std::string input = dir / "in.png", out = dir / "out";
    write_file(input, sprite_png().bytes());
    chmod(input.c_str(), 0644);
    fill_output_folder(out);
    chmod(out.c_str(), 0755);
    std::vector<std::string> wrapper = c.wrapper(out);
    std::vector<std::string> probe = wrapper;
    probe.insert(probe.end(), {lumnex_binary(), "--version"});
    if (!command_works(probe))
        GTEST_SKIP() << "this machine does not allow: " << wrapper[0] << " (" << c.name << ")";

    const Snapshot before = snapshot(out);
    RunResult result = run_lumnex({input, out + "/result.png"}, RunOptions().through(wrapper));
    expect_one_line(result, out + "/result.png", c.reason);
    EXPECT_TRUE(before == snapshot(out)) << describe(snapshot(out));
}

INSTANTIATE_TEST_SUITE_P(Ways, UnwritableFolder, ::testing::ValuesIn(unwritable_cases), CaseName());

// --- The write fails part-way -----------------------------------------------------------------
// A 256x256 noise image magnifies to a few hundred kilobytes of PNG, past the 64 KiB given.

struct WriteFailureCase {
    const char *name;
    bool tmpfs;        // a 64 KiB tmpfs mounted over the output folder (else the folder itself)
    const char *limit; // a shell prefix setting the limit, for the non-tmpfs cases
    const char *reason;
    friend void PrintTo(const WriteFailureCase &c, std::ostream *out) { *out << c.name; }
};

const WriteFailureCase write_failure_cases[] = {
    {"disk_full", true, "", "cannot write: No space left on device"},
    // A file-size limit ends a program by SIGXFSZ unless it is ignored; the program must still
    // fail cleanly, not die with a half-written temporary file.
    {"file_size_limit", false, "ulimit -f 64", "File too large"},
    {"file_size_limit_with_sigxfsz_ignored", false, "trap '' XFSZ; ulimit -f 64", "File too large"},
};

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteFailure, LeavesNoFileAndDamagesNothing)
{
    const WriteFailureCase &c = GetParam();
    ScratchFolder dir;
    const std::string input = dir / "in.png", out = dir / "out";
    write_file(input, noise_rgb_png(256, 256, 1).bytes());
    fill_output_folder(out);
    const Snapshot before = snapshot(out);

    std::vector<std::string> wrapper;
    std::string after_dir = out;
    if (c.tmpfs) {
        // The mount lives only as long as the namespace, so the script copies the folder's
        // content out after the run for the comparison.
        const std::string script =
            "mkdir -p \"$0.after\" && cp -a \"$0/.\" \"$0.seed\" && "
            "mount -t tmpfs -o size=64k lumnex-test \"$0\" && cp -a \"$0.seed/.\" \"$0\" || exit 97\n"
            "\"$@\"; status=$?\n"
            "cp -a \"$0/.\" \"$0.after\" && exit $status";
        wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, out};
        after_dir = out + ".after";
        if (!command_works({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs -o size=64k lumnex-probe \"$0\"", out}))
            GTEST_SKIP() << "this machine does not allow mounting a tmpfs; file_size_limit covers this";
    } else {
        wrapper = {"bash", "-c", std::string(c.limit) + "; exec \"$@\"", "bash"};
    }

    RunResult result = run_lumnex({input, out + "/result.png"}, RunOptions().through(wrapper));
    ASSERT_NE(97, result.exit_code) << "the tmpfs could not be set up: " << result.errors;
    expect_one_line(result, out + "/result.png", c.reason);
    const Snapshot after = snapshot(after_dir);
    EXPECT_FALSE(has_temp_file(after)) << describe(after);
    EXPECT_TRUE(before == after) << "before:\n" << describe(before) << "after:\n" << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Ways, WriteFailure, ::testing::ValuesIn(write_failure_cases), CaseName());

// --- A batch interrupted by a signal ----------------------------------------------------------

struct SignalCase {
    const char *name;
    int number;
    friend void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.name; }
};

const SignalCase signal_cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

class InterruptedBatch : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptedBatch, EndsByTheSignalWithOnlyCompleteOutputs)
{
    const int signal_number = GetParam().number;
    const int inputs = 24;
    ScratchFolder dir;
    const std::string out = dir / "out";
    fs::create_directories(dir / "in");
    fill_output_folder(out);
    const Snapshot before = snapshot(out);
    std::vector<std::string> args = {"-j", "2", "-o", out};
    for (int i = 0; i < inputs; ++i) {
        std::string name = dir / ("in/f" + std::to_string(i) + ".png");
        write_file(name, noise_rgb_png(256, 256, static_cast<uint32_t>(i)).bytes());
        args.push_back(name);
    }

    const std::string errors = dir / "errors.txt";
    int pid = start_lumnex(args, errors);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Signalled with some files done and one in progress, so that both kinds are checked.
    auto in_the_middle = [&] {
        Snapshot now = snapshot(out);
        size_t done = 0;
        for (const auto &entry : now)
            done += before.count(entry.first) == 0 && entry.first.find(".lumnex-") == std::string::npos;
        return has_temp_file(now) && done >= 2;
    };
    while (!in_the_middle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, signal_number);
    RunResult result = wait_lumnex(pid, errors);

    EXPECT_EQ(signal_number, result.signal) << quoted_lines(result);
    const Snapshot after = snapshot(out);
    EXPECT_FALSE(has_temp_file(after)) << describe(after);
    int complete = 0;
    for (const auto &[name, content] : after) {
        if (before.count(name) != 0) {
            EXPECT_EQ(before.at(name), content) << name << " was changed";
            continue;
        }
        // Every new file is a whole, valid PNG of the right pixels.
        Decoded output = decode_png(out + "/" + name);
        ASSERT_TRUE(output.ok) << name << ": " << output.error;
        Decoded input = decode_png(dir / ("in/" + name));
        ASSERT_TRUE(input.ok) << name;
        EXPECT_TRUE(magnify(input.image) == output.image) << name;
        ++complete;
    }
    for (const auto &entry : before)
        EXPECT_EQ(1u, after.count(entry.first)) << entry.first << " disappeared";
    EXPECT_LT(complete, inputs) << "the batch ended before the signal: the test proved nothing";
    EXPECT_GE(complete, 2) << "the signal came before any file was done";
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedBatch, ::testing::ValuesIn(signal_cases), CaseName());

// --- The same input twice ---------------------------------------------------------------------
// Both would be written to one output: the first is made, the second is refused by name
// (whatever the overwrite policy), and the run says one of two failed.

struct TwiceCase {
    const char *name;
    const char *second; // how the second mention names in/a.png
    friend void PrintTo(const TwiceCase &c, std::ostream *out) { *out << c.name; }
};

const TwiceCase twice_cases[] = {
    {"same_path", "in/a.png"},
    {"same_file_spelled_otherwise", "in/./a.png"},
};

class SameInputTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(SameInputTwice, IsMagnifiedOnceAndTheRepeatNamed)
{
    ScratchFolder dir;
    const std::string out = dir / "out";
    fs::create_directories(dir / "in");
    write_file(dir / "in/a.png", sprite_png().bytes());
    fill_output_folder(out);
    const Snapshot before = snapshot(out);

    const std::string second = dir / GetParam().second;
    RunResult result = run_lumnex({"--overwrite", "-o", out, dir / "in/a.png", second});
    std::cout << "[ message  ] " << result.errors;
    EXPECT_EQ(1, result.exit_code) << quoted_lines(result);
    std::vector<std::string> lines = result.error_lines();
    ASSERT_EQ(2u, lines.size()) << quoted_lines(result);
    EXPECT_EQ(0u, lines[0].rfind("lumnex: " + second + ": ", 0)) << lines[0];
    EXPECT_EQ("lumnex: 1 of 2 files failed", lines[1]);

    Snapshot after = snapshot(out);
    Decoded output = decode_png(out + "/a.png");
    ASSERT_TRUE(output.ok) << output.error;
    Decoded input = decode_png(dir / "in/a.png");
    EXPECT_TRUE(magnify(input.image) == output.image);
    after.erase("a.png");
    EXPECT_TRUE(before == after) << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Ways, SameInputTwice, ::testing::ValuesIn(twice_cases), CaseName());

// --- The output is the input ------------------------------------------------------------------
// Replacing an input with its own magnification destroys the original, so it is refused even
// with --overwrite, however the two paths are spelled.

struct SelfCase {
    const char *name;
    std::vector<std::string> args; // {dir} stands for the scratch folder
    friend void PrintTo(const SelfCase &c, std::ostream *out) { *out << c.name; }
};

const SelfCase self_cases[] = {
    {"single_file", {"{dir}/in/a.png", "{dir}/in/a.png"}},
    {"single_file_with_overwrite", {"--overwrite", "{dir}/in/a.png", "{dir}/in/a.png"}},
    {"output_folder_is_the_input_folder", {"--overwrite", "-o", "{dir}/in", "{dir}/in/a.png"}},
    {"input_through_a_symlink", {"--overwrite", "{dir}/in/link.png", "{dir}/in/a.png"}},
};

class OutputIsInput : public ::testing::TestWithParam<SelfCase> {};

TEST_P(OutputIsInput, IsRefusedAndTheInputKept)
{
    ScratchFolder dir;
    fs::create_directories(dir / "in");
    write_file(dir / "in/a.png", sprite_png().bytes());
    fs::create_symlink("a.png", dir / "in/link.png");
    const Snapshot before = snapshot(dir / "in");
    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        if (arg.rfind("{dir}", 0) == 0)
            arg = dir.path() + arg.substr(5);
        args.push_back(arg);
    }

    RunResult result = run_lumnex(args);
    std::cout << "[ message  ] " << result.errors;
    EXPECT_EQ(1, result.exit_code) << quoted_lines(result);
    std::vector<std::string> lines = result.error_lines();
    ASSERT_EQ(1u, lines.size()) << quoted_lines(result);
    const std::string named_a = "lumnex: " + dir.path() + "/in/a.png: ";
    const std::string named_link = "lumnex: " + dir.path() + "/in/link.png: ";
    EXPECT_TRUE(lines[0].rfind(named_a, 0) == 0 || lines[0].rfind(named_link, 0) == 0) << lines[0];
    const Snapshot after = snapshot(dir / "in");
    EXPECT_TRUE(before == after) << "the input folder changed:\n" << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputIsInput, ::testing::ValuesIn(self_cases), CaseName());

} // namespace
} // namespace lumnex_test
