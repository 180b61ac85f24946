// magnify_file.h: one image file in, its magnification out, in bounded memory: the engine's
// one pipeline, for stills and animations alike, and the types its callers fill in.
//
// The input's format is sniffed from its first bytes and its reader and output are those the
// format table names (file_formats.h, image_reader.h, image_output.h). Then, for every file: the
// reader reads the structure (for a still, its header); the size limits are applied (check_size,
// with --max-pixels counted for one frame and --max-total-pixels over all of an animation's); what
// the file will hold is reserved from the memory budget (memory_budget.h), which says how many of
// up to `threads` threads its bands get; the first image is decoded; only then is open_output
// asked for the output, so a bad input never touches it; the output prepares for a still's image
// (the best level's PNG chooses its colour type) and begins; each image is magnified and
// compressed a band of rows at a time (band_pipeline.h) into the output; the output finishes. A
// failure later on leaves the output to the caller to discard. A still that its reader decodes a
// few rows at a time (a PNG that is not interlaced) has its bands made on the workers while its
// later rows are decoded (BandsAsDecoded), and held until the output has begun: the same steps in
// the same order for the output, the same bytes, and a file that fails midway still never
// touches it. Not at the best level, whose survey reads the whole image first, nor with one
// worker.
//
// Each image is composited onto the canvas as a viewer shows it, and the whole canvas is
// magnified, so a frame's edges see the pixels around them. An animation's output frames decode
// to exactly those magnified canvases, with the input's delays and plays: each stores only the
// rectangle that differs from the frame before, widened by the neighbours the magnifier reads
// (canvas.h), as a replacing frame. An APNG's image outside the animation is magnified and kept
// outside it where the output has a place for one (PNG, not WebP). A GIF or WebP of one frame
// gives a still. The output has alpha when the input can show anything not opaque (for a still
// PNG: when it declares an alpha channel or tRNS); its metadata is the input's as
// image_metadata.h says.
//
// Memory: what the reader holds (a still's decoded image; an animation's canvas, the frame
// before and the frame being decoded, never the whole animation), what the output holds (a
// WebP's picture and libwebp's encoder) and the bands in flight (at most band_memory_budget, or
// one band for an image wider than that allows), never the 16-times-larger output. The bytes
// written depend on the input and the choices alone, never on the threads, CPUs or budget.
//
// magnify_memory is the same path from bytes to bytes. A failure carries its code and message
// (failure.h); running out of memory is caught here, once, as FailureCode::memory.
#ifndef LUMNEX_IMAGEIO_MAGNIFY_FILE_H
#define LUMNEX_IMAGEIO_MAGNIFY_FILE_H

#include "band_magnifier.h"
#include "byte_stream.h"
#include "deflate_engine.h"
#include "failure.h"
#include "file_formats.h"
#include "memory_budget.h"

#include <lumnex/lumnex.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumnex_io {

constexpr uint64_t default_max_output_pixels = uint64_t{1} << 30;
// All the frames of an animation together: about 80 times a real 783-frame 640x421 GIF, a few
// minutes of work, while a small file that repeats a large frame for ever is refused.
constexpr uint64_t default_max_total_output_pixels = uint64_t{1} << 38;

// What the user chose: the output's bytes depend on these and the input alone.
struct MagnifyChoices {
    int edge = LUMNEX_EDGE_CLAMP;
    // Sprites on transparent backgrounds get clean silhouettes; on an image without
    // transparency it is identical to plain.
    int alpha = LUMNEX_ALPHA_AWARE;
    // Cells magnified on their own (a sprite sheet); 0 and 0 = the whole image is one cell.
    uint32_t cell_width = 0;
    uint32_t cell_height = 0;
    // The factor: 2, 3, 4, 8 or 16 (lumnex.h).
    uint32_t scale = LUMNEX_SCALE;
    uint64_t max_output_pixels = default_max_output_pixels;             // of a still, or of one frame
    uint64_t max_total_output_pixels = default_max_total_output_pixels; // of all an animation's frames
    // --compression: best also writes the smallest lossless colour type (pixel_format.h).
    Compression compression = Compression::standard;
    // A written format (file_formats.h): PNG (an APNG for an animation), WebP or netpbm.
    FormatId output_format = FormatId::png;
    // The output name's ending, for a format written more than one way (netpbm: .pam or .ppm).
    std::string output_ending;
};

// How this run does it, decided by the caller (the program's scheduler): never a byte of the
// output changes with these.
struct MagnifyRun {
    // Threads for this file, at least 1; with a budget, the most it may use.
    int threads = 1;
    // The CPUs this process may use (the program counts them): more band workers than CPUs
    // would only add bands to memory. 0: as many as threads.
    unsigned cpus = 0;
    MemoryBudget *memory = nullptr; // shared by the files in progress; none: no waiting
    // Called after each band with the output rows written so far and in all.
    std::function<void(uint32_t rows_done, uint32_t rows_total)> on_rows;
    // For an animation instead: called after each frame with the frames written and in all.
    std::function<void(uint32_t frames_done, uint32_t frames_total)> on_frames;
};

struct MagnifyResult : Failure {
    uint32_t input_width = 0;
    uint32_t input_height = 0;
    bool with_alpha = false;
    uint32_t frames = 0; // of an animated output; 0 for a still
};

// A result that holds only why the file failed.
inline MagnifyResult failure(Failure failed)
{
    MagnifyResult result;
    static_cast<Failure &>(result) = std::move(failed);
    return result;
}

inline MagnifyResult failure(FailureCode code, std::string message)
{
    return failure(failure_of(code, std::move(message)));
}

// Returns the sink for the output, or nullptr with the reason in error.
using OutputOpener = std::function<ByteSink *(std::string &error)>;

MagnifyResult magnify_file(ByteSource &input, const OutputOpener &open_output, const MagnifyChoices &choices,
                           const MagnifyRun &run = {});

// Whether an image of width x height can be magnified with these options: if not, an input
// failure saying why. A file of an animation format is described by its ImageInfo's counts (image_reader.h): frames, the
// pixels decoded in all and those of its largest frame. --max-pixels limits what one frame
// holds at once, scale^2 * largest_frame_pixels (for a still, scale^2 * width * height),
// and --max-total-pixels the work of all the frames, scale^2 * decoded_pixels.
struct FrameCounts {
    uint32_t frames = 1;
    uint64_t decoded_pixels = 0;
    uint64_t largest_frame_pixels = 0;
};
Failure check_size(uint32_t width, uint32_t height, const MagnifyChoices &choices,
                   const FrameCounts *animation = nullptr);

// The band magnifier's settings for these choices.
inline BandSettings band_settings(const MagnifyChoices &choices)
{
    return BandSettings{choices.edge, choices.alpha, choices.cell_width, choices.cell_height, choices.scale};
}

// output receives the output's bytes (it is cleared first); on failure its content is unspecified.
MagnifyResult magnify_memory(const uint8_t *data, size_t size, const MagnifyChoices &choices,
                             std::vector<uint8_t> &output, const MagnifyRun &run = {});

} // namespace lumnex_io

#endif
