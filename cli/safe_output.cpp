#include "safe_output.h"

#include "interrupt_cleanup.h"
#include "quoted_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace lumnex_cli {

namespace {

// mkstemp makes files only the owner may read; the output gets the usual mode under the umask.
// Read before main, while the program has one thread, since reading the umask means setting it.
const mode_t output_mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}();

// Leaves room for the prefix and suffix within the usual 255-byte limit of a file name.
constexpr size_t longest_name_kept = 200;

std::string reason(int error_number) { return std::strerror(error_number); }

// O_PATH: a folder that may be written but not listed still takes the temporary file.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens the folder that the output relative (a path below root) goes into, one folder at a
// time from root, making each one missing and following no link; -1 with error when it cannot.
int open_folder_below(const std::string &root, const fs::path &relative, std::string &error)
{
    std::error_code made;
    fs::create_directories(root, made);
    if (made) {
        error = "cannot create its folder: " + made.message();
        return -1;
    }
    int fd = ::open(root.c_str(), folder_flags);
    if (fd < 0) {
        error = "cannot create: " + reason(errno);
        return -1;
    }
    fs::path reached(root);
    for (const fs::path &step : relative.parent_path()) {
        const std::string part = step.string();
        if (part.empty() || part == ".")
            continue;
        reached /= step;
        int next = part == ".." ? -1 : openat(fd, part.c_str(), folder_flags | O_NOFOLLOW);
        if (next < 0 && part != ".." && errno == ENOENT) {
            if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
                error = "cannot create its folder: " + reason(errno);
                close(fd);
                return -1;
            }
            next = openat(fd, part.c_str(), folder_flags | O_NOFOLLOW);
        }
        if (next < 0) {
            const int open_errno = errno;
            struct stat step_info {};
            const bool is_link = fstatat(fd, part.c_str(), &step_info, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISLNK(step_info.st_mode);
            close(fd);
            if (part == "..")
                error = "not written: its path leads out of " + quoted_name(root);
            else if (is_link)
                error = "not written: its folder " + quoted_name(reached.string()) +
                        " is a symbolic link, and no output below -o goes through one";
            else
                error = "cannot create its folder: " + reason(open_errno);
            return -1;
        }
        close(fd);
        fd = next;
    }
    return fd;
}

// The output's name resolved when it is a link that leads somewhere; false with error when it
// leads nowhere.
bool resolve_link(fs::path &path, std::string &error)
{
    std::error_code resolved;
    fs::path target = fs::canonical(path, resolved);
    if (resolved) {
        error = "is a symbolic link to " + quoted_name(fs::read_symlink(path, resolved).string()) +
                ", which does not exist; not written through";
        return false;
    }
    path = target;
    return true;
}

} // namespace

SafeOutput::~SafeOutput() { discard(); }

bool SafeOutput::open(const std::string &output, const std::string &output_folder, std::string &error)
{
    fs::path path(output);
    int folder = -1;
    struct stat existing {};
    const bool below_folder = !output_folder.empty() && output.compare(0, output_folder.size(), output_folder) == 0;
    if (below_folder) {
        folder = open_folder_below(output_folder, fs::path(output.substr(output_folder.size())).relative_path(), error);
        if (folder < 0)
            return false;
        const std::string name = path.filename().string();
        if (fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode)) {
            close(folder);
            folder = -1;
            // The folders on the way are no links: the link's own target is followed, as asked.
            if (!resolve_link(path, error))
                return false;
        }
    } else if (lstat(output.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode) && !resolve_link(path, error)) {
        return false;
    }
    const fs::path folder_path = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (folder < 0) {
        folder = ::open(folder_path.c_str(), folder_flags);
        if (folder < 0) {
            error = "cannot create: " + reason(errno);
            return false;
        }
    }
    folder_fd_ = folder;
    const std::string final_name = path.filename().string();
    bool replacing = false;
    if (fstatat(folder, final_name.c_str(), &existing, 0) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            error = "is a folder";
            discard();
            return false;
        }
        replacing = true;
    }
    std::string temp = "." + final_name.substr(0, longest_name_kept) + ".lumnex-XXXXXX";
    int fd = create_registered_temp(folder, temp);
    if (fd < 0) {
        // Replacing needs a new file beside the old one; say so when the folder refuses it.
        error = replacing ? "cannot create the temporary file that replaces it in " +
                                quoted_name(path.parent_path().empty() ? std::string(".") : folder_path.string()) +
                                ": " + reason(errno)
                          : "cannot create: " + reason(errno);
        discard();
        return false;
    }
    final_name_ = final_name;
    temp_name_ = temp;
    if (replacing) {
        // Only root may give a file away: for anyone else a failure leaves the file the
        // runner's, as any new file is. The owner first, since a change of owner clears the
        // set-user-ID bits that the mode then restores.
        static_cast<void>(fchown(fd, existing.st_uid, existing.st_gid) == 0);
        fchmod(fd, existing.st_mode & 07777);
    } else {
        fchmod(fd, output_mode);
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        error = "cannot create: " + reason(errno);
        close(fd);
        discard();
        return false;
    }
    return true;
}

bool SafeOutput::commit(bool replace_existing, std::string &error)
{
    int failure = 0;
    if (std::fflush(stream_) != 0 || fsync(fileno(stream_)) != 0)
        failure = errno;
    if (std::fclose(stream_) != 0 && failure == 0)
        failure = errno;
    stream_ = nullptr;
    if (failure != 0) {
        error = "cannot write: " + reason(failure);
        discard();
        return false;
    }
    if (rename_registered_temp(folder_fd_, temp_name_, final_name_, replace_existing) != 0) {
        int rename_errno = errno;
        error = rename_errno == EEXIST ? "appeared while it was being made; left as it is"
                                       : "cannot put in place: " + reason(rename_errno);
        discard();
        return false;
    }
    temp_name_.clear();
    discard();
    return true;
}

void SafeOutput::discard()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_name_.empty()) {
        remove_registered_temp(folder_fd_, temp_name_);
        temp_name_.clear();
    }
    if (folder_fd_ >= 0) {
        close(folder_fd_);
        folder_fd_ = -1;
    }
}

} // namespace lumnex_cli
