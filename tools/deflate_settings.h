// deflate_settings.h: how lumnex compresses its PNG output, chosen by measurement.
//
// Encoding the 16 times larger output is most of a whole-process run, so the zlib
// level, strategy and PNG filter were measured on four 4x outputs, all RGB: a 32x32 sprite cut
// from RocksHeroes, the 512x512 RocksHeroes sheet (mirrormagic-data), a 1024x1024 image of
// gradients plus noise (960k colours) and 1024 source rows of RocksHeroes tiled 8x8 (4096 wide;
// the tiling repeats, so a quarter stands for the whole). One libpng encoder into memory, one
// thread; medians of 11 rounds (sprite, sheet), 7 (noise) and 5 (tiling), the settings
// interleaved round by round; 15-core EPYC KVM guest, Debian 12, zlib 1.2.13, libpng 1.6.39.
// Size and time relative to libpng's default with the Up filter, which the program used before:
// level 6, Z_FILTERED (0.8 ms, 95 ms, 3.35 s, 1.73 s; 2.6 kB, 365 kB, 19.2 MB, 2.2 MB):
//
//   setting               sprite        sheet         noise         tiling
//                         size  time    size  time    size  time    size  time
//   L6 Z_FILTERED Up      1.00  1.00    1.00  1.00    1.00  1.00    1.00  1.00
//   L6 Up                 0.98  1.02    0.98  1.04    0.99  0.86    0.98  1.10
//   L6 all five filters   1.05  1.62    1.03  1.89    0.93  1.34    1.01  2.35
//   L4 Up                 1.01  0.73    1.07  0.73    1.03  0.33    1.37  0.96
//   L3 Up                 1.12  0.54    1.26  0.51    1.06  0.31    1.60  0.58
//   L2 Up                 1.16  0.48    1.33  0.46    1.10  0.24    1.79  0.56
//   L1 Up                 1.21  0.47    1.43  0.46    1.13  0.20    2.07  0.52
//   L1 Z_FILTERED Up      1.21  0.48    1.43  0.46    1.13  0.24    2.07  0.54
//   L1 None               1.00  0.41    1.47  0.39    1.46  0.28    2.43  0.45
//   L1 Sub                1.18  0.53    1.54  0.48    1.25  0.27    2.21  0.73
//   L1 Paeth              1.22  0.64    1.45  0.65    1.08  0.30    1.99  0.88
//   L1 all five filters   1.30  1.07    1.47  1.24    1.06  0.40    2.06  1.77
//   Z_RLE Up              1.67  0.49    2.38  0.51    1.06  0.15    5.78  0.67
//   Z_RLE Paeth           1.46  0.62    2.20  0.70    0.85  0.20    5.50  1.06
//   Z_RLE all five        1.37  1.00    2.11  1.26    0.84  0.27    5.23  2.01
//   Z_RLE None            3.56  0.66    4.46  0.63    2.51  0.20   11.48  0.88
//
// A second run of levels 1, 2, 3 and 6 (21 rounds for the sprite and the sheet) agreed: of
// level 6's time (Z_DEFAULT_STRATEGY), level 2 took 0.51, 0.47, 0.29 and 0.53, level 1 0.52,
// 0.46, 0.26 and 0.54.
//
// The Up filter stays: a 4x output comes in groups of four nearly equal rows, which Up turns
// into runs of zeros whatever the width, while None needs a match one row back, out of
// deflate's 32 KiB reach on wide images (the tiling); the other filters and libpng's adaptive
// choice cost more time for little or no gain. Z_RLE is fastest on the noise image but makes
// pixel art 2-6 times larger; Z_FILTERED gains nothing. Levels 1-3 use zlib's fast matcher and
// halve the time on pixel art. Level 2 is chosen: as fast as level 1 on pixel art (within the
// noise; 20% slower on the noise image) with files 4-14% smaller. Accepted: files 1.1-1.8 times
// the size of the level-6 ones (the sheet's 4x output grows from 365 kB to 487 kB), for a half
// to a quarter of the CPU time, which a batch of files, one thread per file, pays in full; the
// alternative scalers write no smaller files (xbrzscale wrote 540 kB for the sheet's 4x output).
// Band-parallel encoding (band_pipeline.h) then divides a large image's time by the cores.
#ifndef LUMNEX_TOOLS_DEFLATE_SETTINGS_H
#define LUMNEX_TOOLS_DEFLATE_SETTINGS_H

#include <zlib.h>

namespace lumnex_png {

constexpr int deflate_level = 2;
constexpr int deflate_strategy = Z_DEFAULT_STRATEGY;
constexpr int deflate_window_bits = 15; // the largest window, as every PNG writer uses
constexpr int deflate_memory_level = 8; // zlib's default

} // namespace lumnex_png

#endif
