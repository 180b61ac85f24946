/*
 * Reads and writes bytes through C streams, memory blocks and temporary files behind common
 * interfaces. Random reads enter through read_some_at, which serves small ones from a window and
 * passes the rest to the subclass's fetch; fetch reports a short result through ended() or
 * failed(). A stream that is not a regular file yields no random access of its own, so
 * SpooledInput copies it to disk as offsets are asked for and reads it back from there.
 */
#include "byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lumnex_io {

namespace {

std::string reason(int error_number) { return std::strerror(error_number); }

// Reads size bytes at offset from a file; fewer only at its end or on an error (errno set).
size_t pread_all(int fd, uint8_t *buffer, size_t size, uint64_t offset)
{
    size_t got = 0;
    while (got < size) {
        // pread leaves the descriptor's own position alone, so these reads do not move the C
        // stream that shares it.
        ssize_t now = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0) {
            // Zero bytes means the end of the file, which sets no errno; clearing it lets
            // FileInput::fetch tell the end from an error.
            if (now == 0)
                errno = 0;
            break;
        }
        got += static_cast<size_t>(now);
    }
    return got;
}

// A regular file read with pread, offsets counted from start.
class FileInput final : public RandomAccessInput {
public:
    FileInput(int fd, uint64_t start) : fd_(fd), start_(start) {}

private:
    size_t fetch(uint64_t offset, uint8_t *buffer, size_t size) override
    {
        size_t got = pread_all(fd_, buffer, size, start_ + offset);
        if (got < size) {
            if (errno == 0)
                ended();
            else
                failed(reason(errno));
        }
        return got;
    }
    int fd_;
    uint64_t start_;
};

} // namespace

size_t RandomAccessInput::read_some_at(uint64_t offset, uint8_t *buffer, size_t size)
{
    // A large read goes straight to the caller's buffer and leaves the window as it was.
    if (size >= window_size)
        return fetch(offset, buffer, size);
    const uint64_t window_end = window_offset_ + window_.size();
    // The request must lie wholly inside the window. With 65536 bytes held from offset 0, a read
    // of 10 at 65530 ends at 65540, so the window is read afresh from 65530.
    if (offset < window_offset_ || offset + size > window_end) {
        // A short window is the data's end, or a read error: both are met again below.
        window_.resize(window_size);
        const size_t got = fetch(offset, window_.data(), window_size);
        window_.resize(got);
        window_offset_ = offset;
    }
    const size_t given = offset - window_offset_ < window_.size()
                             ? std::min<size_t>(size, window_.size() - (offset - window_offset_))
                             : 0;
    if (given > 0)
        std::memcpy(buffer, window_.data() + (offset - window_offset_), given);
    return given;
}

size_t MemoryInput::fetch(uint64_t offset, uint8_t *buffer, size_t size)
{
    const size_t given = offset < size_ ? std::min<size_t>(size, size_ - offset) : 0;
    if (given > 0)
        std::memcpy(buffer, data_ + offset, given);
    if (given < size)
        ended();
    return given;
}

SpooledInput::~SpooledInput()
{
    if (fd_ >= 0)
        close(fd_);
}

