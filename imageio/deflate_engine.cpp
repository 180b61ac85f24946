#include "deflate_engine.h"

#include "deflate_engines.h"

#include <zlib.h>

#include <algorithm>

namespace lumnex_io {

namespace {

// Room added each time an engine fills its segment: a band of pixel art compresses to a few
// tens of KiB, and every segment waiting to be written keeps its room.
constexpr size_t output_step = size_t{16} << 10;

// libdeflate's levels for the best level: 12, its most thorough, made the small sprite sheets
// of freeciv trident 6-11% smaller than 11, which had left them larger than optipng -o2 makes
// of them, for about twice 11's time; so a still of up to four bands has it
// (deflate_segments.cpp), and the bands of a larger one, many and each worth less, keep 11,
// which made files clearly smaller than 9 (docs/performance.md, "best"). The quick levels rank
// the ways of filtering a band. A still's is 7: 6's choice was up to 10% larger at 12 than the
// best way on mirrormagic's sheets (0.18% over all the benchmark's bands, 7's 0.07%), and at 11
// those came out larger than optipng's. An animation's frames keep 6, cheaper.
constexpr int best_libdeflate_level = 12;
constexpr int large_output_libdeflate_level = 11;
constexpr int ranking_libdeflate_level = 7;
constexpr int frame_ranking_libdeflate_level = 6;
// On animations of 64x64 and 256x256 frames, 9 gave files 8-14% larger than 12 with zlib's
// trials in a tenth of the time, and 10% smaller than 6 for a few percent more.
constexpr int frame_libdeflate_level = 9;

std::unique_ptr<DeflateEngine> begun_libdeflate_engine(int level)
{
    std::unique_ptr<DeflateEngine> engine = make_libdeflate_engine(level);
    if (engine != nullptr && !engine->begin())
        return nullptr;
    return engine;
}

} // namespace

void SegmentBytes::make_room(size_t min_room)
{
    if (bytes.size() - used >= min_room)
        return;
    bytes.reserve(used + std::max({output_step, used / 4, min_room}));
    bytes.resize(bytes.capacity());
}

const char *deflate_engine_name(Compression level)
{
    if (level == Compression::best)
        return "libdeflate";
    return streaming_engine_name;
}

std::unique_ptr<DeflateEngine> make_large_output_engine()
{
    return begun_libdeflate_engine(large_output_libdeflate_level);
}

std::unique_ptr<DeflateEngine> make_frame_engine()
{
    return begun_libdeflate_engine(frame_libdeflate_level);
}

std::unique_ptr<DeflateEngine> make_ranking_engine(bool for_frames)
{
    return begun_libdeflate_engine(for_frames ? frame_ranking_libdeflate_level : ranking_libdeflate_level);
}

std::unique_ptr<DeflateEngine> make_deflate_engine_at(Compression level, void *state_place)
{
    std::unique_ptr<DeflateEngine> engine = make_streaming_engine(level, state_place);
    if (engine != nullptr && !engine->begin())
        return nullptr;
    return engine;
}

std::vector<std::unique_ptr<DeflateEngine>> make_small_band_engines()
{
    std::vector<std::unique_ptr<DeflateEngine>> engines;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE}) {
        engines.push_back(make_zlib_engine(9, strategy, 8));
        if (engines.back() == nullptr || !engines.back()->begin())
            return {};
    }
    return engines;
}

unsigned zlib_level_hint(Compression level)
{
    switch (level) {
    case Compression::fast: return 0;
    case Compression::standard: return 1;
    case Compression::best: break;
    }
    return 3;
}

std::unique_ptr<DeflateEngine> make_deflate_engine(Compression level)
{
    std::unique_ptr<DeflateEngine> engine =
        level == Compression::best ? make_libdeflate_engine(best_libdeflate_level) : make_streaming_engine(level);
    if (engine != nullptr && !engine->begin())
        return nullptr;
    return engine;
}

} // namespace lumnex_io
