// yuv_table.cpp: init_rgb_to_yuv, the fill of the 64 MiB colour table with the conversion of
// yuv_conversion.h.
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
#include "yuv_conversion.h"

namespace {

// Entries [first_rg * 256, last_rg * 256): one red-green pair per run of 256 blues.
void fill_slice(uint32_t first_rg, uint32_t last_rg)
{
    for (uint32_t rg = first_rg; rg < last_rg; ++rg) {
        uint32_t *out = RGBtoYUV + rg * 256;
        for (uint32_t b = 0; b < 256; ++b)
            out[b] = lumnex::yuv_word(rg >> 8, rg & 0xFF, b);
    }
}

void fill_table()
{
    constexpr uint32_t kRuns = 65536; // red-green pairs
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
            break; // no more threads to be had: the calling thread does the rest
        }
    }
    fill_slice(done, kRuns);
    for (auto &worker : workers)
        worker.join();
}

std::once_flag g_table_filled;

} // namespace

extern "C" void init_rgb_to_yuv(void) { std::call_once(g_table_filled, fill_table); }
