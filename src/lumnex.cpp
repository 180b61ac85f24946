// lumnex.cpp: lumnex_magnify - argument checks, the band scan's settings, the cells of a sheet,
// and the split of the rows over threads.
#include "lumnex.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "band_scan.h"
#include "factor_bands.h"
#include "factors.h"
#include "make_band.h"
#include "simd_path.h"
#include "threads_available.h"

namespace {

using lumnex::Band;
using lumnex::FactorPlan;
using lumnex::known_factor;
using lumnex::magnify_cell;
using lumnex::magnify_rows;

// The sizes of the options structs this library reads: 1.0's (up to threads), the one with
// cells but no factor, and its own.
constexpr uint32_t kOptionsSize_1_0 = offsetof(lumnex_options, cell_width);
static_assert(kOptionsSize_1_0 == LUMNEX_OPTIONS_SIZE_1_0, "1.0's lumnex_options ended after threads");
constexpr uint32_t kOptionsSizeCells = offsetof(lumnex_options, scale);
static_assert(kOptionsSizeCells == LUMNEX_OPTIONS_SIZE_CELLS, "the struct with cells ended after cell_height");

bool known_size(uint32_t size)
{
    return size == sizeof(lumnex_options) || size == kOptionsSizeCells || size == kOptionsSize_1_0;
}

// Threads pay for themselves only with enough pixels each: 65536 pixels are far more work than
// starting a thread (docs/performance.md).
constexpr int64_t kPixelsPerThread = 1 << 16;

int thread_count(int requested, int rows, int width, int factor)
{
    if (!LUMNEX_THREADS_AVAILABLE)
        return 1;
    int64_t n = requested;
    if (n == 0)
        n = std::max(1u, std::thread::hardware_concurrency());
    n = std::min<int64_t>(n, rows);
    n = std::min<int64_t>(
        n, std::max<int64_t>(1, int64_t(rows) * width * lumnex::work_per_pixel(factor) / kPixelsPerThread));
    return int(std::max<int64_t>(n, 1));
}

// The image of one call as cells of cell_width x cell_height pixels (one cell, the whole image,
// when there is no grid), each magnified as a Band of its own, so the scan never reads across a
// cell's border. Rows are the image's; image.dst is destination row factor * image.first_row.
struct Sheet {
    Band image; // the whole image; a cell's Band is cut out of it
    int cell_width, cell_height;
    FactorPlan plan;

    // Magnifies the image's rows [first, last): the part of every cell that they cross, with
    // plan.scratch_bytes of the calling thread's own at scratch.
    void magnify(int first, int last, unsigned char *scratch) const
    {
        const std::ptrdiff_t factor = plan.factor;
        for (int top = first - first % cell_height; top < last; top += cell_height) {
            const int from = std::max(first, top), to = std::min(last, top + cell_height);
            Band cell = image;
            cell.width = cell_width;
            cell.height = cell_height;
            cell.first_row = from - top;
            cell.src = image.src + std::ptrdiff_t(top) * image.src_stride;
            cell.dst = image.dst + factor * (from - image.first_row) * image.dst_stride;
            for (int left = 0; left < image.width; left += cell_width) {
                magnify_cell(cell, from - top, to - top, plan, scratch);
                cell.src += std::ptrdiff_t(lumnex::kBytesPerPixel) * cell_width;
                cell.dst += lumnex::kBytesPerPixel * factor * cell_width;
            }
        }
    }
};

// The rows are handed out in chunks from a shared counter rather than in one band per thread:
// a thread that the machine slows down (or that meets harder rows) then takes fewer chunks
// instead of holding up the call; on a loaded machine that halved the all-core time of a large
// output (docs/performance.md). A chunk loads two rows beyond its own, so chunks stay tens of
// rows tall. A chunk may cross from one row of cells into the next.
struct Crew {
    const Sheet &sheet;
    std::atomic<int> next;
    int last;
    int chunk;
    int threads;
    unsigned char *scratch; // sheet.plan.scratch_bytes for each thread
    std::atomic<int> scratch_taken;

