// deflate_settings.h: how lumnex compresses its PNG output, chosen by measurement.
//
// Compressing the output costs far more than magnifying it, so the zlib level, strategy and PNG
// filter were measured on four 4x outputs of pixel art and noise, every setting against
// libpng's default with the Up filter (the rows "4x PNG output, zlib ..." of
// docs/performance.md).
//
// The Up filter stays: a 4x output comes in groups of four nearly equal rows, which Up turns
// into runs of zeros whatever the width, while None needs a match one row back, out of
// deflate's 32 KiB reach on wide images (the tiling); the other filters and libpng's adaptive
// choice cost more time for little or no gain. Z_RLE is fastest on the noise image but makes
// pixel art several times larger; Z_FILTERED gains nothing. Levels 1-3 use zlib's fast matcher
// and take about half the time of level 6 on pixel art. Level 2 is chosen: as fast as level 1
// on pixel art, with smaller files. Accepted: files larger than level 6 makes, for much less
// CPU time, which a batch of files, one thread per file, pays in full; the alternative scalers
// write no smaller files. Band-parallel encoding (band_pipeline.h) then divides a large
// image's time by the cores.
#ifndef LUMNEX_IMAGEIO_DEFLATE_SETTINGS_H
#define LUMNEX_IMAGEIO_DEFLATE_SETTINGS_H

#include <zlib.h>

namespace lumnex_png {

constexpr int deflate_level = 2;
constexpr int deflate_strategy = Z_DEFAULT_STRATEGY;
constexpr int deflate_window_bits = 15; // the largest window, as every PNG writer uses
constexpr int deflate_memory_level = 8; // zlib's default

} // namespace lumnex_png

#endif
