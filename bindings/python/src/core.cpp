// core.cpp: lumnex._core, the extension behind lumnex.magnify.
//
// magnify() takes a uint8 NumPy array of shape (H, W, 4) (RGBA) or (H, W, 3) (RGB) and returns a
// new C-contiguous array of shape (sH, sW, same channels), s the factor (lumnex_options' scale,
// 4 by default), made by lumnex_magnify on RGBA8 bytes.
//
//   Source.   An RGBA array whose pixels are 4 bytes apart, channels 1 byte apart and rows at
//             least a row apart (C-contiguous, or a rectangle sliced out of a bigger image) is
//             read where it lies. Anything else (RGB, reversed or transposed views, every other
//             pixel, ...) is first gathered into a packed RGBA copy, 1/s^2 of the output's size.
//   RGB.      The library writes RGBA. The RGB output is made a band of rows at a time: each band
//             is magnified into a buffer small enough to stay in the cache, and its pixels are
//             packed into the output from there, so the larger RGBA image never goes to memory.
//   Grid.     Cells (cell_width x cell_height) go to the library as lumnex_options' cells, which
//             magnifies each as an image of its own and refuses cells that do not tile the image.
//   Threads.  threads as lumnex_options.threads (0 = every core). An RGBA image is one library
//             call with that thread count. The RGB path and the gathering of a copied source
//             share their bands between as many threads as the library says it would use
//             (lumnex_thread_count), each band one library call on one thread. The pixels are
//             the same either way.
//   The GIL.  Released from the first pixel read to the last pixel written, so Python threads
//             magnify in parallel. Meanwhile the source is held (SourceHold): another thread's
//             resize of it is refused instead of freeing the pixels being read.
//   Errors.   TypeError for a dtype other than uint8, ValueError for a wrong shape, or for
//             cells, a size or an option the library refuses: "lumnex: " and the library's
//             own text, then what this call adds in brackets; MemoryError when the output
//             cannot be allocated.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <lumnex/lumnex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

// A uint8 (height, width, channels) view with strides in bytes, as NumPy describes it.
struct SourceView {
    const uint8_t *data;
    int64_t row_stride, pixel_stride, channel_stride;
    int64_t width, height;
    int channels;

    bool is_rgba8_in_place() const
    {
        return channels == 4 && channel_stride == 1 && pixel_stride == 4 && row_stride >= 4 * width;
    }
};

// What one call does, fixed before the GIL is released.
struct Job {
    const uint8_t *rgba; // the source as RGBA8 rows
    int64_t rgba_stride;
    int32_t width, height;
    lumnex_options options; // RGBA8, the modes and cells; threads for a call on the whole image
    int32_t scale;          // the factor (options.scale)
    uint8_t *out;           // the output array: scale*height rows of scale*width pixels, C-contiguous
    int channels;
    size_t out_size;
};

// Bytes of one RGBA band buffer on the RGB path: small enough to stay in a core's cache between
// the library's writes and the packing reads, tall enough (16 rows at 512 pixels wide) that the
// rows each band reads beyond its own cost little.
constexpr int64_t kBandBytes = int64_t{512} << 10;

// Source rows gathered per task on the copying path: about what the library gives a thread.
constexpr int64_t kGatherPixels = int64_t{1} << 16;

// On x86-64 the compiler makes a copy of the packing loop for AVX2 and one for SSSE3, which it
// vectorises with byte shuffles, and the loader picks the best the processor has.
#if defined(__x86_64__) && defined(__GNUC__)
#define LUMNEX_SHUFFLE_CLONES __attribute__((target_clones("avx2", "ssse3", "default")))
#else
#define LUMNEX_SHUFFLE_CLONES
#endif

// RGBA pixels to RGB pixels: the alpha bytes dropped.
LUMNEX_SHUFFLE_CLONES
void pack_rgb(const uint8_t *__restrict src, uint8_t *__restrict dst, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
}

// Packed RGB pixels to RGBA pixels, alpha 255.
LUMNEX_SHUFFLE_CLONES
void unpack_rgb(const uint8_t *__restrict src, uint8_t *__restrict dst, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // One word per pixel, which the compiler can vectorise; R, G, B, A in memory.
        const uint32_t pixel =
            uint32_t{src[3 * i]} | uint32_t{src[3 * i + 1]} << 8 | uint32_t{src[3 * i + 2]} << 16 | 0xFF000000u;
        std::memcpy(dst + 4 * i, &pixel, 4);
#else
        dst[4 * i] = src[3 * i];
        dst[4 * i + 1] = src[3 * i + 1];
        dst[4 * i + 2] = src[3 * i + 2];
        dst[4 * i + 3] = 0xFF;
#endif
    }
}

