// deflate_engines.h: the engines behind deflate_engine.h, one file each (not for other users).
//
// The streaming engine is ISA-L's (deflate_isal.cpp) or zlib's (deflate_zlib_levels.cpp),
// whichever the build chose; libdeflate's (deflate_libdeflate.cpp) serves the best level in
// every build, and zlib's (deflate_zlib.cpp) gives it second opinions.
#ifndef LUMNEX_TOOLS_DEFLATE_ENGINES_H
#define LUMNEX_TOOLS_DEFLATE_ENGINES_H

#include "deflate_engine.h"

#include <memory>

namespace lumnex_io {

extern const char *const streaming_engine_name;
// For the fast and standard levels; state_place as in make_deflate_engine_at, or null for the
// engine's own.
std::unique_ptr<DeflateEngine> make_streaming_engine(Compression level, void *state_place = nullptr);
std::unique_ptr<DeflateEngine> make_libdeflate_engine(int level);
// zlib's deflate at level with strategy (Z_DEFAULT_STRATEGY ...) and memory_level (1-9);
// state_place as for make_streaming_engine.
std::unique_ptr<DeflateEngine> make_zlib_engine(int level, int strategy, int memory_level, void *state_place = nullptr);

} // namespace lumnex_io

#endif
