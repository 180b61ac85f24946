// output_survey.h: the smallest lossless format for an image's magnification, for the best
// level (pixel_format.h).
//
// The image is magnified band by band, on the plan's workers, and each band surveyed; nothing
// is kept but the surveys, so the memory is the workers' bands (within plan.memory()). The
// magnifier is many times faster than the best level's compression, so making the output
// twice costs little. The format does not depend on the number of workers.
#ifndef LUMNEX_TOOLS_OUTPUT_SURVEY_H
#define LUMNEX_TOOLS_OUTPUT_SURVEY_H

#include "band_magnifier.h"
#include "band_pipeline.h"
#include "failure.h"
#include "pixel_format.h"

namespace lumnex_io {

// with_alpha: whether the plain format has alpha; allow_grey: whether a grey format may be
// chosen (not with an ICC profile for colour). On failure, format is left as it was.
Failure survey_output(const RgbaView &image, const BandSettings &settings, const BandPlan &plan, bool with_alpha,
                      bool allow_grey, PixelFormat &format);

} // namespace lumnex_io

#endif
