// A thread waiting in sigwait, rather than a signal handler, does the cleanup: it may take the
// registry's lock and use ordinary calls, so no file is renamed while it removes them.
#include "interrupt_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

namespace lumnex_cli {

namespace {

std::mutex registry_lock;
std::set<std::string> registered;
bool interrupted = false;
void (*interrupt_hook)() = nullptr;
sigset_t cleanup_signals;

// The check for an existing output happens early; this makes sure that a file which appeared
// since is not replaced either.
int rename_without_replacing(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without RENAME_NOREPLACE: a hard link fails the same way on an existing name.
    if (link(from.c_str(), to.c_str()) != 0)
        return -1;
    unlink(from.c_str());
    return 0;
}

void wait_and_clean_up()
{
    int signal_number = 0;
    if (sigwait(&cleanup_signals, &signal_number) != 0)
        return;
    registry_lock.lock(); // held until the process ends, so no rename can slip in
    interrupted = true;
    for (const std::string &path : registered)
        unlink(path.c_str());
    if (interrupt_hook != nullptr)
        interrupt_hook();
    signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    _exit(128 + signal_number); // not reached: the default action ends the process
}

} // namespace

void start_interrupt_cleanup()
{
    // A file-size limit (ulimit -f) would end the process by SIGXFSZ in the middle of a write,
    // leaving its temporary file behind; ignored, the write fails with EFBIG and the file's
    // failure is reported and cleaned up like a full disk.
    signal(SIGXFSZ, SIG_IGN);
    sigemptyset(&cleanup_signals);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&cleanup_signals, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &cleanup_signals, nullptr);
    std::thread(wait_and_clean_up).detach();
}

void set_interrupt_hook(void (*hook)())
{
    std::lock_guard<std::mutex> guard(registry_lock);
    interrupt_hook = hook;
}

int create_registered_temp(std::string &path_template)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    if (interrupted) {
        errno = EINTR;
        return -1;
    }
    int fd = mkstemp(path_template.data());
    if (fd >= 0)
        registered.insert(path_template);
    return fd;
}

int rename_registered_temp(const std::string &temp_path, const std::string &final_path, bool replace)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    if (interrupted) {
        errno = EINTR;
        return -1;
    }
    int result =
        replace ? rename(temp_path.c_str(), final_path.c_str()) : rename_without_replacing(temp_path, final_path);
    if (result == 0)
        registered.erase(temp_path);
    return result;
}

void remove_registered_temp(const std::string &temp_path)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    unlink(temp_path.c_str());
    registered.erase(temp_path);
}

} // namespace lumnex_cli
