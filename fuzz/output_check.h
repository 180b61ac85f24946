// What the fuzzers of the program's path (fuzz_png, fuzz_animation, fuzz_webp) check an output against:
// the PNG read back by libpng itself, and the library's magnification of the input, grid cell
// by grid cell.
#ifndef LUMNEX_FUZZ_OUTPUT_CHECK_H
#define LUMNEX_FUZZ_OUTPUT_CHECK_H

#include "imageio/failure.h"
#include "imageio/file_formats.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_check {

// Prints "FUZZER: what" and aborts: a finding.
[[noreturn]] void fail(const char *fuzzer, const std::string &what);

// What every failure of the program's path must be: blamed on the input (writing to memory
// cannot fail) and one plain line. A finding otherwise.
void check_failure(const char *fuzzer, const lumnex_io::Failure &failure);

// True when the input's first bytes name this format, so that the other fuzzers leave an input
// that mutated into it to that format's own.
bool sniffed_as(const uint8_t *data, size_t size, lumnex_io::FormatId format);

struct OutputPng {
    uint32_t width = 0, height = 0;
    int colour_type = -1, bit_depth = 0;
    std::vector<uint8_t> rgba; // RGB rows get an opaque alpha
};

// libpng on the output's IDAT image, read to IEND with every CRC checked (an APNG's animation
// chunks are unknown ancillary chunks to it). False, with libpng's message on stderr, when
// libpng refuses it or it is not 8-bit RGB or RGBA.
bool read_output_png(const std::vector<uint8_t> &bytes, OutputPng &out);

// The library's RGBA magnification of a width x height RGBA image, each cell of the grid on its
// own (a cell size of 0: the image's width or height). Aborts, naming the fuzzer, if the library
// refuses a cell.
std::vector<uint8_t> magnified_by_cells(const char *fuzzer, const uint8_t *rgba, uint32_t width, uint32_t height,
                                        uint32_t cell_width, uint32_t cell_height, int edge, int alpha);

} // namespace fuzz_check

#endif // LUMNEX_FUZZ_OUTPUT_CHECK_H
