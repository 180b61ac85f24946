// A thread waiting in sigwait, rather than a signal handler, does the cleanup: it may take the
// registry's lock and use ordinary calls, so no file is renamed while it removes them.
#include "interrupt_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace lumnex_cli {

namespace {

using Registered = std::pair<int, std::string>; // the folder's descriptor and the name in it

std::mutex registry_lock;
std::set<Registered> registered;
bool interrupted = false;
void (*interrupt_hook)() = nullptr;
sigset_t cleanup_signals;

// The check for an existing output happens early; this makes sure that a file which appeared
// since is not replaced either.
int rename_without_replacing(int folder_fd, const std::string &from, const std::string &to)
{
    if (renameat2(folder_fd, from.c_str(), folder_fd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without RENAME_NOREPLACE: a hard link fails the same way on an existing name.
    if (linkat(folder_fd, from.c_str(), folder_fd, to.c_str(), 0) != 0)
        return -1;
    unlinkat(folder_fd, from.c_str(), 0);
    return 0;
}

// mkstemp within a folder descriptor: the X's become letters and digits until the name is new.
int create_unique(int folder_fd, std::string &name_template)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t suffix = name_template.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        for (size_t i = 0; i < 6; ++i)
            name_template[suffix + i] = letters[random[i] % (sizeof letters - 1)];
        int fd = openat(folder_fd, name_template.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void wait_and_clean_up()
{
    int signal_number = 0;
    if (sigwait(&cleanup_signals, &signal_number) != 0)
        return;
    registry_lock.lock(); // held until the process ends, so no rename can slip in
    interrupted = true;
    for (const Registered &file : registered)
        unlinkat(file.first, file.second.c_str(), 0);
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
    // A closed pipe would end the process by SIGPIPE in the middle of a write, the same way.
    signal(SIGPIPE, SIG_IGN);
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

int create_registered_temp(int folder_fd, std::string &name_template)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    if (interrupted) {
        errno = EINTR;
        return -1;
    }
    int fd = create_unique(folder_fd, name_template);
    if (fd >= 0)
        registered.emplace(folder_fd, name_template);
    return fd;
}

int rename_registered_temp(int folder_fd, const std::string &temp_name, const std::string &final_name, bool replace)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    if (interrupted) {
        errno = EINTR;
        return -1;
    }
    int result = replace ? renameat(folder_fd, temp_name.c_str(), folder_fd, final_name.c_str())
                         : rename_without_replacing(folder_fd, temp_name, final_name);
    if (result == 0)
        registered.erase(Registered(folder_fd, temp_name));
    return result;
}

void remove_registered_temp(int folder_fd, const std::string &temp_name)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    unlinkat(folder_fd, temp_name.c_str(), 0);
    registered.erase(Registered(folder_fd, temp_name));
}

} // namespace lumnex_cli
