#include "support/program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace lumnex_test {

namespace {

std::string temp_root()
{
    // An empty TMPDIR counts as unset; otherwise the names built from it would land in the root
    // folder.
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string errors_file_name()
{
    // mkstemp replaces the XXXXXX in place and creates the file, which reserves the name between
    // parallel tests. The descriptor is closed at once because the child opens the file again by
    // name.
    std::string name = temp_root() + "/lumnex-test-errors-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    return name;
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
            const std::string &errors, const RunOptions &options = {})
{
    std::vector<std::string> storage = argv;
    std::vector<char *> pointers;
    for (std::string &arg : storage)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // The child's peak counts the pages it shares with this process until it execs, and glibc
    // keeps freed heap pages: a test that made and dropped a large file would otherwise give
    // its child a peak above anything the program itself holds.
    malloc_trim(0);
    pid_t pid = fork();
    if (pid == 0) {
        int in_fd = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
        int out_fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = open(errors.empty() ? "/dev/null" : errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0)
            _exit(127);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0)
            _exit(127);
        for (const std::string &setting : options.environment) {
            const size_t equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    return pid;
}

std::vector<std::string> command_of(const std::vector<std::string> &args, const RunOptions &options)
{
    // With wrapper {"w", "-x"} and args {"in"} the command is w -x BINARY in; with no wrapper the
    // binary itself comes first.
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(lumnex_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

ScratchFolder::ScratchFolder()
{
    std::string name = temp_root() + "/lumnex-test-XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        ADD_FAILURE() << "cannot create a scratch folder in " << temp_root();
    // mkdtemp creates the folder with mode 0700, which would shut out a wrapper running as another
    // user.
    chmod(name.c_str(), 0755);
    path_ = name;
}

ScratchFolder::~ScratchFolder()
{
    // A destructor must not throw, so the overload that reports through an error code is used.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_file(const std::string &path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

Bytes read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << path << ": cannot write";
}

void write_file(const std::string &path, const Bytes &bytes)
{
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

bool file_exists(const std::string &path)
{
    std::error_code ignored;
    // symlink_status looks at the link itself instead of following it.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> list_folder(const std::string &path)
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives an empty list. The sort is needed because directory
    // order is unspecified.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Snapshot snapshot(const std::string &root)
{
    Snapshot result;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // Lexically: fs::relative looks the file up again, and throws when the program being
        // watched has renamed or removed it since the folder was read (a temporary file).
        std::string name = it->path().lexically_relative(root).string();
        // Links are tested first because is_directory follows them, and a link to a folder would
        // be recorded as a folder.
        if (it->is_symlink())
            result[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            result[name] = "/";
        else
            result[name] = read_file(it->path().string());
    }
    return result;
}

std::string describe(const Snapshot &snapshot)
{
    std::string text;
    for (const auto &[name, content] : snapshot)
        text += "  " + name + (content == "/" ? "/" : " (" + std::to_string(content.size()) + " bytes)") + "\n";
    return text.empty() ? "  (empty)\n" : text;
}

bool mentions(const std::string &text, const std::string &alternatives)
{
    auto lower = [](std::string s) {
        for (char &ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    const std::string haystack = lower(text);
    std::istringstream in(lower(alternatives));
    // Empty words are skipped, since find("") succeeds in any text: "crc||size" looks for two
    // words, and an empty list matches nothing.
    for (std::string word; std::getline(in, word, '|');)
        if (!word.empty() && haystack.find(word) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> RunResult::error_lines() const
{
    std::vector<std::string> lines;
    std::istringstream in(errors);
    // A final newline adds no extra line, but a blank line in the middle counts as one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string lumnex_binary() { return LUMNEX_CLI_BINARY; }

int start_lumnex(const std::vector<std::string> &args, const std::string &errors_file, const RunOptions &options)
{
    return spawn(command_of(args, options), options.stdin_file, options.stdout_file, errors_file, options);
}

RunResult wait_lumnex(int pid, const std::string &errors_file)
{
    RunResult result;
    int status = 0;
    rusage usage{};
    // wait4 is used instead of waitpid because it also returns this child's resource usage, whose
    // ru_maxrss is in KiB on Linux.
    if (wait4(pid, &status, 0, &usage) == pid) {
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.peak_rss_kib = usage.ru_maxrss;
    }
    // Read after the child has ended, when its output is complete, and then deleted; a second call
    // for the same file would find nothing.
    result.errors = read_file(errors_file);
    unlink(errors_file.c_str());
    return result;
}

RunResult run_lumnex(const std::vector<std::string> &args, const RunOptions &options)
{
    std::string errors = errors_file_name();
    return wait_lumnex(start_lumnex(args, errors, options), errors);
}

bool command_works(const std::vector<std::string> &argv)
{
    int status = 0;
    // Empty names send all three streams to /dev/null. A command that cannot be executed exits 127
    // and so counts as not working.
    pid_t pid = spawn(argv, "", "", "");
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

::testing::AssertionResult refused_in_one_line(const RunResult &result, const std::string &input,
                                               const std::string &reasons)
{
    if (result.exit_code != 1)
        return ::testing::AssertionFailure()
               << "exit status " << result.exit_code << " (signal " << result.signal << "), not 1; " << result.errors;
    const std::vector<std::string> lines = result.error_lines();
    if (lines.size() != 1)
        return ::testing::AssertionFailure() << lines.size() << " lines, not one: " << result.errors;
    // For input "a.png" the line must start "lumnex: a.png: ". Reasons are then sought only after
    // this prefix, so a word in the file's own name cannot satisfy the test.
    const std::string prefix = "lumnex: " + input + ": ";
    if (lines[0].compare(0, prefix.size(), prefix) != 0)
        return ::testing::AssertionFailure() << "the line does not begin '" << prefix << "': " << lines[0];
    if (!mentions(lines[0].substr(prefix.size()), reasons))
        return ::testing::AssertionFailure() << "the reason should say one of '" << reasons << "': " << lines[0];
    return ::testing::AssertionSuccess();
}

unsigned cpus_in_affinity_mask()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

} // namespace lumnex_test
