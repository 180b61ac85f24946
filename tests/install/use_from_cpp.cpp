// Built against an installed Lumnex from C++: both headers together, hq4x_32 on a small image with
// one white pixel on black (its block: white, with corners (2*white + 2*black) / 4 = 0xFF7F7F7F),
// and lumnex_magnify against hq4x_32 on a mixed image, as ARGB words and as RGBA bytes.
#include <lumnex/hq4x.h>
#include <lumnex/lumnex.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int failures = 0;

void expect(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "use_from_cpp: %s\n", what);
        failures++;
    }
}

// Pixels from a small palette, several of them alike, so the image reaches varied patterns.
std::vector<color_t> mixed_image(int width, int height)
{
    static const color_t palette[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF202020u, 0xFFE0E0E0u,
                                      0x80FF0000u, 0xFF00C000u, 0x403050D0u, 0xFF010101u};
    std::vector<color_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::uint32_t state = 12345u;
    for (color_t &p : pixels) {
        state = state * 1103515245u + 12345u;
        p = palette[(state >> 16) & 7u];
    }
    return pixels;
}

} // namespace

int main()
{
    init_rgb_to_yuv();
    expect(RGBtoYUV[0xFFFFFF] != RGBtoYUV[0], "RGBtoYUV is not filled");

    // hq4x_32 on a 3x3 image with a white centre.
    const color_t black = 0xFF000000u;
    const color_t white = 0xFFFFFFFFu;
    std::vector<color_t> dot(9, black);
    dot[4] = white;
    std::vector<color_t> big(16 * 9, 0);
    hq4x_32(dot.data(), big.data(), 3, 3);
    for (int y = 4; y < 8; y++) {
        for (int x = 4; x < 8; x++) {
            bool is_corner = (y == 4 || y == 7) && (x == 4 || x == 7);
            expect(big[static_cast<size_t>(y * 12 + x)] == (is_corner ? 0xFF7F7F7Fu : white),
                   "hq4x_32: wrong pixel in the white block");
        }
    }
    // The last comparison's words stay in the scratch globals.
    expect(YUV1 != 0 || YUV2 != 0, "YUV1 and YUV2 are both zero after hq4x_32");

    // lumnex_magnify with the defaults gives hq4x_32's output exactly.
    const int width = 7;
    const int height = 5;
    const size_t out_pixels = 16u * width * height;
    std::vector<color_t> image = mixed_image(width, height);
    std::vector<color_t> reference(out_pixels);
    hq4x_32(image.data(), reference.data(), width, height);
    std::vector<color_t> words(out_pixels);
    int status =
        lumnex_magnify(image.data(), 4 * width, words.data(), 16 * width, 4 * words.size(), width, height, nullptr);
    expect(status == LUMNEX_OK, lumnex_strerror(status));
    expect(words == reference, "lumnex_magnify (ARGB32) differs from hq4x_32");

    // RGBA bytes give the same pixels in byte order R, G, B, A.
    std::vector<std::uint8_t> bytes(4 * image.size());
    for (size_t i = 0; i < image.size(); i++) {
        bytes[4 * i + 0] = static_cast<std::uint8_t>(image[i] >> 16);
        bytes[4 * i + 1] = static_cast<std::uint8_t>(image[i] >> 8);
        bytes[4 * i + 2] = static_cast<std::uint8_t>(image[i]);
        bytes[4 * i + 3] = static_cast<std::uint8_t>(image[i] >> 24);
    }
    std::vector<std::uint8_t> out_bytes(4 * out_pixels);
    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.threads = 0;
    status = lumnex_magnify(bytes.data(), 4 * width, out_bytes.data(), 16 * width, out_bytes.size(), width, height,
                            &options);
    expect(status == LUMNEX_OK, lumnex_strerror(status));
    bool same = true;
    for (size_t i = 0; i < out_pixels; i++) {
        color_t argb = static_cast<color_t>(out_bytes[4 * i + 3]) << 24 |
                       static_cast<color_t>(out_bytes[4 * i + 0]) << 16 |
                       static_cast<color_t>(out_bytes[4 * i + 1]) << 8 | static_cast<color_t>(out_bytes[4 * i + 2]);
        same = same && argb == reference[i];
    }
    expect(same, "lumnex_magnify (RGBA8) differs from hq4x_32");

    if (failures != 0)
        return 1;
    std::printf("use_from_cpp: ok (Lumnex %s)\n", lumnex_version());
    return 0;
}
