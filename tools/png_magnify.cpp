#include "png_magnify.h"

#include "band_magnifier.h"
#include "band_pipeline.h"
#include "png_decoder.h"
#include "png_encoder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace lumnex_png {

namespace {

// Large enough that the library's threads each get a useful share of a band, small beside
// the decoded source of any image big enough for memory to matter.
constexpr size_t target_band_bytes = size_t{16} << 20;

// Bands of the parallel encoder (band_pipeline.h), in bytes of RGBA output: small enough that
// a 512x512 sheet makes 16 of them for the cores to share and that each worker holds about
// 1 MiB, large enough that the source row magnified again above each band (1 in 4 on a
// 4096-wide image) and the empty deflate window each band starts with cost little. Half and
// twice this size measured the same within the noise (docs/performance.md,
// parallel_band_bytes).
constexpr size_t parallel_band_bytes = size_t{1} << 20;

MagnifyPngResult failure(Failure failed)
{
    MagnifyPngResult result;
    static_cast<Failure &>(result) = std::move(failed);
    return result;
}

MagnifyPngResult failure(FailedSide side, std::string message)
{
    return failure(failure_of(side, std::move(message)));
}

std::string size_text(uint64_t width, uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

constexpr uint64_t kWidestInput = uint64_t{1} << 22;

// The reason an image of this size cannot be magnified, or "" when it can.
std::string size_problem(const PngHeader &header, const MagnifyPngOptions &options)
{
    const uint64_t width = header.width, height = header.height; // each below 2^31
    if (width == 0 || height == 0)
        return "image has no pixels";
    // 16*width*height may not fit 64 bits; comparing this way needs no product.
    if (16 * width > options.max_output_pixels / height) {
        bool fits = width <= UINT64_MAX / 16 / height;
        return "output would be " + size_text(4 * width, 4 * height) +
               (fits ? " = " + std::to_string(16 * width * height) : std::string()) +
               " pixels, more than the limit of " + std::to_string(options.max_output_pixels) +
               " (--max-pixels)";
    }
    if (4 * width > INT32_MAX || 4 * height > INT32_MAX)
        return "image of " + size_text(width, height) + " is too large to magnify";
    // A band is at least one source row, whose four output rows (and their RGB copy) are held
    // at once: 128 bytes a source pixel of width. Past this width that alone passes 512 MiB.
    if (width > kWidestInput)
        return "image is " + std::to_string(width) + " pixels wide, more than the " +
               std::to_string(kWidestInput) + " that can be magnified a row at a time";
    bool grid = options.cell_width != 0 || options.cell_height != 0;
    if (grid && (options.cell_width == 0 || options.cell_height == 0 ||
                 width % options.cell_width != 0 || height % options.cell_height != 0))
        return "image of " + size_text(width, height) + " is not a whole number of " +
               size_text(options.cell_width, options.cell_height) + " grid cells";
    return "";
}

} // namespace

MagnifyPngResult magnify_png(ByteSource &input, const OutputOpener &open_output,
                             const MagnifyPngOptions &options)
{
    try {
        PngDecoder decoder(input);
        if (!decoder.read_header())
            return failure(FailedSide::input, decoder.error());
        const PngHeader &header = decoder.header();
        std::string problem = size_problem(header, options);
        if (!problem.empty())
            return failure(FailedSide::input, problem);

        const uint32_t width = header.width, height = header.height;
        const size_t source_stride = size_t{4} * width;
        std::unique_ptr<uint8_t[]> source(new uint8_t[source_stride * height]);
        if (!decoder.read_pixels(source.get(), source_stride))
            return failure(FailedSide::input, decoder.error());

        // Several bands compressed at once when there are threads for them, else one band at
        // a time streamed through libpng. From two bands on the threads pay
        // (docs/performance.md).
        const size_t band_stride = size_t{16} * width;
        const uint32_t parallel_rows = static_cast<uint32_t>(
            std::clamp<size_t>(parallel_band_bytes / (4 * band_stride), 1, height));
        const bool parallel = options.threads > 1 && parallel_rows < height;
        const uint32_t band_rows = static_cast<uint32_t>(
            std::clamp<size_t>(target_band_bytes / (4 * band_stride), 1, height));
        const size_t band_size = 4 * band_stride * band_rows;
        std::unique_ptr<uint8_t[]> band(parallel ? nullptr : new uint8_t[band_size]);

        std::string open_error;
        ByteSink *sink = open_output(open_error);
        if (sink == nullptr)
            return failure(FailedSide::output, open_error);
        PngEncoder encoder(*sink);
        if (!encoder.begin(4 * width, 4 * height, header.has_transparency, header.colour))
            return failure(FailedSide::output, encoder.error());

        const RgbaView image{source.get(), source_stride, width, height};
        const BandSettings settings{options.edge, options.alpha, options.threads,
                                    options.cell_width, options.cell_height};
        if (parallel) {
            Failure failed = encode_bands_in_parallel(image, settings, header.has_transparency, parallel_rows,
                                                      static_cast<unsigned>(options.threads), encoder,
                                                      options.on_rows);
            if (!failed.ok())
                return failure(std::move(failed));
        } else {
            for (uint32_t first = 0; first < height; first += band_rows) {
                uint32_t last = std::min(height, first + band_rows);
                int status = magnify_band(image, settings, first, last, band.get(), band_stride, band_size);
                if (status != LUMNEX_OK)
                    return failure(FailedSide::input, magnify_problem(status));
                if (!encoder.write_rows(band.get(), band_stride, 4 * (last - first)))
                    return failure(FailedSide::output, encoder.error());
                if (options.on_rows)
                    options.on_rows(4 * last, 4 * height);
            }
        }
        if (!encoder.finish())
            return failure(FailedSide::output, encoder.error());

        MagnifyPngResult result;
        result.input_width = width;
        result.input_height = height;
        result.with_alpha = header.has_transparency;
        return result;
    } catch (const std::bad_alloc &) {
        return failure(FailedSide::input, "out of memory");
    }
}

MagnifyPngResult magnify_png_memory(const uint8_t *data, size_t size,
                                    const MagnifyPngOptions &options, std::vector<uint8_t> &output)
{
    output.clear();
    MemorySource source(data, size);
    VectorSink sink(output);
    return magnify_png(source, [&sink](std::string &) -> ByteSink * { return &sink; }, options);
}

} // namespace lumnex_png
