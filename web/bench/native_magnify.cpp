// native_magnify FILE.rgba WIDTH HEIGHT ROUNDS: the native side of bench/web.sh. Magnifies the
// raw RGBA image as the lumnex program and the npm package do (RGBA bytes, clamp, alpha-aware,
// one thread), prints the output's FNV-1a hash (which the benchmark checks against the package's
// output) and then the median of ROUNDS timed calls in milliseconds.
#include <lumnex/lumnex.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: native_magnify FILE.rgba WIDTH HEIGHT ROUNDS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<uint8_t> source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), rounds = std::atoi(argv[4]);
    if (source.size() != size_t(4) * width * height || rounds < 1) {
        std::fprintf(stderr, "native_magnify: %s is not %dx%d RGBA\n", argv[1], width, height);
        return 1;
    }
    lumnex_options options;
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.alpha = LUMNEX_ALPHA_AWARE;
    std::vector<uint8_t> out(size_t(64) * width * height);
    std::vector<double> ms;
    for (int r = 0; r <= rounds; ++r) {  // round 0 fills the colour table and warms the caches
        const auto start = std::chrono::steady_clock::now();
        const int status = lumnex_magnify(source.data(), 4 * int64_t(width), out.data(), 16 * int64_t(width),
                                          out.size(), width, height, &options);
        const auto end = std::chrono::steady_clock::now();
        if (status != LUMNEX_OK) {
            std::fprintf(stderr, "native_magnify: %s\n", lumnex_strerror(status));
            return 1;
        }
        if (r > 0)
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    uint32_t hash = 2166136261u;
    for (uint8_t byte : out)
        hash = (hash ^ byte) * 16777619u;
    std::sort(ms.begin(), ms.end());
    std::printf("%08x %.3f\n", hash, ms[ms.size() / 2]);
    return 0;
}
