/*
 * Turns band settings and a row range into the library's options and signed types, and its status
 * into a Failure. Both entry points build their options in options_for, so a check beforehand
 * judges the same cells, edge, alpha and scale as the magnification.
 */
#include "band_magnifier.h"

#include <lumnex/lumnex.h>

namespace lumnex_io {

namespace {

lumnex_options options_for(const BandSettings &settings)
{
    lumnex_options options;
    // Must come first: the fields not set below keep the values it gives, as the row range and
    // threads do for check_band_settings.
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.edge = settings.edge;
    options.alpha = settings.alpha;
    options.cell_width = static_cast<int32_t>(settings.cell_width);
    options.cell_height = static_cast<int32_t>(settings.cell_height);
    options.scale = static_cast<int32_t>(settings.scale);
    return options;
}

Failure outcome(int status)
{
    return status == LUMNEX_OK ? Failure{} : failure_of(FailureCode::input, lumnex_strerror(status));
}

} // namespace

Failure magnify_band(const RgbaView &image, const BandSettings &settings, int threads, uint32_t first_row,
                     uint32_t last_row, uint8_t *band, size_t band_stride, size_t band_size)
{
    lumnex_options options = options_for(settings);
    options.first_row = static_cast<int32_t>(first_row);
    options.last_row = static_cast<int32_t>(last_row);
    options.threads = threads;
    // The whole image is passed, not just the band's rows. At scale 4, rows [8, 10) become output
    // rows 32 to 39, with row 32 at band.
    return outcome(lumnex_magnify(image.pixels, static_cast<int64_t>(image.stride), band,
                                  static_cast<int64_t>(band_stride), band_size, static_cast<int32_t>(image.width),
                                  static_cast<int32_t>(image.height), &options));
}

Failure check_band_settings(uint32_t width, uint32_t height, const BandSettings &settings)
{
    const lumnex_options options = options_for(settings);
    return outcome(lumnex_check(static_cast<int32_t>(width), static_cast<int32_t>(height), &options));
}

} // namespace lumnex_io
