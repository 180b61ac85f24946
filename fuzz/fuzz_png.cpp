// fuzz_png: PNG bytes through the program's own path, decode -> magnify -> encode, in memory.
//
// The whole input is the PNG. Its last two bytes also choose the options, as libspng's fuzzers
// do: the program never reads past IEND, so these bits cost the decoder nothing. They are
// taken XOR 0x60 and 0x82, the last two bytes of every IEND chunk's CRC, so that a PNG as
// written runs with the defaults and a seed picks other options by appending two bytes.
//   last byte: bit 0 edge (clamp, wrap), bit 1 alpha mode (aware, plain), bits 2-4 and 5-7
//   the grid cell's width and height from {none, none, none, none, 1, 2, 3, 5}: mostly no
//   grid, and otherwise as often a grid that does not divide the image (an error) as one
//   that does;
//   the byte before: bits 0-1 the threads, 1 to 4. With more than one and an image of more
//   than one band (over 16384 pixels, such as 4096x5), the bands are magnified and
//   compressed in parallel and joined into one zlib stream.
// The output limit is 2^16 pixels on one thread and 2^19 with several, just enough for a few
// parallel bands: every instrumented pixel costs, and an image over the limit is refused
// before it is decoded, so a large image stays cheap unless it takes the parallel path.
//
// Checks: a failure is blamed on the input (writing to memory cannot fail) and is one plain
// line; a success is a valid 8-bit PNG four times the size of the input, RGBA exactly when
// the input declares transparency, whose pixels are the library's magnification of the input's
// decoded pixels, cell by cell. An animated input (an APNG, or any GIF) is fuzz_animation's
// business, and a WebP fuzz_webp's; of those and of any other format (netpbm), only the
// failures are checked here.
#include "imageio/byte_stream.h"
#include <lumnex/lumnex.h>
#include "imageio/magnify_file.h"
#include "imageio/png_decoder.h"

#include "output_check.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t max_output_pixels_one_thread = uint64_t{1} << 16;
constexpr uint64_t max_output_pixels_parallel = uint64_t{1} << 19;

[[noreturn]] void fail(const std::string &what) { fuzz_check::fail("fuzz_png", what); }

struct DecodedOutput {
    uint32_t width = 0, height = 0;
    int colour_type = -1, bit_depth = 0;
    std::vector<uint8_t> rgba;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t cell_sizes[8] = {0, 0, 0, 0, 1, 2, 3, 5};
    const uint8_t choice = size > 0 ? static_cast<uint8_t>(data[size - 1] ^ 0x82) : 0;
    const uint8_t threads = size > 1 ? static_cast<uint8_t>(data[size - 2] ^ 0x60) : 0;
    lumnex_io::MagnifyChoices options;
    lumnex_io::MagnifyRun run;
    options.edge = (choice & 1) != 0 ? LUMNEX_EDGE_WRAP : LUMNEX_EDGE_CLAMP;
    options.alpha = (choice & 2) != 0 ? LUMNEX_ALPHA_PLAIN : LUMNEX_ALPHA_AWARE;
    options.cell_width = cell_sizes[(choice >> 2) & 7];
    options.cell_height = cell_sizes[(choice >> 5) & 7];
    run.threads = 1 + (threads & 3);
    options.max_output_pixels = run.threads > 1 ? max_output_pixels_parallel : max_output_pixels_one_thread;

    std::vector<uint8_t> output;
    lumnex_io::MagnifyResult result = lumnex_io::magnify_memory(data, size, options, output, run);
    if (!result.ok()) {
        fuzz_check::check_failure("fuzz_png", result);
        return 0;
    }

    // The same bytes through the program's decoder, then the library by itself.
    lumnex_io::MemorySource source(data, size);
    lumnex_io::PngDecoder decoder(source);
    const lumnex_io::Failure header = decoder.read_header();
    if (!header.ok() && (decoder.animated() || !fuzz_check::sniffed_as(data, size, lumnex_io::FormatId::png)))
        return 0;
    if (!header.ok())
        fail("a second decode fails: " + header.message);

    const uint64_t width = result.input_width, height = result.input_height;
    if (width == 0 || height == 0 || 16 * width * height > options.max_output_pixels)
        fail("accepted an image of " + std::to_string(width) + "x" + std::to_string(height));
    fuzz_check::OutputPng out;
    if (!fuzz_check::read_output_png(output, out))
        fail("the output is not a valid PNG");
    if (out.width != 4 * width || out.height != 4 * height || out.bit_depth != 8 ||
        out.colour_type != (result.with_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB))
        fail("the output's header is wrong");

    std::vector<uint8_t> rgba(size_t{4} * width * height);
    const lumnex_io::Failure pixels = decoder.read_pixels(rgba.data(), 4 * width);
    if (!pixels.ok())
        fail("a second decode fails: " + pixels.message);
    if (out.rgba != fuzz_check::magnified_by_cells("fuzz_png", rgba.data(), static_cast<uint32_t>(width),
                                                   static_cast<uint32_t>(height), options.cell_width,
                                                   options.cell_height, options.edge, options.alpha))
        fail("the output's pixels are not the magnified input's");
    return 0;
}
