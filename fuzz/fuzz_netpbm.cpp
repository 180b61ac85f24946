// fuzz_netpbm: netpbm bytes (PAM, PPM, PGM) through the program's own path, in memory, out as a
// PAM.
//
// The whole input is the file; the options are the defaults, on one thread, with an output limit
// of 2^16 pixels: every instrumented pixel costs. Checks: a failure is blamed on the input and is
// one plain line; a success is a PAM of 8-bit RGB or RGB_ALPHA, alpha exactly when the input's
// tuple type has it, whose header gives four times the input's size and whose pixels are the
// library's magnification of the pixels the program's reader reads.
#include "imageio/image_reader.h"
#include "imageio/magnify_file.h"
#include "imageio/netpbm.h"

#include "output_check.h"

#include <lumnex/lumnex.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &what) { fuzz_check::fail("fuzz_netpbm", what); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lumnex_io::MagnifyChoices options;
    options.max_output_pixels = uint64_t{1} << 16;
    options.output_format = lumnex_io::FormatId::netpbm;
    options.output_ending = ".pam";
    std::vector<uint8_t> output;
    lumnex_io::MagnifyResult result = lumnex_io::magnify_memory(data, size, options, output);
    if (!result.ok()) {
        fuzz_check::check_failure("fuzz_netpbm", result);
        return 0;
    }
    if (!fuzz_check::sniffed_as(data, size, lumnex_io::FormatId::netpbm))
        return 0; // another format, written as a PAM: the other fuzzers' business

    // The same bytes through the program's reader.
    lumnex_io::MemorySource source(data, size);
    lumnex_io::InputFile file(source);
    lumnex_io::NetpbmReader reader(file);
    lumnex_io::FrameTiming timing;
    lumnex_io::Failure again = reader.read_structure();
    if (again.ok())
        again = reader.next_image(timing);
    if (!again.ok())
        fail("a second read fails: " + again.message);
    const lumnex_io::ImageInfo &info = reader.info();
    const uint32_t width = info.width, height = info.height;
    if (result.input_width != width || result.input_height != height || result.with_alpha != info.with_alpha)
        fail("the result does not describe the input");

    const bool alpha = info.with_alpha;
    const std::string header = "P7\nWIDTH " + std::to_string(4 * width) + "\nHEIGHT " + std::to_string(4 * height) +
                               "\nDEPTH " + (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " +
                               (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
    const unsigned channels = alpha ? 4 : 3;
    if (output.size() != header.size() + size_t{channels} * 16 * width * height ||
        std::string(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(header.size())) != header)
        fail("the output's header or size is wrong");
    const std::vector<uint8_t> want = fuzz_check::magnified_by_cells("fuzz_netpbm", reader.canvas().pixels(), width,
                                                                     height, 0, 0, options.edge, options.alpha);
    for (size_t pixel = 0; pixel < size_t{16} * width * height; ++pixel)
        for (unsigned c = 0; c < channels; ++c)
            if (output[header.size() + pixel * channels + c] != want[pixel * 4 + c])
                fail("the output's pixels are not the magnified input's");
    return 0;
}
