// deflate_engine.h: the compressors that turn a band's filtered rows into a piece of raw
// deflate data, one implementation per library behind one small interface.
//
// A segment is begun, given its bytes in any number of write() calls, and finished: a last
// segment ends the deflate stream (a final block); any other ends with a sync flush (an empty
// stored block), so it stops on a byte boundary, the next segment follows it directly and the
// pieces joined decode as one stream (deflate_segments.h). Each segment starts with an empty
// window: its bytes depend on its input and the level alone.
//
// The engine of a level is fixed when the program is built (LUMNEX_DEFLATE in CMake): ISA-L's
// igzip wherever the build finds it, zlib otherwise or when asked for.
//   fast      ISA-L igzip level 0, or zlib level 1 in a zlib build;
//   standard  ISA-L igzip level 2, or zlib level 2;
//   best      libdeflate level 12 on the whole segment at once, and where that makes a small
//             segment zlib's level 9 too (make_small_band_engines), whichever is smaller;
//             level 11 on the bands of a still of more than 16 MiB of magnified RGBA
//             (make_large_output_engine).
// ISA-L and zlib stream: a segment holds only its compressed bytes. libdeflate compresses a
// whole buffer, so its engine keeps the segment's input until finish(), then marks its final
// block as not final (with zlib's inflate, which stops at block boundaries) and adds the sync
// flush itself.
//
// An engine is used by one thread at a time; engines on different threads share nothing.
#ifndef LUMNEX_TOOLS_DEFLATE_ENGINE_H
#define LUMNEX_TOOLS_DEFLATE_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumnex_io {

// The --compression levels of the program. standard is the one written "default".
enum class Compression { fast, standard, best };

// The name of the library that compresses at level, as --version and the benchmarks print it.
const char *deflate_engine_name(Compression level);

// The level hint of the zlib header (FLEVEL: 0 fastest .. 3 smallest) for level.
unsigned zlib_level_hint(Compression level);

// A segment being made: bytes[0, used) is written, the rest is room. Grown by a quarter at a
// time rather than doubled, so that a segment holds little more room than it needs (a waiting
// segment counts in the bands' memory).
struct SegmentBytes {
    std::vector<uint8_t> bytes;
    size_t used = 0;
    // At least min_room bytes of room after used.
    void make_room(size_t min_room);
};

class DeflateEngine {
public:
    virtual ~DeflateEngine() = default;
    // False when the library could not set itself up (out of memory).
    virtual bool begin() = 0;
    virtual bool write(const uint8_t *data, size_t size, SegmentBytes &out) = 0;
    virtual bool finish(bool last, SegmentBytes &out) = 0;
};

// nullptr when out of memory.
std::unique_ptr<DeflateEngine> make_deflate_engine(Compression level);
// For tests: the engine of the fast or standard level with its library's stream state (ISA-L's
// isal_zstream, zlib's z_stream) at state_place, which has streaming_state_size() bytes aligned
// for any type and outlives the engine. An engine's bytes must not depend on where that state
// lies; with ISA-L they did (deflate_isal.cpp).
size_t streaming_state_size();
std::unique_ptr<DeflateEngine> make_deflate_engine_at(Compression level, void *state_place);
// The engines that also compress a small band at the best level, the smallest segment kept:
// zlib's level 9 with each of its strategies, in this order: default, filtered, Huffman-only,
// RLE. Where libdeflate's thorough levels make a segment of a few KB, of a very repetitive
// output, they come out several percent larger than zlib's 9, and on noisy ones than its
// Huffman-only coding (docs/performance.md, "best against optipng", "best's second opinions").
std::vector<std::unique_ptr<DeflateEngine>> make_small_band_engines();
// The best level's engine for the bands of a still of more than 16 MiB, many and each worth
// less.
std::unique_ptr<DeflateEngine> make_large_output_engine();
// The best level's engine for an animation's frames, with no second opinions: hundreds of
// frames at a still's effort took over 100 times the default level's time (libdeflate's 12
// and zlib's trials on every frame), where this takes 5 to 20 times on one thread for files
// still about half the default's (docs/performance.md, "best on animations").
std::unique_ptr<DeflateEngine> make_frame_engine();
// A quick engine whose sizes rank the ways the best level may filter a segment, of a still or
// (for_frames) of an animation's frame; its output is only measured, never written (finish it
// as the last segment).
std::unique_ptr<DeflateEngine> make_ranking_engine(bool for_frames);

} // namespace lumnex_io

#endif
