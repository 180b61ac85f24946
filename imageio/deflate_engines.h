// deflate_engines.h: the engines behind deflate_engine.h, one file each (not for other users).
//
// The streaming engine is ISA-L's (deflate_isal.cpp) or zlib's (deflate_zlib.cpp), whichever
// the build chose; libdeflate's (deflate_libdeflate.cpp) serves the best level in every build.
#ifndef LUMNEX_TOOLS_DEFLATE_ENGINES_H
#define LUMNEX_TOOLS_DEFLATE_ENGINES_H

#include "deflate_engine.h"

#include <memory>

namespace lumnex_png {

extern const char *const streaming_engine_name;
// For the fast and standard levels; state_place as in make_deflate_engine_at, or null for the
// engine's own.
std::unique_ptr<DeflateEngine> make_streaming_engine(Compression level, void *state_place = nullptr);
std::unique_ptr<DeflateEngine> make_libdeflate_engine(int level);

} // namespace lumnex_png

#endif
