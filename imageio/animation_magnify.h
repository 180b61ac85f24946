// animation_magnify.h: an animated image (APNG, GIF or WebP) in, its 4x magnification out as an
// animated PNG or WebP (choices.output_format), one frame at a time.
//
// Each frame is composited onto the canvas as a viewer shows it (apng_reader.h, gif_reader.h,
// webp_reader.h),
// and the whole canvas is magnified, so a frame's edges see the pixels around them; magnifying
// a frame's rectangle on its own would clamp at a border that is not in the picture. The
// output's frames decode to exactly those magnified canvases, with the input's delays and
// plays: each stores only the rectangle that differs from the frame before, widened by the
// neighbours the magnifier reads (canvas.h), as a replacing (blend source) frame. An APNG's
// image outside the animation is magnified as a still and kept outside it; a GIF of one frame
// becomes a still PNG. The output has alpha when the input can show anything not opaque. A WebP
// output (image_output.h, webp_writer.h) gets the same frames, found changed by libwebp's
// encoder, and has no place for an APNG's image outside the animation, which it leaves out; a
// WebP of one frame, like a GIF of one, gives a still.
//
// At the best level, frames of a single band on a canvas no larger than a band (the sprites of
// most animations) are magnified and compressed several at once on the threads the file has, each from its own
// copy of the canvas and with its own codec (image_output.h), while this thread reads the next
// ones and writes the finished ones in order: at the best level, libdeflate's time on each
// frame is what the file's time is made of. The bytes are those of one thread.
//
// Memory: the canvas and a copy of it (the frame before), the frame being decoded, and the
// bands of the one frame being magnified and compressed (band_pipeline.h), or the copies of the
// canvas and the pieces of the small frames in flight, two for each thread; never the whole
// animation, nor the input's bytes, which the readers take from the input a window at a time
// (byte_stream.h), but for a WebP input, whose bytes up to its RIFF size are held (webp_reader.h)
// and reserved from its head before they are read; for a WebP output, also the magnified canvas and libwebp's encoder
// (webp_writer.h). The checks of size_problem (png_magnify.h), with --max-pixels counted for
// one frame and --max-total-pixels over all of them, and the output format's bound on its size
// (a WebP's side), come before anything is decoded, and the
// first image is decoded before open_output is asked for the output; a failure later on
// leaves the output to the caller to discard, as for a still. With a memory budget
// (memory_budget.h), the file reserves what it will hold after reading the structure, which
// holds next to nothing, and before decoding.
#ifndef LUMNEX_IMAGEIO_ANIMATION_MAGNIFY_H
#define LUMNEX_IMAGEIO_ANIMATION_MAGNIFY_H

#include "png_magnify.h"

#include <cstddef>
#include <cstdint>

namespace lumnex_png {

enum class AnimationFormat { apng, gif, webp };

// input: the whole file, from its first byte.
MagnifyPngResult magnify_animation(RandomAccessInput &input, AnimationFormat format, const OutputOpener &open_output,
                                   const MagnifyChoices &choices, const MagnifyRun &run);

} // namespace lumnex_png

#endif
