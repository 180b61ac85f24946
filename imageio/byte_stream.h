// byte_stream.h: where the PNG codec reads its bytes from and writes them to.
//
// A ByteSource hands out the bytes of one PNG in order; a ByteSink takes the bytes of one PNG in
// order. Each comes in two kinds: an open C stream (a file, standard input or output) and a
// block of memory, so that the same decode-magnify-encode path serves the program and the
// in-memory entry point. When a call fails, error() says why in a few plain words
// (the operating system's reason for a file); the stream is then of no further use.
#ifndef LUMNEX_IMAGEIO_BYTE_STREAM_H
#define LUMNEX_IMAGEIO_BYTE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumnex_png {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills buffer with exactly size bytes, or returns false (end of data or a read error).
    virtual bool read(uint8_t *buffer, size_t size) = 0;
    // Reads up to size bytes and returns how many: fewer only at the end of the data or on an
    // error (at_end tells which).
    virtual size_t read_some(uint8_t *buffer, size_t size) = 0;
    // True when the last failed read ran out of data rather than meeting an error.
    virtual bool at_end() const = 0;
    virtual std::string error() const = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const uint8_t *data, size_t size) = 0;
    virtual bool flush() = 0;
    virtual std::string error() const = 0;
};

// Reads from a stream the caller opened and will close.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE *file) : file_(file) {}
    bool read(uint8_t *buffer, size_t size) override;
    size_t read_some(uint8_t *buffer, size_t size) override;
    bool at_end() const override { return at_end_; }
    std::string error() const override { return error_; }

private:
    std::FILE *file_;
    bool at_end_ = false;
    std::string error_;
};

// Reads a block of memory the caller keeps alive.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool read(uint8_t *buffer, size_t size) override;
    size_t read_some(uint8_t *buffer, size_t size) override;
    bool at_end() const override { return true; }
    std::string error() const override { return "unexpected end of data"; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// Writes to a stream the caller opened and will close; flush() makes every byte reach it.
class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE *file) : file_(file) {}
    bool write(const uint8_t *data, size_t size) override;
    bool flush() override;
    std::string error() const override { return error_; }

private:
    std::FILE *file_;
    std::string error_;
};

// Appends to a vector the caller owns.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    bool write(const uint8_t *data, size_t size) override;
    bool flush() override { return true; }
    std::string error() const override { return "out of memory"; }

private:
    std::vector<uint8_t> &bytes_;
};

} // namespace lumnex_png

#endif
