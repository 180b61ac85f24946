// inputs.h: the images the benchmarks magnify, all made here from fixed seeds so every run and
// every machine times the same pixels.
#ifndef LUMNEX_BENCH_INPUTS_H
#define LUMNEX_BENCH_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumnex_bench {

// ARGB words (color_t: alpha in bits 24-31), rows contiguous.
struct Input {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    std::vector<unsigned char> rgba; // the same pixels as R, G, B, A bytes

    int64_t pixels() const { return int64_t(width) * height; }
};

// The benchmark's inputs, by name:
//   sprites   512x512 sprite sheet: outlined, shaded and dithered shapes in ~40 colours on a
//             transparent background
//   flat      512x512 of one opaque colour
//   noise4    512x512 random pixels of four mutually different colours (every pattern, no
//             branch predictable)
//   gradient  1024x1024 smooth gradients plus per-channel noise: nearly every pixel its own
//             colour, so colour-table look-ups miss the caches
//   tiled     4096x4096: the sprite sheet tiled 8x8 (a 1 GiB output)
// With smoke set, every input is small (64x64, the tiling 256x256) for a quick check.
// Inputs read from PNG files (add_png_input) come after these, under their own names.
const Input &input(const std::string &name, bool smoke);

// Adds the PNG file at path as an input named after the file ("terrain1" for .../terrain1.png);
// with tile_to_4096, the image tiled (and cut) to 4096x4096, named "terrain1_4096". Returns
// false, with a line on standard error, when the file cannot be read.
bool add_png_input(const std::string &path, bool tile_to_4096);

// The names of all inputs, in the order the benchmarks list them.
const std::vector<std::string> &input_names();

} // namespace lumnex_bench

#endif // LUMNEX_BENCH_INPUTS_H