    bool rows_left() const { return next.load(std::memory_order_relaxed) < last; }
};

void take_rows(Crew &crew)
{
    unsigned char *const scratch =
        crew.scratch + crew.scratch_taken.fetch_add(1, std::memory_order_relaxed) * crew.sheet.plan.scratch_bytes;
    for (;;) {
        const int first = crew.next.fetch_add(crew.chunk, std::memory_order_relaxed);
        if (first >= crew.last)
            return;
        crew.sheet.magnify(first, std::min(crew.last, first + crew.chunk), scratch);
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

// Magnifies rows [first_row, last_row) on up to n threads, the calling thread one of them, with
// sheet.plan.scratch_bytes for each thread at scratch.
void run(const Sheet &sheet, int first_row, int last_row, int n, unsigned char *scratch)
{
    const int rows = last_row - first_row;
    if (n == 1) {
        sheet.magnify(first_row, last_row, scratch);
        return;
    }
    Crew crew{sheet, {first_row}, last_row, std::max(4, (rows + 8 * n - 1) / (8 * n)), n, scratch, {0}};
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
    int factor;
    int64_t src_bytes, dst_bytes;
};

// Every check that does not look at memory, in the order of the statuses' precedence. The calls
// that take no destination stride pass narrowest, for the narrowest valid one at the factor.
int check(int64_t src_stride, int64_t dst_stride, bool narrowest, int32_t width, int32_t height,
          const lumnex_options *options, Checked *out)
{
    lumnex_options &opt = out->options;
    lumnex_options_init(&opt);
    if (options != nullptr) {
        if (!known_size(options->size))
            return LUMNEX_ERR_OPTION;
        // The fields the caller's size covers; the rest keep their defaults.
        std::memcpy(&opt, options, options->size);
        opt.size = sizeof(lumnex_options);
    }
    if (!in_range(opt.layout, LUMNEX_LAYOUT_ARGB32, LUMNEX_LAYOUT_RGBA8) ||
        !in_range(opt.edge, LUMNEX_EDGE_CLAMP, LUMNEX_EDGE_WRAP) ||
        !in_range(opt.alpha, LUMNEX_ALPHA_PLAIN, LUMNEX_ALPHA_AWARE) || opt.threads < 0 ||
        !(opt.scale == 0 || known_factor(opt.scale)))
        return LUMNEX_ERR_OPTION;
    const int factor = opt.scale != 0 ? opt.scale : lumnex::kScale;
    out->factor = factor;
    if (width <= 0 || height <= 0)
        return LUMNEX_ERR_SIZE;
    if (width > INT32_MAX / lumnex::widest_factor(factor) || height > INT32_MAX / lumnex::widest_factor(factor))
        return LUMNEX_ERR_OVERFLOW;
    if (opt.cell_width < 0 || opt.cell_height < 0 || (opt.cell_width != 0 && width % opt.cell_width != 0) ||
        (opt.cell_height != 0 && height % opt.cell_height != 0))
        return LUMNEX_ERR_CELLS;
    if (narrowest)
        dst_stride = int64_t(width) * lumnex::kBytesPerPixel * factor;
    if (src_stride < int64_t(width) * lumnex::kBytesPerPixel ||
        dst_stride < int64_t(width) * lumnex::kBytesPerPixel * factor)
        return LUMNEX_ERR_STRIDE;
    if (opt.first_row < 0 || opt.first_row > opt.last_row)
        return LUMNEX_ERR_ROWS;
    out->first = std::min(opt.first_row, height);
    out->last = std::min(opt.last_row, height);
    out->dst_bytes = 0;
    if (!extent(height, src_stride, int64_t(width) * lumnex::kBytesPerPixel, &out->src_bytes))
        return LUMNEX_ERR_OVERFLOW;
    if (out->last > out->first && !extent(int64_t(out->last - out->first) * factor, dst_stride,
                                          int64_t(width) * lumnex::kBytesPerPixel * factor, &out->dst_bytes))
        return LUMNEX_ERR_OVERFLOW;
    if (uint64_t(out->dst_bytes) > SIZE_MAX)
        return LUMNEX_ERR_OVERFLOW;
    return LUMNEX_OK;
}

} // namespace

extern "C" {

void lumnex_options_init_size(lumnex_options *options, uint32_t size)
{
    if (options == nullptr || !known_size(size))
        return;
    lumnex_options defaults;
    defaults.size = size;
    defaults.layout = LUMNEX_LAYOUT_ARGB32;
    defaults.edge = LUMNEX_EDGE_CLAMP;
    defaults.alpha = LUMNEX_ALPHA_PLAIN;
    defaults.first_row = 0;
    defaults.last_row = INT32_MAX;
    defaults.threads = 1;
    defaults.cell_width = 0;
    defaults.cell_height = 0;
    defaults.scale = LUMNEX_SCALE;
    std::memcpy(options, &defaults, size);
}

// The function of 1.0, for the programs built against it: the struct they know.
void(lumnex_options_init)(lumnex_options *options) { lumnex_options_init_size(options, kOptionsSize_1_0); }

size_t lumnex_dst_size(int32_t width, int32_t height, int64_t dst_stride, const lumnex_options *options)
{
    Checked checked;
    // The source stride plays no part in the destination's size; the narrowest valid one stands in.
    if (check(int64_t(std::max(width, 0)) * lumnex::kBytesPerPixel, dst_stride, false, width, height, options,
              &checked) != LUMNEX_OK)
        return 0;
    return size_t(checked.dst_bytes);
}

int lumnex_magnify(const void *src, int64_t src_stride, void *dst, int64_t dst_stride, size_t dst_size, int32_t width,
                   int32_t height, const lumnex_options *options)
{
    if (src == nullptr || dst == nullptr)
        return LUMNEX_ERR_NULL;
    Checked checked;
    const int status = check(src_stride, dst_stride, false, width, height, options, &checked);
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
    const int threads = thread_count(opt.threads, last - first, width, checked.factor);
    Sheet sheet{};
    sheet.image = lumnex::make_band(static_cast<const unsigned char *>(src), src_stride,
                                    static_cast<unsigned char *>(dst), dst_stride, width, height);
    sheet.image.first_row = first;
    sheet.image.wrap = opt.edge == LUMNEX_EDGE_WRAP;
    sheet.image.layout = opt.layout == LUMNEX_LAYOUT_RGBA8 ? lumnex::PixelLayout::rgba8 : lumnex::PixelLayout::argb32;
    sheet.image.aware = opt.alpha == LUMNEX_ALPHA_AWARE;
    sheet.image.stream = lumnex::worth_streaming(uint64_t(last - first) * uint64_t(width) * lumnex::kBytesPerPixel *
                                                 uint64_t(checked.factor * checked.factor));
    sheet.cell_width = opt.cell_width != 0 ? opt.cell_width : width;
    sheet.cell_height = opt.cell_height != 0 ? opt.cell_height : height;
    sheet.plan = lumnex::plan_factor(checked.factor, sheet.cell_width);
    // The working rows of every thread, taken before any pixel is written so that a failure
    // leaves the destination as it was.
    std::unique_ptr<unsigned char[]> scratch;
    if (sheet.plan.scratch_bytes != 0) {
        const uint64_t bytes = sheet.plan.scratch_bytes * uint64_t(threads);
        if (bytes > PTRDIFF_MAX)
            return LUMNEX_ERR_OVERFLOW;
        scratch.reset(new (std::nothrow) unsigned char[size_t(bytes)]);
        if (!scratch)
            return LUMNEX_ERR_OVERFLOW;
    }
    run(sheet, first, last, threads, scratch.get());
    return LUMNEX_OK;
}

const char *lumnex_strerror(int status)
{
    switch (status) {
    case LUMNEX_OK: return "success";
    case LUMNEX_ERR_NULL: return "null image pointer";
    case LUMNEX_ERR_SIZE: return "width and height must be positive";
    case LUMNEX_ERR_STRIDE: return "row stride shorter than a row";
    case LUMNEX_ERR_OVERFLOW: return "image too large: its magnification does not fit in memory";
    case LUMNEX_ERR_OVERLAP: return "source and destination overlap";
    case LUMNEX_ERR_OPTION:
        return "unknown layout, edge mode, alpha mode or factor, negative thread count, or options not set up "
               "by lumnex_options_init";
    case LUMNEX_ERR_ROWS: return "invalid row range";
    case LUMNEX_ERR_DST_SIZE: return "destination buffer too small";
    case LUMNEX_ERR_CELLS: return "cells do not tile the image";
    default: return "unknown status";
    }
}

int lumnex_check(int32_t width, int32_t height, const lumnex_options *options)
{
    Checked checked;
    const int64_t narrowest = int64_t(std::max(width, 0)) * lumnex::kBytesPerPixel;
    return check(narrowest, 0, true, width, height, options, &checked);
}

int lumnex_thread_count(int32_t width, int32_t height, const lumnex_options *options)
{
    Checked checked;
    const int64_t narrowest = int64_t(std::max(width, 0)) * lumnex::kBytesPerPixel;
    if (check(narrowest, 0, true, width, height, options, &checked) != LUMNEX_OK)
        return 1;
    return thread_count(checked.options.threads, checked.last - checked.first, width, checked.factor);
}

const char *lumnex_kernel_path(void) { return lumnex::simd_path_name(lumnex::simd_path()); }

const char *lumnex_version(void) { return LUMNEX_VERSION_STRING; }

} // extern "C"
