#include "safe_output.h"

#include "interrupt_cleanup.h"
#include "quoted_name.h"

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

} // namespace

SafeOutput::~SafeOutput() { discard(); }

bool SafeOutput::open(const std::string &output, bool make_folders, std::string &error)
{
    fs::path path(output);
    struct stat existing {};
    bool replacing = false;
    if (lstat(output.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
        std::error_code resolved;
        fs::path target = fs::canonical(path, resolved);
        if (resolved) {
            error = "is a symbolic link to " + quoted_name(fs::read_symlink(path, resolved).string()) +
                    ", which does not exist; not written through";
            return false;
        }
        path = target;
    }
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            error = "is a folder";
            return false;
        }
        replacing = true;
    }
    fs::path folder = path.parent_path();
    if (make_folders && !folder.empty()) {
        std::error_code made;
        fs::create_directories(folder, made);
        if (made) {
            error = "cannot create its folder: " + made.message();
            return false;
        }
    }
    std::string name = path.filename().string().substr(0, longest_name_kept);
    std::string temp = (folder / ("." + name + ".lumnex-XXXXXX")).string();
    int fd = create_registered_temp(temp);
    if (fd < 0) {
        // Replacing needs a new file beside the old one; say so when the folder refuses it.
        error = replacing ? "cannot create the temporary file that replaces it in " +
                                quoted_name(folder.empty() ? std::string(".") : folder.string()) + ": " + reason(errno)
                          : "cannot create: " + reason(errno);
        return false;
    }
    final_path_ = path.string();
    temp_path_ = temp;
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
    if (rename_registered_temp(temp_path_, final_path_, replace_existing) != 0) {
        int rename_errno = errno;
        error = rename_errno == EEXIST ? "appeared while it was being made; left as it is"
                                       : "cannot put in place: " + reason(rename_errno);
        discard();
        return false;
    }
    temp_path_.clear();
    return true;
}

void SafeOutput::discard()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_path_.empty()) {
        remove_registered_temp(temp_path_);
        temp_path_.clear();
    }
}

} // namespace lumnex_cli
