// lumnex.cpp: lumnex_magnify - argument checks, the choice of scan, and the split of the rows
// over threads.
#include "lumnex.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "hq4x.h"
#include "magnify_rows.h"
#include "pixel_kernels.h"

namespace {

using lumnex::AwareAlpha;
using lumnex::Argb32Layout;
using lumnex::Job;
using lumnex::magnify_rows;
using lumnex::PlainAlpha;
using lumnex::Rgba8Layout;

template <class Layout>
void magnify_rows_in(const Job &job, bool aware, int first, int last)
{
    if (aware)
        magnify_rows<Layout, AwareAlpha>(job, first, last);
    else
        magnify_rows<Layout, PlainAlpha>(job, first, last);
}

void run_band(const Job &job, int layout, bool aware, int first, int last)
{
    if (layout == LUMNEX_LAYOUT_RGBA8)
        magnify_rows_in<Rgba8Layout>(job, aware, first, last);
    else
        magnify_rows_in<Argb32Layout>(job, aware, first, last);
}

// Threads pay for themselves only with enough pixels each.
constexpr int64_t kPixelsPerThread = 1 << 14;

int thread_count(int requested, int rows, int width)
{
    int64_t n = requested;
    if (n == 0)
        n = std::max(1u, std::thread::hardware_concurrency());
    n = std::min<int64_t>(n, rows);
    n = std::min<int64_t>(n, std::max<int64_t>(1, int64_t(rows) * width / kPixelsPerThread));
    return int(std::max<int64_t>(n, 1));
}

void run(const Job &job, int layout, bool aware, int threads)
{
    const int rows = job.last_row - job.first_row;
    const int n = thread_count(threads, rows, job.width);
    std::vector<std::thread> workers;
    int done = job.first_row;
    for (int t = 1; t < n; ++t) {
        const int first = job.first_row + int(int64_t(rows) * (t - 1) / n);
        const int last = job.first_row + int(int64_t(rows) * t / n);
        try {
            workers.emplace_back(run_band, std::cref(job), layout, aware, first, last);
            done = last;
        } catch (...) {
            break;  // no more threads: the calling thread takes the remaining rows
        }
    }
    run_band(job, layout, aware, done, job.last_row);
    for (auto &worker : workers)
        worker.join();
}

bool in_range(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// The bytes from the first pixel of an image to one past its last: (rows - 1) strides and a row.
bool extent(int64_t rows, int64_t stride, int64_t row_bytes, int64_t *bytes)
{
    int64_t span;
    if (__builtin_mul_overflow(rows - 1, stride, &span) || __builtin_add_overflow(span, row_bytes, bytes))
        return false;
    return *bytes <= PTRDIFF_MAX;
}

}  // namespace

extern "C" {

void lumnex_options_init(lumnex_options *options)
{
    if (options == nullptr)
        return;
    options->layout = LUMNEX_LAYOUT_ARGB32;
    options->edge = LUMNEX_EDGE_CLAMP;
    options->alpha = LUMNEX_ALPHA_PLAIN;
    options->first_row = 0;
    options->last_row = INT32_MAX;
    options->threads = 1;
}

int lumnex_magnify(const void *src, int64_t src_stride, void *dst, int64_t dst_stride, int32_t width,
                   int32_t height, const lumnex_options *options)
{
    lumnex_options opt;
    lumnex_options_init(&opt);
    if (options != nullptr)
        opt = *options;

    if (src == nullptr || dst == nullptr)
        return LUMNEX_ERR_NULL;
    if (!in_range(opt.layout, LUMNEX_LAYOUT_ARGB32, LUMNEX_LAYOUT_RGBA8) ||
        !in_range(opt.edge, LUMNEX_EDGE_CLAMP, LUMNEX_EDGE_WRAP) ||
        !in_range(opt.alpha, LUMNEX_ALPHA_PLAIN, LUMNEX_ALPHA_AWARE) || opt.threads < 0)
        return LUMNEX_ERR_OPTION;
    if (width <= 0 || height <= 0)
        return LUMNEX_ERR_SIZE;
    if (width > INT32_MAX / 4 || height > INT32_MAX / 4)
        return LUMNEX_ERR_OVERFLOW;
    if (src_stride < int64_t(width) * 4 || dst_stride < int64_t(width) * 16)
        return LUMNEX_ERR_STRIDE;
    if (opt.first_row < 0 || opt.first_row > opt.last_row)
        return LUMNEX_ERR_ROWS;
    const int first = std::min(opt.first_row, height);
    const int last = std::min(opt.last_row, height);

    int64_t src_bytes, dst_bytes = 0;
    if (!extent(height, src_stride, int64_t(width) * 4, &src_bytes))
        return LUMNEX_ERR_OVERFLOW;
    if (last > first && !extent(int64_t(last - first) * 4, dst_stride, int64_t(width) * 16, &dst_bytes))
        return LUMNEX_ERR_OVERFLOW;
    const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    if (s > UINTPTR_MAX - uintptr_t(src_bytes) || d > UINTPTR_MAX - uintptr_t(dst_bytes))
        return LUMNEX_ERR_OVERFLOW;
    if (last == first)
        return LUMNEX_OK;
    if (s < d + uintptr_t(dst_bytes) && d < s + uintptr_t(src_bytes))
        return LUMNEX_ERR_OVERLAP;

    init_rgb_to_yuv();
    const Job job = {static_cast<const unsigned char *>(src), std::ptrdiff_t(src_stride),
                     static_cast<unsigned char *>(dst), std::ptrdiff_t(dst_stride), width, height,
                     first, last, opt.edge == LUMNEX_EDGE_WRAP};
    run(job, opt.layout, opt.alpha == LUMNEX_ALPHA_AWARE, opt.threads);
    return LUMNEX_OK;
}

const char *lumnex_strerror(int status)
{
    switch (status) {
    case LUMNEX_OK: return "success";
    case LUMNEX_ERR_NULL: return "null image pointer";
    case LUMNEX_ERR_SIZE: return "width and height must be positive";
    case LUMNEX_ERR_STRIDE: return "row stride shorter than a row";
    case LUMNEX_ERR_OVERFLOW: return "image too large: its 4x magnification does not fit in memory";
    case LUMNEX_ERR_OVERLAP: return "source and destination overlap";
    case LUMNEX_ERR_OPTION: return "unknown layout, edge mode or alpha mode, or negative thread count";
    case LUMNEX_ERR_ROWS: return "invalid row range";
    default: return "unknown status";
    }
}

const char *lumnex_version(void) { return LUMNEX_VERSION_STRING; }

}  // extern "C"
