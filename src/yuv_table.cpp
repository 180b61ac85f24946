// yuv_table.cpp: init_rgb_to_yuv, the fill of the 64 MiB colour table.
//
// Full-range BT.601 in exact integers: with the coefficients scaled by 10^6 every term is an
// integer, so rounding (halves up) and clamping give exactly what the real-valued formula
// rounds to, with no floating point in the loop:
//   Y = 0.299 R + 0.587 G + 0.114 B
//   U = 128 - 0.168736 R - 0.331264 G + 0.5 B
//   V = 128 + 0.5 R - 0.418688 G - 0.081312 B
// Every scaled value lies in [0.5e6, 256e6] and so fits 32 bits; only V and U can reach 256
// before the clamp.
//
// The first touch of the table's pages costs more than the arithmetic, so the fill is split in
// contiguous slices over several threads, which fault their own pages in parallel.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "hq4x.h"
#include "threads_available.h"

namespace {

constexpr uint32_t kScale = 1000000;

inline uint32_t component(uint32_t scaled)
{
    return std::min<uint32_t>((scaled + kScale / 2) / kScale, 255);
}

// Entries [first_rg * 256, last_rg * 256): one red-green pair per run of 256 blues.
void fill_slice(uint32_t first_rg, uint32_t last_rg)
{
    for (uint32_t rg = first_rg; rg < last_rg; ++rg) {
        const uint32_t r = rg >> 8, g = rg & 0xFF;
        const uint32_t y0 = 299000 * r + 587000 * g;
        const uint32_t u0 = 128 * kScale - 168736 * r - 331264 * g;  // >= 0.5e6 at r = g = 255
        const uint32_t v0 = 128 * kScale + 500000 * r;
        const uint32_t v_g = 418688 * g;
        uint32_t *out = RGBtoYUV + rg * 256;
        for (uint32_t b = 0; b < 256; ++b) {
            // v0 - v_g - 81312 b never goes below 128e6 - 127.5e6 = 0.5e6.
            const uint32_t y = component(y0 + 114000 * b);
            const uint32_t u = component(u0 + 500000 * b);
            const uint32_t v = component(v0 - v_g - 81312 * b);
            out[b] = y << 16 | u << 8 | v;
        }
    }
}

void fill_table()
{
    constexpr uint32_t kRuns = 65536;  // red-green pairs
    unsigned threads = LUMNEX_THREADS_AVAILABLE ? std::thread::hardware_concurrency() : 1;
    threads = std::clamp(threads, 1u, 16u);
    std::vector<std::thread> workers;
    uint32_t done = 0;
    for (unsigned t = 1; t < threads; ++t) {
        const uint32_t first = kRuns / threads * (t - 1), last = kRuns / threads * t;
        try {
            workers.emplace_back(fill_slice, first, last);
            done = last;
        } catch (...) {
            break;  // no more threads to be had: the calling thread does the rest
        }
    }
    fill_slice(done, kRuns);
    for (auto &worker : workers)
        worker.join();
}

std::once_flag g_table_filled;

}  // namespace

extern "C" void init_rgb_to_yuv(void)
{
    std::call_once(g_table_filled, fill_table);
}
