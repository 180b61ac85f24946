// webgl_tables: writes the npm package's lib/webgl-tables.js, the library's tables as the WebGL
// magnifier (bindings/js/lib/webgl.js) reads them, so that its shaders follow the same rules
// without a second copy of them: the block table (block_table.h) with its index, the neighbour
// behind each weight slot, the colour conversion (yuv_conversion.h), the thresholds of the
// colour-difference rule (common.h) and of the alpha-aware mode (pixel_kernels.h), and the edge
// tests' pairs (case_rules.h). Not part of the library: scripts/build_web.sh builds and runs it.
#include <cstdio>

#include "../block_table.h"
#include "../common.h"
#include "../pixel_kernels.h"
#include "../yuv_conversion.h"

namespace {

constexpr lumnex::BlockTable kTable = lumnex::build_block_table();

// count bytes as one base64 string, which is a third of the size of a list of numbers.
template <class Each>
void bytes(const char *name, int count, Each each)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::printf("export const %s =\n  '", name);
    for (int i = 0; i < count; i += 3) {
        const int n = each(i) << 16 | (i + 1 < count ? each(i + 1) : 0) << 8 | (i + 2 < count ? each(i + 2) : 0);
        std::printf("%c%c%c%c", kDigits[n >> 18 & 63], kDigits[n >> 12 & 63],
                    i + 1 < count ? kDigits[n >> 6 & 63] : '=', i + 2 < count ? kDigits[n & 63] : '=');
        if (i % 96 == 93 && i + 3 < count)
            std::printf("' +\n  '");
    }
    std::printf("';\n");
}

template <class Each>
void list(const char *name, int count, Each each)
{
    std::printf("export const %s = [", name);
    for (int i = 0; i < count; ++i)
        std::printf(i % 32 == 0 ? "\n  %d," : " %d,", each(i));
    std::printf("\n];\n");
}

} // namespace

int main()
{
    using namespace lumnex;
    std::printf("// The library's tables for the WebGL magnifier, written by src/tools/webgl_tables.cpp "
                "when the package is built.\n\n");
    std::printf("// The entry (of BLOCK_WEIGHTS) of each code - the pattern in bits 0-7, bit 8 + t set when "
                "edge test t finds its pair alike - as 16-bit numbers, low byte first, in base64.\n");
    bytes("BLOCK_INDEX", 2 * (int(kBlockIndexMask) + 1),
          [](int i) { return int(kTable.index[i / 2]) >> (8 * (i % 2)) & 0xFF; });
    std::printf("// 64 weights an entry, in base64: for each block pixel, row by row, the weights (in "
                "sixteenths) of the neighbours in SLOT_NEIGHBOURS.\n");
    bytes("BLOCK_WEIGHTS", kTable.count * kBlockPixels * 4,
          [](int i) { return int(kTable.entry[i / (kBlockPixels * 4)].weight[i % (kBlockPixels * 4)]); });
    std::printf("// The neighbour (1-9, laid out 1 2 3 / 4 5 6 / 7 8 9) behind each block pixel's four weights.\n");
    list("SLOT_NEIGHBOURS", kBlockPixels * 4, [](int i) { return slot_neighbour(i / 4, i % 4); });
    std::printf("// Y, U and V of a colour: min(floor((r*R + g*G + b*B + k) / d), 255), as [r, g, b, k, d].\n");
    std::printf("export const YUV = [\n");
    for (const ReducedComponent &c : kReducedYuv)
        std::printf("  [%d, %d, %d, %d, %d],\n", c.r, c.g, c.b, c.k, c.d);
    std::printf("];\n");
    std::printf("// Two colours differ when their Y, U or V are further apart than these.\n");
    std::printf("export const YUV_THRESHOLDS = [%u, %u, %u];\n", LUMNEX_YUV_THRESHOLDS >> 16 & 0xFF,
                LUMNEX_YUV_THRESHOLDS >> 8 & 0xFF, LUMNEX_YUV_THRESHOLDS & 0xFF);
    std::printf("// The alpha-aware mode: two pixels also differ when their alphas are further apart than this.\n");
    std::printf("export const ALPHA_THRESHOLD = %d;\n", AwareAlpha::kAlphaThreshold);
    std::printf("// Edge test t compares these two neighbours.\n");
    std::printf("export const TEST_PAIRS = [");
    for (int t = 0; t < 4; ++t)
        std::printf("%s[%d, %d]", t ? ", " : "", kTestPair[t][0], kTestPair[t][1]);
    std::printf("];\n");
    std::printf("// The bit of each neighbour 1-9 in the difference pattern (the centre, 5, has none: -1).\n");
    list("PATTERN_BITS", 10, [](int k) { return k == 0 || k == 5 ? -1 : pattern_bit(k); });
    return 0;
}
