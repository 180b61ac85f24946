// A large image is magnified in bands streamed into the encoder, so the program's peak memory
// stays far below the size of its output.
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>

namespace lumnex_test {
namespace {

TEST(Memory, PeakStaysFarBelowTheOutputSize)
{
    const uint32_t side = 2048;
    ScratchFolder dir;
    write_png(dir / "big.png", make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, side, side, 5));

    RunResult run = run_lumnex({dir / "big.png", "-"}); // standard output goes to /dev/null
    ASSERT_EQ(0, run.exit_code) << run.errors;

    const long output_kib = 16L * side * side * 4 / 1024; // 256 MiB of RGBA
    const long source_kib = 1L * side * side * 4 / 1024;  // 16 MiB
    const long colour_table_kib = 64 * 1024;
    // Expected: source + colour table + one band + libraries, about 110 MiB. The bound is
    // generous for allocators and machines, and still well under the output alone.
    EXPECT_LT(run.peak_rss_kib, source_kib + colour_table_kib + 96 * 1024) << "output is " << output_kib << " KiB";
    EXPECT_LT(run.peak_rss_kib, output_kib * 3 / 4);
}

} // namespace
} // namespace lumnex_test
