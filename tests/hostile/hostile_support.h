// hostile_support.h: what the hostile-input and fault tests of the lumnex program share.
//
// PNG files built chunk by chunk with zlib, so that any part can be made wrong on purpose (a
// CRC, a length, a dimension, the compressed stream, a missing or extra chunk); running the
// real binary, optionally through a wrapper command (another user, another mount namespace, a
// file-size limit), and collecting its status, standard error and peak memory; snapshots of a
// folder's whole content, to prove that a failed run disturbed nothing; and a reader that
// checks an output PNG completely and compares its pixels with the library's magnification.
#ifndef LUMNEX_TESTS_HOSTILE_SUPPORT_H
#define LUMNEX_TESTS_HOSTILE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMNEX_HOSTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUMNEX_HOSTILE_SANITIZED 1
#endif
#endif

namespace hostile {

// True in a sanitizer build, whose programs valgrind cannot run and whose memory figures
// measure the sanitizer: a child's peak also counts the test process it was forked from.
#ifdef LUMNEX_HOSTILE_SANITIZED
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

using Bytes = std::vector<uint8_t>;

// Names a parameterised case after the name field of its parameter.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};

// One chunk; with bad_crc its stored CRC is off by one bit (a damaged chunk).
struct Chunk {
    std::string type;
    Bytes data;
    bool bad_crc = false;
};

// A PNG as its chunks, serialised on demand: easy to damage one part at a time.
struct Png {
    std::vector<Chunk> chunks;
    Bytes bytes() const;
    // The index of the first chunk of this type, or -1.
    int find(const std::string &type) const;
};

Bytes signature();
Bytes serialise(const Chunk &chunk);
Bytes ihdr_data(uint32_t width, uint32_t height, int bit_depth, int colour_type, bool interlaced = false);
Bytes zlib_compress(const Bytes &raw);

// An 8-bit image with rows of filter type 0: colour_type 2 (RGB, 3 bytes a pixel), 3 (palette,
// 1 byte a pixel; palette holds RGB triples) or 6 (RGBA). samples: width*height*channels bytes.
Png make_png(uint32_t width, uint32_t height, int colour_type, const Bytes &samples, const Bytes &palette = {});
// A small RGBA sprite with flat regions and transparency.
Png sprite_png();
// Noisy RGB: slow to compress and large when magnified, for batches that must take a while.
Png noise_rgb_png(uint32_t width, uint32_t height, uint32_t seed);
// A width x height RGBA image of one colour, compressed row by row without holding it whole.
Bytes flat_rgba_png(uint32_t width, uint32_t height);
// A zlib stream of raw_size zero bytes, made from one compressed megabyte repeated, so that a
// stream that inflates to gigabytes costs milliseconds to make.
Bytes zero_zlib_stream(uint64_t raw_size);

// True when text contains, ignoring case, one of the '|'-separated alternatives.
bool mentions(const std::string &text, const std::string &alternatives);

void write_file(const std::string &path, const Bytes &bytes);
Bytes read_file(const std::string &path);

// Deletes itself with everything in it. Mode 0755, so that another user may look inside.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Every file and folder under root: relative path -> content ("/" for a folder).
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string &root);
std::string describe(const Snapshot &snapshot);

struct RunResult {
    int exit_code = -1; // -1 when ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    std::string errors; // standard error
    long peak_rss_kib = 0;
    std::vector<std::string> error_lines() const;
};

std::string lumnex_binary();
// Runs wrapper + {lumnex} + args (wrapper empty: lumnex itself) with standard input from
// /dev/null and standard output to stdout_file (empty: /dev/null).
RunResult run(const std::vector<std::string> &args, const std::vector<std::string> &wrapper = {},
              const std::string &stdout_file = "");
// The same, started in the background; finish with wait_for.
int start(const std::vector<std::string> &args, const std::string &errors_file);
RunResult wait_for(int pid, const std::string &errors_file);
// True when the command runs and exits 0 (probes what the sandbox allows).
bool command_works(const std::vector<std::string> &argv);

struct Rgba {
    uint32_t width = 0, height = 0;
    Bytes pixels; // 4 bytes a pixel
    bool operator==(const Rgba &other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};
// Reads a PNG completely (every row, the end chunks, every CRC) as 8-bit RGBA. ok is false,
// with libpng's reason in error, for anything short of a whole, valid file.
struct Decoded {
    bool ok = false;
    std::string error;
    Rgba image;
};
Decoded decode_png(const std::string &path);
// lumnex_magnify of RGBA pixels with the program's defaults (clamp, alpha-aware).
Rgba magnify_like_the_tool(const Rgba &image);

} // namespace hostile

#endif
