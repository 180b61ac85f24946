// native_magnify FILE.rgba WIDTH HEIGHT ROUNDS: the native side of bench/web.sh. Magnifies the
// raw RGBA image as the lumnex program and the npm package do (RGBA bytes, clamp, alpha-aware,
// one thread) and prints the output's FNV-1a hash (which the benchmark checks against the
// package's output), then the medians of ROUNDS timed calls in milliseconds: into one output
// buffer reused from call to call, and into a new one each call (its pages first touched by the
// call, as the package's new result array is).
#include <lumnex/lumnex.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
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
    const size_t out_size = size_t(64) * width * height;
    std::vector<uint8_t> out(out_size);
    auto magnify = [&](uint8_t *dst) {
        const auto start = std::chrono::steady_clock::now();
        const int status = lumnex_magnify(source.data(), 4 * int64_t(width), dst, 16 * int64_t(width), out_size, width,
                                          height, &options);
        const auto end = std::chrono::steady_clock::now();
        if (status != LUMNEX_OK) {
            std::fprintf(stderr, "native_magnify: %s\n", lumnex_strerror(status));
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(end - start).count();
    };
    magnify(out.data()); // fills the colour table and warms the caches
    std::vector<double> reused, fresh;
    for (int r = 0; r < rounds; ++r) {
        reused.push_back(magnify(out.data()));
        const std::unique_ptr<uint8_t[]> dst(new uint8_t[out_size]);
        fresh.push_back(magnify(dst.get()));
    }
    uint32_t hash = 2166136261u;
    for (uint8_t byte : out)
        hash = (hash ^ byte) * 16777619u;
    std::sort(reused.begin(), reused.end());
    std::sort(fresh.begin(), fresh.end());
    std::printf("%08x %.3f %.3f\n", hash, reused[reused.size() / 2], fresh[fresh.size() / 2]);
    return 0;
}