bool SpooledInput::spool_to(uint64_t end)
{
    if (fd_ < 0) {
        const char *folder = std::getenv("TMPDIR");
        std::string dir = folder != nullptr && *folder != '\0' ? folder : "/tmp";
        // O_EXCL with O_TMPFILE keeps the file from ever being linked to a name; its space is
        // freed when the descriptor closes.
        fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // A file system without unnamed files: a named one, removed at once.
            std::string name = dir + "/.lumnex-input-XXXXXX";
            fd_ = mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0)
                unlink(name.c_str());
        }
        if (fd_ < 0) {
            failed("cannot make a temporary file for it in " + dir + ": " + reason(errno));
            return false;
        }
    }
    std::vector<uint8_t> block(window_size);
    // Whole blocks are copied, so an end of 65537 takes two. A short block stops the copying for
    // good, whether the source ended or failed; fetch asks the source which.
    while (spooled_ < end && !source_ended_) {
        const size_t got = source_.read_some(block.data(), block.size());
        source_ended_ = got < block.size();
        for (size_t written = 0; written < got;) {
            ssize_t now = pwrite(fd_, block.data() + written, got - written, static_cast<off_t>(spooled_ + written));
            if (now < 0 && errno == EINTR)
                continue;
            if (now < 0) {
                failed("cannot keep it in a temporary file: " + reason(errno));
                return false;
            }
            written += static_cast<size_t>(now);
        }
        // Advanced only once the whole block is on disk, so the bytes below spooled_ can be read
        // back.
        spooled_ += got;
    }
    return true;
}

size_t SpooledInput::fetch(uint64_t offset, uint8_t *buffer, size_t size)
{
    if (!spool_to(offset + size))
        return 0;
    // With 100 bytes spooled in all, a fetch of 65536 at offset 90 has 10 available; those are
    // returned and the shortfall is put down to the source's end or its error.
    const size_t available = offset < spooled_ ? static_cast<size_t>(std::min<uint64_t>(size, spooled_ - offset)) : 0;
    const size_t got = pread_all(fd_, buffer, available, offset);
    if (got < available)
        failed("cannot read it back from its temporary file: " + reason(errno));
    else if (got < size && source_.at_end())
        ended();
    else if (got < size)
        failed(source_.error());
    return got;
}

FileSource::FileSource(std::FILE *file) : file_(file)
{
    // Only a regular file gets a start_, taken from the stream's present position; for a pipe it
    // stays -1 and random_access gives nullptr.
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        start_ = ftello(file);
}

std::unique_ptr<RandomAccessInput> FileSource::random_access()
{
    if (start_ < 0)
        return nullptr;
    return std::make_unique<FileInput>(fileno(file_), static_cast<uint64_t>(start_));
}

bool FileSource::read(uint8_t *buffer, size_t size)
{
    size_t got = std::fread(buffer, 1, size, file_);
    if (got == size)
        return true;
    if (std::ferror(file_)) {
        error_ = std::strerror(errno);
    } else {
        at_end_ = true;
        error_ = "unexpected end of file";
    }
    return false;
}

size_t FileSource::read_some(uint8_t *buffer, size_t size)
{
    size_t got = std::fread(buffer, 1, size, file_);
    if (got < size && std::ferror(file_)) {
        error_ = std::strerror(errno);
    } else if (got < size) {
        at_end_ = true;
        error_ = "unexpected end of file";
    }
    return got;
}

size_t MemorySource::read_some(uint8_t *buffer, size_t size)
{
    // position_ never passes size_, so the subtraction cannot wrap.
    size = std::min(size, size_ - position_);
    if (size > 0)
        std::memcpy(buffer, data_ + position_, size);
    position_ += size;
    return size;
}

bool MemorySource::read(uint8_t *buffer, size_t size)
{
    // All or nothing: a refused read copies nothing and leaves position_ where it was.
    if (size > size_ - position_)
        return false;
    std::memcpy(buffer, data_ + position_, size);
    position_ += size;
    return true;
}

bool FileSink::write(const uint8_t *data, size_t size)
{
    // Success may mean only that the bytes reached the stream's buffer; a later write or flush can
    // still report the failure.
    if (std::fwrite(data, 1, size, file_) == size)
        return true;
    error_ = std::strerror(errno);
    return false;
}

bool FileSink::flush()
{
    if (std::fflush(file_) == 0)
        return true;
    error_ = std::strerror(errno);
    return false;
}

bool VectorSink::write(const uint8_t *data, size_t size)
{
    // Running out of memory becomes a false return, like a failed write to a file.
    try {
        bytes_.insert(bytes_.end(), data, data + size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

} // namespace lumnex_io
