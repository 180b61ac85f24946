// program.h: running the lumnex program in tests, and the files around it.
//
// A scratch folder per test; files read, written and listed, and snapshots of a folder's whole
// content, to prove that a failed run disturbed nothing; the real binary run with arguments,
// optionally through a wrapper command (another user, a mount namespace, a file-size limit),
// with standard input from and standard output to files, collecting its exit status, standard
// error and peak memory.
#ifndef LUMNEX_TESTS_SUPPORT_PROGRAM_H
#define LUMNEX_TESTS_SUPPORT_PROGRAM_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMNEX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUMNEX_TEST_SANITIZED 1
#endif
#endif

namespace lumnex_test {

// True in a sanitizer build, whose programs valgrind cannot run and whose memory figures
// measure the sanitizer: a child's peak also counts the test process it was forked from.
#ifdef LUMNEX_TEST_SANITIZED
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

using Bytes = std::vector<uint8_t>;

// Names a parameterised case after the name field of its parameter.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};

// Deletes itself with everything in it. Mode 0755, so that another user may look inside.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
Bytes read_bytes(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
void write_file(const std::string &path, const Bytes &bytes);
// True for anything at the path, a dangling link included.
bool file_exists(const std::string &path);
// Names in a folder (not recursive), sorted.
std::vector<std::string> list_folder(const std::string &path);

// Every file and folder under root: relative path -> content ("/" for a folder, "-> target"
// for a link).
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string &root);
std::string describe(const Snapshot &snapshot);

// True when text contains, ignoring case, one of the '|'-separated alternatives.
bool mentions(const std::string &text, const std::string &alternatives);

struct RunResult {
    int exit_code = -1; // -1 when ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    std::string errors; // standard error
    long peak_rss_kib = 0;
    std::vector<std::string> error_lines() const;
};

// How to run the program, built up as RunOptions().stdin_from(a).stdout_to(b).
struct RunOptions {
    std::string stdin_file;               // empty: /dev/null
    std::string stdout_file;              // empty: discarded
    std::vector<std::string> wrapper;     // a command that runs the program: wrapper + {lumnex} + args
    std::string working_dir;              // empty: the test's own
    std::vector<std::string> environment; // NAME=VALUE settings added to the test's environment

    RunOptions &stdin_from(std::string file)
    {
        stdin_file = std::move(file);
        return *this;
    }
    RunOptions &stdout_to(std::string file)
    {
        stdout_file = std::move(file);
        return *this;
    }
    RunOptions &through(std::vector<std::string> command)
    {
        wrapper = std::move(command);
        return *this;
    }
    RunOptions &in(std::string folder)
    {
        working_dir = std::move(folder);
        return *this;
    }
    RunOptions &with(std::string setting)
    {
        environment.push_back(std::move(setting));
        return *this;
    }
};

std::string lumnex_binary();
RunResult run_lumnex(const std::vector<std::string> &args, const RunOptions &options = {});

// Success when the run failed as a refused input must: exit status 1 and one line
// "lumnex: INPUT: REASON" whose reason mentions one of the '|'-separated alternatives.
::testing::AssertionResult refused_in_one_line(const RunResult &result, const std::string &input,
                                               const std::string &reasons);
// Starts the program and returns its process id; finish with wait_lumnex.
int start_lumnex(const std::vector<std::string> &args, const std::string &errors_file, const RunOptions &options = {});
RunResult wait_lumnex(int pid, const std::string &errors_file);
// True when the command runs and exits 0 (probes what the sandbox allows).
bool command_works(const std::vector<std::string> &argv);
// The CPUs this process may run on (its affinity mask, which the program's children inherit):
// under taskset there are fewer than std::thread::hardware_concurrency() reports.
unsigned cpus_in_affinity_mask();

} // namespace lumnex_test

#endif // LUMNEX_TESTS_SUPPORT_PROGRAM_H
