// lumnex_pattern_sheet FILE: writes FILE, a PNG sheet of 3x3 cells, 25 across and 24 down: one
// cell for every difference pattern with every outcome of the edge tests its block makes (the
// neighbourhoods of MagnifierAgainstModel.EveryPatternAndEveryOutcomeOfItsTests), whose centre
// pixel has that neighbourhood. Magnified with --grid 3x3 --alpha plain, each cell's middle block
// is one pattern on one outcome, so the sheet holds every case of the magnifier once. The npm
// package's WebGL tests compare the GPU's output for it with the program's.
#include <cstdio>
#include <optional>
#include <string>

#include <lumnex/hq4x.h>

#include "model.h"
#include "pattern_fixtures.h"
#include "support/png_files.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumnex_pattern_sheet FILE\n");
        return 2;
    }
    init_rgb_to_yuv(); // the fixtures compare colours with Diff
    constexpr int kAcross = 25, kDown = 24;
    lumnex_test::Rgba sheet;
    sheet.width = 3 * kAcross;
    sheet.height = 3 * kDown;
    sheet.pixels.assign(4 * sheet.width * sheet.height, 0);
    int cell = 0;
    for (int pattern = 0; pattern < 256; ++pattern) {
        const int tests = lumnex_model::tests_made(pattern);
        for (int differing = tests;; differing = (differing - 1) & tests) {
            const std::optional<Neighbourhood> w = neighbourhood_with(pattern, tests, differing);
            if (!w || cell == kAcross * kDown) {
                std::fprintf(stderr, "lumnex_pattern_sheet: no room or no neighbourhood for pattern %d\n", pattern);
                return 1;
            }
            for (int k = 1; k <= 9; ++k) {
                const uint32_t x = uint32_t(3 * (cell % kAcross) + (k - 1) % 3);
                const uint32_t y = uint32_t(3 * (cell / kAcross) + (k - 1) / 3);
                const uint32_t c = (*w)[std::size_t(k)]; // A R G B
                uint8_t *px = &sheet.pixels[4 * (y * sheet.width + x)];
                px[0] = uint8_t(c >> 16);
                px[1] = uint8_t(c >> 8);
                px[2] = uint8_t(c);
                px[3] = uint8_t(c >> 24);
            }
            ++cell;
            if (differing == 0)
                break;
        }
    }
    if (cell != kAcross * kDown) {
        std::fprintf(stderr, "lumnex_pattern_sheet: %d cells, not %d\n", cell, kAcross * kDown);
        return 1;
    }
    lumnex_test::write_rgba_png(argv[1], sheet);
    return 0;
}