// Source rows [first, last) of any view into packed RGBA rows at dst (alpha 255 for RGB).
void gather_rgba(const SourceView &v, int64_t first, int64_t last, uint8_t *dst)
{
    for (int64_t y = first; y < last; ++y) {
        const uint8_t *row = v.data + y * v.row_stride;
        uint8_t *d = dst + y * 4 * v.width;
        if (v.channels == 3 && v.pixel_stride == 3 && v.channel_stride == 1) {
            unpack_rgb(row, d, size_t(v.width));
            continue;
        }
        for (int64_t x = 0; x < v.width; ++x, d += 4) {
            const uint8_t *p = row + x * v.pixel_stride;
            for (int c = 0; c < v.channels; ++c)
                d[c] = p[c * v.channel_stride];
            if (v.channels == 3)
                d[3] = 0xFF;
        }
    }
}

// Runs task(worker, index) for index 0..count-1 on `workers` threads, the calling thread among
// them, each taking the next index from a shared counter. With fewer threads to be had, those
// there are share the work.
template <class Task>
void share(int64_t count, int workers, const Task &task)
{
    std::atomic<int64_t> next{0};
    auto work = [&](int worker) {
        for (int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            task(worker, i);
    };
    std::vector<std::thread> others;
    try {
        for (int w = 1; w < workers && w < count; ++w)
            others.emplace_back(work, w);
    } catch (...) {
        // No more threads: the ones started and this one do it all.
    }
    work(0);
    for (auto &t : others)
        t.join();
}

// Magnifies the job, the RGB path on `workers` threads (the library's count for the call);
// returns a lumnex_status.
int run(const Job &job, int workers)
{
    const int64_t scale = job.scale;
    const int64_t out_stride = scale * job.width * job.channels;
    if (job.channels == 4)
        return lumnex_magnify(job.rgba, job.rgba_stride, job.out, out_stride, job.out_size, job.width, job.height,
                              &job.options);

    // RGB: bands of rows magnified into a cached buffer per worker, then packed.
    const int64_t rgba_stride = int64_t{4} * scale * job.width;
    const int64_t band_rows =
        std::min<int64_t>(job.height, std::max<int64_t>(1, kBandBytes / (scale * rgba_stride)));
    const int64_t bands = (job.height + band_rows - 1) / band_rows;
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(workers));
    for (auto &buffer : buffers)
        buffer.resize(size_t(scale * band_rows * rgba_stride));

    std::atomic<int> failure{LUMNEX_OK};
    share(bands, workers, [&](int worker, int64_t band) {
        lumnex_options options = job.options;
        options.threads = 1;
        options.first_row = int32_t(band * band_rows);
        options.last_row = int32_t(std::min<int64_t>(job.height, options.first_row + band_rows));
        std::vector<uint8_t> &buffer = buffers[size_t(worker)];
        const int status = lumnex_magnify(job.rgba, job.rgba_stride, buffer.data(), rgba_stride, buffer.size(),
                                          job.width, job.height, &options);
        const size_t out_offset = size_t(scale * int64_t(options.first_row) * out_stride);
        for (int64_t row = 0; status == LUMNEX_OK && row < scale * (options.last_row - options.first_row); ++row)
            pack_rgb(buffer.data() + row * rgba_stride, job.out + out_offset + size_t(row * out_stride),
                     size_t(scale * job.width));
        if (status != LUMNEX_OK)
            failure.store(status, std::memory_order_relaxed);
    });
    return failure.load();
}

// How long the calling thread's last magnify took without the GIL (source gathered, library calls,
// RGB packed): the benchmark takes it from the whole call's time to find what the binding adds.
thread_local double last_run_seconds = 0;

std::string shape_text(const py::array &a) { return py::str(py::tuple(a.attr("shape"))).cast<std::string>(); }

// A refusal by the library: its own text, as every front end words it, with what this call
// adds in brackets.
[[noreturn]] void refuse(int status, const std::string &detail)
{
    throw py::value_error(std::string("lumnex: ") + lumnex_strerror(status) + " (" + detail + ")");
}

// The array as a source, or the TypeError or ValueError that names what is wrong with it.
SourceView source_view(const py::object &image)
{
    if (!py::isinstance<py::array>(image))
        throw py::type_error("lumnex: expected a NumPy array, got " +
                             py::str(py::type::handle_of(image).attr("__name__")).cast<std::string>());
    const auto src = py::reinterpret_borrow<py::array>(image);
    if (src.dtype().kind() != 'u' || src.itemsize() != 1)
        throw py::type_error("lumnex: expected an array of dtype uint8, got dtype " +
                             py::str(src.dtype()).cast<std::string>());
    if (src.ndim() != 3 || (src.shape(2) != 3 && src.shape(2) != 4))
        throw py::value_error("lumnex: expected an array of shape (H, W, 4) (RGBA) or (H, W, 3) (RGB), got shape " +
                              shape_text(src));
    return SourceView{static_cast<const uint8_t *>(src.data()),
                      src.strides(0),
                      src.strides(1),
                      src.strides(2),
                      src.shape(1),
                      src.shape(0),
                      int(src.shape(2))};
}

