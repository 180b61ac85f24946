// failure.h: how the engine says what went wrong with one file.
//
// A failure concerns one side, the input's file (unreadable, corrupt, refused) or the output's
// (cannot be created or written), so that the program can name the right file; the message is
// a phrase fit to follow that file's name, such as "truncated PNG file (the data ends early)".
#ifndef LUMNEX_IMAGEIO_FAILURE_H
#define LUMNEX_IMAGEIO_FAILURE_H

#include <cstdint>
#include <string>
#include <utility>

namespace lumnex_io {

enum class FailedSide { none, input, output };

struct Failure {
    FailedSide failed = FailedSide::none;
    std::string message;
    bool ok() const { return failed == FailedSide::none; }
};

inline Failure failure_of(FailedSide side, std::string message) { return Failure{side, std::move(message)}; }

// "WIDTHxHEIGHT", as every message about a size writes it.
inline std::string size_text(uint64_t width, uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace lumnex_io

#endif
