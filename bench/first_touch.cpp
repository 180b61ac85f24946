/*
 * Times a piece of work in a newly started process and carries the figure back through a pipe. The
 * parent, in time_in_child, spawns its own executable with a flag that names the work; the child's
 * run_as_child finds the flag, times the work and prints the nanoseconds on standard output, which
 * is the write end of the pipe. A value of -1 means failure on both sides.
 */
#include "first_touch.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lumnex/hq4x.h>

extern char **environ;

namespace lumnex_bench {

namespace {

constexpr std::size_t kTableBytes = std::size_t(1) << 26; // 64 MiB, the size of RGBtoYUV

double now_ns()
{
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

double time_init()
{
    const double start = now_ns();
    init_rgb_to_yuv();
    return now_ns() - start;
}

double time_fresh_memset()
{
    // The kernel backs an anonymous private mapping page by page at the first write, so the memset
    // pays for the page faults too.
    void *p = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return -1;
    const double start = now_ns();
    std::memset(p, 0x5A, kTableBytes);
    const double elapsed = now_ns() - start;
    munmap(p, kTableBytes);
    return elapsed;
}

} // namespace

bool run_as_child(int argc, char **argv)
{
    const char prefix[] = "--lumnex_child=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, sizeof prefix - 1) != 0)
            continue;
        const char *what = argv[i] + sizeof prefix - 1;
        // An unknown WHAT leaves -1, which is printed like a time and reaches the parent as a
        // failure.
        double ns = -1;
        if (std::strcmp(what, kChildInit) == 0)
            ns = time_init();
        else if (std::strcmp(what, kChildMemset) == 0)
            ns = time_fresh_memset();
        std::printf("%.0f\n", ns);
        return true;
    }
    return false;
}

double time_in_child(const std::string &what)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string arg = "--lumnex_child=" + what;
    char exe[] = "/proc/self/exe";
    char *argv[] = {exe, const_cast<char *>(arg.c_str()), nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end must be closed before reading, or read would never report end of
    // file.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    char text[64] = {};
    std::size_t got = 0;
    ssize_t n;
    // A pipe may deliver the text in pieces. Reading stops at 63 bytes, so the last zero byte
    // still ends the string for strtod.
    while (got + 1 < sizeof text && (n = read(out[0], text + got, sizeof text - 1 - got)) > 0)
        got += std::size_t(n);
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtod(text, nullptr);
}

} // namespace lumnex_bench