// Holds a buffer export of the source array and a weak reference to every array that owns or
// shares its memory, for as long as the call reads it with the GIL released: NumPy refuses to
// resize an array that is weakly referenced (even with refcheck=False), and a buffer object
// refuses to resize while it is exported, so another thread cannot free the pixels under the
// call. A file truncated behind an np.memmap cannot be held off this way (README).
class SourceHold {
public:
    explicit SourceHold(const py::object &image) : export_(py::reinterpret_borrow<py::buffer>(image).request())
    {
        py::object array = image;
        while (py::isinstance<py::array>(array)) {
            owners_.emplace_back(py::weakref(array));
            array = array.attr("base");
        }
    }

private:
    py::buffer_info export_;
    std::vector<py::weakref> owners_;
};

py::array magnify(const py::object &image, int edge, int alpha, int64_t cell_width, int64_t cell_height, int scale,
                  int threads)
{
    const SourceView view = source_view(image);
    if (threads < 0)
        throw py::value_error("lumnex: threads must be 0 (every core) or more, not " + std::to_string(threads));
    const std::string size = "an image of " + std::to_string(view.width) + "x" + std::to_string(view.height);
    if (view.width > INT32_MAX || view.height > INT32_MAX)
        refuse(LUMNEX_ERR_OVERFLOW, size);
    const int32_t width = int32_t(view.width), height = int32_t(view.height);

    Job job{};
    job.width = width;
    job.height = height;
    job.channels = view.channels;
    lumnex_options_init(&job.options);
    job.options.layout = LUMNEX_LAYOUT_RGBA8;
    job.options.edge = edge;
    job.options.alpha = alpha;
    job.options.threads = threads;
    // lumnex.magnify has checked that the cells fit an int32_t.
    job.options.cell_width = int32_t(cell_width);
    job.options.cell_height = int32_t(cell_height);
    // lumnex.magnify has checked the factor.
    job.options.scale = scale;
    job.scale = scale;

    // The library says whether it takes these sizes and options before anything is allocated.
    const int verdict = lumnex_check(width, height, &job.options);
    if (verdict == LUMNEX_ERR_CELLS)
        refuse(verdict, std::to_string(width) + "x" + std::to_string(height) + " pixels in " +
                            std::to_string(cell_width) + "x" + std::to_string(cell_height) + " cells");
    if (verdict != LUMNEX_OK)
        refuse(verdict, size);

    py::array_t<uint8_t> out({int64_t{scale} * height, int64_t{scale} * width, int64_t{view.channels}});
    job.out = out.mutable_data();
    job.out_size = size_t(out.nbytes());
    const int workers = lumnex_thread_count(width, height, &job.options);

    int status;
    {
        const SourceHold hold(image);
        py::gil_scoped_release unlocked;
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> packed;
        if (view.is_rgba8_in_place()) {
            job.rgba = view.data;
            job.rgba_stride = view.row_stride;
        } else {
            packed.resize(size_t(4 * view.width * view.height));
            job.rgba = packed.data();
            job.rgba_stride = 4 * view.width;
            const int64_t rows = std::max<int64_t>(1, kGatherPixels / view.width);
            share((view.height + rows - 1) / rows, workers, [&](int, int64_t chunk) {
                gather_rgba(view, chunk * rows, std::min(view.height, (chunk + 1) * rows), packed.data());
            });
        }
        status = run(job, workers);
        last_run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (status != LUMNEX_OK)
        refuse(status, size);
    return std::move(out);
}

// The factors scale takes, the library's list (LUMNEX_FACTORS, lumnex.h), in its order.
constexpr int kFactors[] = {
#define LUMNEX_FACTOR(f, how, from) f,
    LUMNEX_FACTORS(LUMNEX_FACTOR)
#undef LUMNEX_FACTOR
};

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled core of lumnex: use lumnex.magnify, not this module.";
    m.attr("__version__") = LUMNEX_VERSION_STRING;
    m.def("version", &lumnex_version, "The version of the Lumnex C library this module runs.");
    m.def("magnify", &magnify, py::arg("image"), py::arg("edge"), py::arg("alpha"), py::arg("cell_width"),
          py::arg("cell_height"), py::arg("scale"), py::arg("threads"),
          "Magnifies a uint8 (H, W, 4) or (H, W, 3) array into a new (sH, sW, same) array, s = scale (one of "
          "FACTORS). edge and alpha are LUMNEX_EDGE_* and LUMNEX_ALPHA_* values, cell_width and cell_height 0 for "
          "no grid.");
    m.def(
        "reads_in_place", [](const py::object &image) { return source_view(image).is_rgba8_in_place(); },
        py::arg("image"), "Whether magnify reads this array where it lies, without a copy (for tests).");
    m.def(
        "last_run_seconds", [] { return last_run_seconds; },
        "Seconds the calling thread's last magnify spent with the GIL released (for the benchmark).");
    m.attr("EDGE_CLAMP") = int(LUMNEX_EDGE_CLAMP);
    m.attr("EDGE_WRAP") = int(LUMNEX_EDGE_WRAP);
    m.attr("ALPHA_PLAIN") = int(LUMNEX_ALPHA_PLAIN);
    m.attr("ALPHA_AWARE") = int(LUMNEX_ALPHA_AWARE);
    py::tuple factors(std::size(kFactors));
    for (size_t i = 0; i < std::size(kFactors); ++i)
        factors[i] = kFactors[i];
    m.attr("FACTORS") = factors;
}
