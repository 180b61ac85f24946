#include "byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace lumnex_png {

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
    size = std::min(size, size_ - position_);
    if (size > 0)
        std::memcpy(buffer, data_ + position_, size);
    position_ += size;
    return size;
}

bool MemorySource::read(uint8_t *buffer, size_t size)
{
    if (size > size_ - position_)
        return false;
    std::memcpy(buffer, data_ + position_, size);
    position_ += size;
    return true;
}

bool FileSink::write(const uint8_t *data, size_t size)
{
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
    try {
        bytes_.insert(bytes_.end(), data, data + size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

} // namespace lumnex_png
