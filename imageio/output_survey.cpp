/*
 * Finds an image's output format by magnifying it without keeping the result. Worker threads, the
 * caller among them, draw band numbers from one atomic counter. Each magnifies its bands into a
 * buffer of its own and gathers a private survey, so the lock is taken just to merge that survey
 * or to store a failure. The format is chosen after the joins, from the merged survey.
 */
#include "output_survey.h"

#include <lumnex/lumnex.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace lumnex_io {

Failure survey_output(const RgbaView &image, const BandSettings &settings, const BandPlan &plan, bool with_alpha,
                      bool allow_grey, PixelFormat &format)
{
    const size_t scale = settings.scale;
    const size_t stride = size_t{LUMNEX_BYTES_PER_PIXEL} * scale * image.width;
    const size_t rows_size = scale * plan.band_rows * stride;
    std::atomic<uint32_t> next_band{0};
    std::mutex lock;
    ColourSurvey whole;
    Failure failed;

    auto work = [&] {
        try {
            std::unique_ptr<uint8_t[]> rows(new uint8_t[rows_size]);
            ColourSurvey survey;
            for (uint32_t band; (band = next_band++) < plan.bands;) {
                // The last band may be short: with 100 rows in bands of 32, band 3 covers rows 96
                // to 99 (end is 100).
                const uint32_t first = band * plan.band_rows, end = std::min(image.height, first + plan.band_rows);
                Failure magnified =
                    magnify_band(image, settings, plan.library_threads, first, end, rows.get(), stride, rows_size);
                if (!magnified.ok()) {
                    std::lock_guard<std::mutex> guard(lock);
                    failed = std::move(magnified);
                    // With the counter at the end, the other workers finish the band in hand and
                    // draw no more.
                    next_band = plan.bands;
                    return;
                }
                survey.add(rows.get(), stride, static_cast<uint32_t>(scale * (end - first)),
                           static_cast<uint32_t>(scale * image.width));
            }
            std::lock_guard<std::mutex> guard(lock);
            whole.merge(survey);
        } catch (const std::bad_alloc &) {
            std::lock_guard<std::mutex> guard(lock);
            failed = out_of_memory();
            next_band = plan.bands;
        }
    };

    std::vector<std::thread> threads;
    try {
        // The caller is a worker too: 4 workers mean 3 new threads.
        while (threads.size() + 1 < plan.workers)
            threads.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer helpers: the calling thread does the rest.
    }
    work();
    for (std::thread &thread : threads)
        thread.join();
    if (failed.ok())
        format = whole.choose(with_alpha, allow_grey);
    return failed;
}

} // namespace lumnex_io
