// lumnex.cpp: lumnex_magnify - argument checks, the band scan's settings, and the split of the
// rows over threads.
#include "lumnex.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "band_scan.h"
#include "threads_available.h"

namespace {

using lumnex::Band;
using lumnex::magnify_rows;

// Threads pay for themselves only with enough pixels each: 65536 pixels are far more work than
// starting a thread (docs/performance.md).
constexpr int64_t kPixelsPerThread = 1 << 16;

int thread_count(int requested, int rows, int width)
{
    if (!LUMNEX_THREADS_AVAILABLE)
        return 1;
    int64_t n = requested;
    if (n == 0)
        n = std::max(1u, std::thread::hardware_concurrency());
    n = std::min<int64_t>(n, rows);
    n = std::min<int64_t>(n, std::max<int64_t>(1, int64_t(rows) * width / kPixelsPerThread));
    return int(std::max<int64_t>(n, 1));
}

// The rows are handed out in chunks from a shared counter rather than in one band per thread:
// a thread that the machine slows down (or that meets harder rows) then takes fewer chunks
// instead of holding up the call; on a loaded machine that halved the all-core time of a large
// output (docs/performance.md). A chunk loads two rows beyond its own, so chunks stay tens of
// rows tall.
struct Crew {
    const Band &band;
    std::atomic<int> next;
    int last;
    int chunk;
    int threads;

    bool rows_left() const { return next.load(std::memory_order_relaxed) < last; }
};

void take_rows(Crew &crew)
{
    for (;;) {
        const int first = crew.next.fetch_add(crew.chunk, std::memory_order_relaxed);
        if (first >= crew.last)
            return;
        magnify_rows(crew.band, first, std::min(crew.last, first + crew.chunk));
    }
}

// The first helper starts the others, so that the calling thread sets to work at once; it stops
// starting them when the rows run out. Starting threads can take milliseconds on a loaded
// machine, so this keeps small images from waiting for threads they do not need.
void lead(Crew &crew)
{
    std::vector<std::thread> others;
    try {
        for (int t = 2; t < crew.threads && crew.rows_left(); ++t)
            others.emplace_back(take_rows, std::ref(crew));
    } catch (...) {
        // No more threads to be had: those there are share the rows.
    }
    take_rows(crew);
    for (auto &other : others)
        other.join();
}

// Magnifies rows [first_row, last_row) on up to n threads, the calling thread one of them.
void run(const Band &band, int first_row, int last_row, int n)
{
    const int rows = last_row - first_row;
    if (n == 1) {
        magnify_rows(band, first_row, last_row);
        return;
    }
    Crew crew{band, {first_row}, last_row, std::max(4, (rows + 8 * n - 1) / (8 * n)), n};
    std::thread helper;
    try {
        helper = std::thread(lead, std::ref(crew));
    } catch (...) {
        // No thread to be had: the calling thread does it all.
    }
    take_rows(crew);
    if (helper.joinable())
        helper.join();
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

// The checked arguments of one call: the row range clipped to the height, and the bytes that the
// source spans and that the destination rows take.
struct Checked {
    lumnex_options options;
    int first, last;
    int64_t src_bytes, dst_bytes;
};

// Every check that does not look at memory, in the order of the statuses' precedence.
int check(int64_t src_stride, int64_t dst_stride, int32_t width, int32_t height, const lumnex_options *options,
          Checked *out)
{
    lumnex_options &opt = out->options;
    lumnex_options_init(&opt);
    if (options != nullptr) {
        if (options->size != sizeof(lumnex_options))
            return LUMNEX_ERR_OPTION;
        opt = *options;
    }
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
    out->first = std::min(opt.first_row, height);
    out->last = std::min(opt.last_row, height);
    out->dst_bytes = 0;
    if (!extent(height, src_stride, int64_t(width) * 4, &out->src_bytes))
        return LUMNEX_ERR_OVERFLOW;
    if (out->last > out->first &&
        !extent(int64_t(out->last - out->first) * 4, dst_stride, int64_t(width) * 16, &out->dst_bytes))
        return LUMNEX_ERR_OVERFLOW;
    if (uint64_t(out->dst_bytes) > SIZE_MAX)
        return LUMNEX_ERR_OVERFLOW;
    return LUMNEX_OK;
}

} // namespace

extern "C" {

void lumnex_options_init(lumnex_options *options)
{
    if (options == nullptr)
        return;
    options->size = sizeof(lumnex_options);
    options->layout = LUMNEX_LAYOUT_ARGB32;
    options->edge = LUMNEX_EDGE_CLAMP;
    options->alpha = LUMNEX_ALPHA_PLAIN;
    options->first_row = 0;
    options->last_row = INT32_MAX;
    options->threads = 1;
}

size_t lumnex_dst_size(int32_t width, int32_t height, int64_t dst_stride, const lumnex_options *options)
{
    Checked checked;
    // The source stride plays no part in the destination's size; the narrowest valid one stands in.
    if (check(int64_t(std::max(width, 0)) * 4, dst_stride, width, height, options, &checked) != LUMNEX_OK)
        return 0;
    return size_t(checked.dst_bytes);
}

int lumnex_magnify(const void *src, int64_t src_stride, void *dst, int64_t dst_stride, size_t dst_size, int32_t width,
                   int32_t height, const lumnex_options *options)
{
    if (src == nullptr || dst == nullptr)
        return LUMNEX_ERR_NULL;
    Checked checked;
    const int status = check(src_stride, dst_stride, width, height, options, &checked);
    if (status != LUMNEX_OK)
        return status;
    const int first = checked.first, last = checked.last;
    const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    if (s > UINTPTR_MAX - uintptr_t(checked.src_bytes) || d > UINTPTR_MAX - uintptr_t(checked.dst_bytes))
        return LUMNEX_ERR_OVERFLOW;
    if (dst_size < size_t(checked.dst_bytes))
        return LUMNEX_ERR_DST_SIZE;
    if (last == first)
        return LUMNEX_OK;
    if (s < d + uintptr_t(checked.dst_bytes) && d < s + uintptr_t(checked.src_bytes))
        return LUMNEX_ERR_OVERLAP;

    const lumnex_options &opt = checked.options;
    Band band{};
    band.src = static_cast<const unsigned char *>(src);
    band.src_stride = std::ptrdiff_t(src_stride);
    band.dst = static_cast<unsigned char *>(dst);
    band.dst_stride = std::ptrdiff_t(dst_stride);
    band.width = width;
    band.height = height;
    band.first_row = first;
    band.wrap = opt.edge == LUMNEX_EDGE_WRAP;
    band.layout = opt.layout == LUMNEX_LAYOUT_RGBA8 ? lumnex::PixelLayout::rgba8 : lumnex::PixelLayout::argb32;
    band.aware = opt.alpha == LUMNEX_ALPHA_AWARE;
    band.table_words = nullptr;
    const int threads = thread_count(opt.threads, last - first, width);
    band.stream = lumnex::worth_streaming(uint64_t(last - first) * uint64_t(width) * 64);
    run(band, first, last, threads);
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
    case LUMNEX_ERR_OPTION:
        return "unknown layout, edge mode or alpha mode, negative thread count, or options not set up by "
               "lumnex_options_init";
    case LUMNEX_ERR_ROWS: return "invalid row range";
    case LUMNEX_ERR_DST_SIZE: return "destination buffer too small";
    default: return "unknown status";
    }
}

const char *lumnex_version(void) { return LUMNEX_VERSION_STRING; }

} // extern "C"
