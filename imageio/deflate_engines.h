// deflate_engines.h: the engines behind deflate_engine.h, one file each (not for other users).
//
// The streaming engine is ISA-L's (deflate_isal.cpp) or zlib's (deflate_zlib.cpp), whichever
// the build chose; libdeflate's (deflate_libdeflate.cpp) serves the best level in every build.
#ifndef LUMNEX_TOOLS_DEFLATE_ENGINES_H
#define LUMNEX_TOOLS_DEFLATE_ENGINES_H

#include "deflate_engine.h"

#include <memory>

namespace lumnex_io {

extern const char *const streaming_engine_name;
// For the fast and standard levels.
std::unique_ptr<DeflateEngine> make_streaming_engine(Compression level);
std::unique_ptr<DeflateEngine> make_libdeflate_engine(int level);

} // namespace lumnex_io

#endif
