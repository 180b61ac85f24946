/*
 * Serves reads from the kept bytes first, then tops them up from the source, storing the new bytes
 * while keeping is on.
 */
#include "replay_source.h"

#include <algorithm>
#include <cstring>

namespace lumnex_io {

size_t ReplaySource::read_some(uint8_t *buffer, size_t size)
{
    size_t given = std::min(size, kept_.size() - position_);
    if (given > 0)
        std::memcpy(buffer, kept_.data() + position_, given);
    position_ += given;
    // Once keeping has stopped and the replay is used up, assigning a new vector releases the
    // memory, which clear() would not.
    if (!keeping_ && position_ == kept_.size() && !kept_.empty()) {
        kept_ = std::vector<uint8_t>();
        position_ = 0;
    }
    if (given == size)
        return given;
    size_t got = source_.read_some(buffer + given, size - given);
    if (keeping_) {
        kept_.insert(kept_.end(), buffer + given, buffer + given + got);
        position_ = kept_.size();
    }
    return given + got;
}

bool ReplaySource::read(uint8_t *buffer, size_t size) { return read_some(buffer, size) == size; }

} // namespace lumnex_io
