// replay_source.h: a source that keeps what it reads, so that reading can start over.
//
// The program learns what kind of file it has from its first bytes (a GIF's signature) and,
// for a PNG, from its chunks before the image data (an acTL chunk makes it animated), but
// standard input cannot be read twice. So the first reads go through a ReplaySource: it keeps
// every byte it hands out until stop_keeping(); rewind() starts again from the first byte, the
// kept bytes given out again before any new one. Memory: the bytes kept, which for a still PNG
// from a stream are its chunks before the image data; a source that can be read again where it
// lies (random_access) is not kept beyond its signature.
#ifndef LUMNEX_IMAGEIO_REPLAY_SOURCE_H
#define LUMNEX_IMAGEIO_REPLAY_SOURCE_H

#include "byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumnex_io {

class ReplaySource final : public ByteSource {
public:
    explicit ReplaySource(ByteSource &source) : source_(source) {}

    bool read(uint8_t *buffer, size_t size) override;
    size_t read_some(uint8_t *buffer, size_t size) override;
    bool at_end() const override { return source_.at_end(); }
    std::string error() const override { return source_.error(); }
    // The source's own, from its first byte: the bytes kept are its first ones.
    std::unique_ptr<RandomAccessInput> random_access() override { return source_.random_access(); }

    // Only while keeping.
    void rewind() { position_ = 0; }
    // The bytes kept and not yet given out again are still given out; then the source's own.
    void stop_keeping() { keeping_ = false; }

private:
    ByteSource &source_;
    std::vector<uint8_t> kept_;
    size_t position_ = 0; // in kept_: the next byte to give out again
    bool keeping_ = true;
};

} // namespace lumnex_io

#endif
