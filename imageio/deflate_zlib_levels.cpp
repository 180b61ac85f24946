// The fast and standard levels where the build has no ISA-L: zlib's levels 1 and 2.
//
// Levels 1-3 use zlib's fast matcher and take about half the time of level 6 on pixel art;
// level 2 is as fast as level 1 with smaller files ("4x PNG output, zlib ..." in
// docs/performance.md). Z_RLE is fastest on noise but makes pixel art several times larger;
// Z_FILTERED gains nothing.
#include "deflate_engines.h"

#include <zlib.h>

#include <memory>

namespace lumnex_io {

const char *const streaming_engine_name = "zlib";

size_t streaming_state_size() { return sizeof(z_stream); }

std::unique_ptr<DeflateEngine> make_streaming_engine(Compression level, void *state_place)
{
    return make_zlib_engine(level == Compression::fast ? 1 : 2, Z_DEFAULT_STRATEGY, 8, state_place);
}

} // namespace lumnex_io
