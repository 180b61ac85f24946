// byte_stream.h: where the readers read a file's bytes from and the writers write them to.
//
// A ByteSource hands out the bytes of one file in order; a ByteSink takes the bytes of one file
// in order. Each comes in two kinds: an open C stream (a file, standard input or output) and a
// block of memory, so that the same decode-magnify-encode path serves the program and the
// in-memory entry point. A call answers whether it went well, as a C stream does, and when it
// fails, error() says why in a few plain words (the operating system's reason for a file); the
// stream is then of no further use. The reader or writer that made the call turns that into its
// Failure (failure.h), in its own words: "cannot read: " or "cannot write: " and the reason, or
// a file cut short ("truncated GIF file ...") when at_end() says the data ran out. libpng's I/O
// callbacks (libpng_glue.h) call the streams too, and can only pass on that they failed.
//
// An animation is read twice (once to learn its structure, once frame by frame), so its readers
// take a RandomAccessInput: the same bytes, readable at any offset. A block of memory and a
// regular file give one directly (ByteSource::random_access); any other stream, such as a
// pipe, is copied as it is read into an unnamed temporary file (SpooledInput), so that memory
// never grows with the size of the input. Not thread-safe: one reader at a time.
#ifndef LUMNEX_IMAGEIO_BYTE_STREAM_H
#define LUMNEX_IMAGEIO_BYTE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lumnex_io {

class RandomAccessInput {
public:
    virtual ~RandomAccessInput() = default;
    // Reads up to size bytes from offset and returns how many: fewer only at the end of the
    // data or on an error (at_end tells which). Small reads are served from a window of
    // window_size bytes read at once.
    size_t read_some_at(uint64_t offset, uint8_t *buffer, size_t size);
    bool read_at(uint64_t offset, uint8_t *buffer, size_t size) { return read_some_at(offset, buffer, size) == size; }
    // True when the last short read ran out of data rather than meeting an error.
    bool at_end() const { return at_end_; }
    const std::string &error() const { return error_; }

    static constexpr size_t window_size = size_t{1} << 16;

protected:
    // As read_some_at, unbuffered; a short read calls ended() or failed().
    virtual size_t fetch(uint64_t offset, uint8_t *buffer, size_t size) = 0;
    void ended()
    {
        at_end_ = true;
        error_ = "unexpected end of data";
    }
    void failed(std::string why)
    {
        at_end_ = false;
        error_ = std::move(why);
    }

private:
    std::vector<uint8_t> window_;
    uint64_t window_offset_ = 0;
    bool at_end_ = false;
    std::string error_;
};

// Memory the caller keeps alive.
class MemoryInput final : public RandomAccessInput {
public:
    MemoryInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

private:
    size_t fetch(uint64_t offset, uint8_t *buffer, size_t size) override;
    const uint8_t *data_;
    size_t size_;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The source's bytes from its first, at any offset, when it can give them without a copy
    // (a block of memory, a regular file); else nullptr. Valid while the source lives.
    virtual std::unique_ptr<RandomAccessInput> random_access() { return nullptr; }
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

// Reads from a stream the caller opened and will close, from where it stands when given.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE *file);
    bool read(uint8_t *buffer, size_t size) override;
    size_t read_some(uint8_t *buffer, size_t size) override;
    bool at_end() const override { return at_end_; }
    std::string error() const override { return error_; }
    std::unique_ptr<RandomAccessInput> random_access() override;

private:
    std::FILE *file_;
    int64_t start_ = -1; // the offset of the first byte, for a regular file; else -1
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
    std::unique_ptr<RandomAccessInput> random_access() override { return std::make_unique<MemoryInput>(data_, size_); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// A source's bytes, from where it stands, copied into an unnamed temporary file (in $TMPDIR,
// else /tmp) as far as they have been asked for: no more than a window past the furthest
// offset asked, so a reader that refuses the data early stops the reading there.
class SpooledInput final : public RandomAccessInput {
public:
    explicit SpooledInput(ByteSource &source) : source_(source) {}
    ~SpooledInput() override;
    SpooledInput(const SpooledInput &) = delete;
    SpooledInput &operator=(const SpooledInput &) = delete;

private:
    size_t fetch(uint64_t offset, uint8_t *buffer, size_t size) override;
    bool spool_to(uint64_t end);
    ByteSource &source_;
    int fd_ = -1;
    uint64_t spooled_ = 0;
    bool source_ended_ = false;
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

} // namespace lumnex_io

#endif
