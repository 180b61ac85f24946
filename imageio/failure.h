// failure.h: how the engine says what went wrong with one file.
//
// Every part of the engine (readers, outputs, the band pipeline, the memory budget) reports a
// failure as one Failure: a code for what failed and the message, a phrase fit to follow the
// name of the file it concerns, such as "truncated PNG file (the data ends early)". The code
// says which file the program names: the input's for a file that is unreadable, corrupt or
// refused, and for a lack of memory or threads while it is magnified; the output's for one that
// cannot be created or written. The messages are the ones users read, so they are kept word for
// word; failure_name gives the code's own short name, for logs and tests.
#ifndef LUMNEX_IMAGEIO_FAILURE_H
#define LUMNEX_IMAGEIO_FAILURE_H

#include <cstdint>
#include <string>
#include <utility>

namespace lumnex_io {

enum class FailureCode {
    none,      // no failure
    input,     // the input file is unreadable, corrupt, or refused (a limit, an unknown format)
    output,    // the output file cannot be created or written
    memory,    // memory ran out while the input was magnified
    resources, // the system refused something else the run needed, such as threads
};

// "input", "output", "memory", "resources", or "none".
inline const char *failure_name(FailureCode code)
{
    switch (code) {
    case FailureCode::input: return "input";
    case FailureCode::output: return "output";
    case FailureCode::memory: return "memory";
    case FailureCode::resources: return "resources";
    case FailureCode::none: break;
    }
    return "none";
}

struct Failure {
    FailureCode code = FailureCode::none;
    std::string message;
    bool ok() const { return code == FailureCode::none; }
    // Whether the message follows the output's name rather than the input's.
    bool names_output() const { return code == FailureCode::output; }
};

inline Failure failure_of(FailureCode code, std::string message) { return Failure{code, std::move(message)}; }

// The one message for a lack of memory, wherever it is found.
inline Failure out_of_memory() { return failure_of(FailureCode::memory, "out of memory"); }

// "WIDTHxHEIGHT", as every message about a size writes it.
inline std::string size_text(uint64_t width, uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace lumnex_io

#endif
