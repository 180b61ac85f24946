// magnify_file.h: one image in, its 4x magnification out as PNG or WebP, in bounded memory.
//
// A GIF, a WebP or an animated PNG is recognised from its first bytes and handed to
// animation_magnify.h, which writes an APNG or a WebP; a GIF or WebP of one frame becomes a
// still. A still PNG whose output is a WebP is decoded whole and its bands put into the WebP's
// picture (image_output.h). The rest of this note is about still PNGs out as PNG.
//
// The input is decoded whole to 8-bit RGBA (see png_decoder.h), then magnified and compressed
// a band of rows at a time on up to `threads` threads (band_pipeline.h), each band written as
// soon as its turn comes, so the peak memory is the decoded input plus the bands in flight
// (at most band_memory_budget, or one band for an image wider than that allows), never the
// 16-times-larger output. The bytes written depend on the input and the options alone, never
// on the number of threads. The output is 8-bit RGBA when the input declares transparency (an
// alpha channel or tRNS), else 8-bit RGB; its metadata is the input's as image_metadata.h says.
// An input whose output would have more than max_output_pixels pixels is refused before
// anything large is allocated, with the figures in the message. With a memory budget, the
// file reserves its decoded input and its bands before allocating them, and uses as many of
// up to `threads` threads as the budget grants it (memory_budget.h).
//
// magnify_file asks open_output for the output only once the input is decoded, so a bad input
// never touches the output. magnify_memory is the same path from bytes to bytes. The
// user's choices come apart from the run's threads, budget and progress callbacks.
// A failure says which side it concerns and why (failure.h).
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
    // A written format (file_formats.h): PNG (an APNG for an animation) or WebP.
    FormatId output_format = FormatId::png;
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

inline MagnifyResult failure(FailedSide side, std::string message)
{
    return failure(failure_of(side, std::move(message)));
}

// Returns the sink for the output, or nullptr with the reason in error.
using OutputOpener = std::function<ByteSink *(std::string &error)>;

MagnifyResult magnify_file(ByteSource &input, const OutputOpener &open_output, const MagnifyChoices &choices,
                             const MagnifyRun &run = {});

// The reason an image of width x height cannot be magnified with these options, or "" when it
// can. An animation is described by its ImageInfo's counts (image_reader.h): frames, the
// pixels decoded in all and those of its largest frame. --max-pixels limits what one frame
// holds at once, scale^2 * largest_frame_pixels (for a still, scale^2 * width * height),
// and --max-total-pixels the work of all the frames, scale^2 * decoded_pixels.
struct FrameCounts {
    uint32_t frames = 1;
    uint64_t decoded_pixels = 0;
    uint64_t largest_frame_pixels = 0;
};
std::string size_problem(uint32_t width, uint32_t height, const MagnifyChoices &choices,
                         const FrameCounts *animation = nullptr);

// The band magnifier's settings for these choices.
inline BandSettings band_settings(const MagnifyChoices &choices)
{
    return BandSettings{choices.edge, choices.alpha, choices.cell_width, choices.cell_height, choices.scale};
}

// output receives the PNG's bytes (it is cleared first); on failure its content is unspecified.
MagnifyResult magnify_memory(const uint8_t *data, size_t size, const MagnifyChoices &choices,
                                    std::vector<uint8_t> &output, const MagnifyRun &run = {});

} // namespace lumnex_io

#endif
