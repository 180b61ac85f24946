// magnify_bench.cpp: hq4x_32 and lumnex_magnify against their floors, side by side per input.
//
// Every timed operation runs interleaved with its references inside the same benchmark loop, so
// a ratio compares two things measured under the same machine noise; on a shared machine the
// absolute figures wander between runs, the ratios much less. Counters:
//   ns_px          nanoseconds per source pixel
//   x_NN           time over the plain nearest-neighbour 4x copy on one thread
//   x_memset       time over one thread's memset of the same output
//   x_memset_allT  time over the all-core memset of the same output
//   speedup        one-thread time of the same call over this one's (all-core rows)
//   GBps           output bytes written per second (for the memset rows: the write bandwidth)
// Before an operation is timed its output is checked against hq4x_32's (fingerprints of the
// whole output; the alpha-aware and wrap-around modes, which hq4x_32 has not, against their own
// ARGB one-thread output). The output buffer is faulted in once and reused, as a caller's
// buffer would be.
//
// Extra flags: --smoke, the quick run of every benchmark that CI makes (as bench/*.sh --smoke):
// 64x64 inputs (the tiling 256x256), each output checked, each timing loop as short as it goes;
// --lumnex_png=FILE adds a PNG file as an input, --lumnex_png_4096=FILE the file tiled to
// 4096x4096. The environment variable LUMNEX_SIMD=<path> (src/kernel_paths.def) times one
// instruction-set path of the library.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "first_touch.h"
#include "floors.h"
#include <lumnex/hq4x.h>
#include "inputs.h"
#include <lumnex/lumnex.h>
#include "output_check.h"

namespace lumnex_bench {

namespace {

bool g_smoke = false;

// The output buffer, grown on demand, faulted in once.
class Output {
public:
    void *get(std::size_t bytes)
    {
        if (bytes > bytes_) {
            if (data_ != nullptr)
                munmap(data_, bytes_);
            data_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data_ == MAP_FAILED) {
                data_ = nullptr;
                bytes_ = 0;
                return nullptr;
            }
            bytes_ = bytes;
            std::memset(data_, 0, bytes_);
        }
        return data_;
    }

private:
    void *data_ = nullptr;
    std::size_t bytes_ = 0;
};

Output g_output;

enum class Kind { memset_1T, nearest_1T, hq4x, lumnex, memset_allT, nearest_allT };

struct Op {
    Kind kind;
    int layout = LUMNEX_LAYOUT_ARGB32;
    int alpha = LUMNEX_ALPHA_PLAIN;
    int edge = LUMNEX_EDGE_CLAMP;
    int threads = 1; // lumnex_magnify's option: 1, or 0 for all cores

    bool rgba() const { return kind == Kind::lumnex && layout == LUMNEX_LAYOUT_RGBA8; }
};

std::size_t output_bytes(const Input &in) { return std::size_t(in.pixels()) * 16 * 4; }

bool run(const Op &op, const Input &in, void *dst)
{
    const auto *argb = in.argb.data();
    switch (op.kind) {
    case Kind::memset_1T: fill(dst, output_bytes(in)); return true;
    case Kind::memset_allT: fill_all_cores(dst, output_bytes(in)); return true;
    case Kind::nearest_1T: nearest_copy(argb, static_cast<uint32_t *>(dst), in.width, in.height); return true;
    case Kind::nearest_allT:
        nearest_copy_all_cores(argb, static_cast<uint32_t *>(dst), in.width, in.height);
        return true;
    case Kind::hq4x: hq4x_32(argb, static_cast<color_t *>(dst), in.width, in.height); return true;
    case Kind::lumnex: {
        lumnex_options options;
        lumnex_options_init(&options);
        options.layout = op.layout;
        options.alpha = op.alpha;
        options.edge = op.edge;
        options.threads = op.threads;
        const void *src = op.layout == LUMNEX_LAYOUT_RGBA8 ? static_cast<const void *>(in.rgba.data())
                                                           : static_cast<const void *>(argb);
        return lumnex_magnify(src, int64_t(in.width) * 4, dst, int64_t(in.width) * 16,
                              size_t(in.width) * in.height * 64, in.width, in.height, &options) == LUMNEX_OK;
    }
    }
    return false;
}

// Fingerprints of the reference outputs, per input: hq4x_32's, and for the alpha-aware and
// wrap-around modes, which hq4x_32 has not, the one-thread ARGB output of the same mode.
uint64_t reference(const Input &in, int alpha, int edge)
{
    static std::map<std::string, uint64_t> known;
    const std::string key = in.name + std::to_string(in.width) + "/" + std::to_string(alpha) + std::to_string(edge);
    auto found = known.find(key);
    if (found != known.end())
        return found->second;
    void *dst = g_output.get(output_bytes(in));
    const bool own_mode = alpha != LUMNEX_ALPHA_PLAIN || edge != LUMNEX_EDGE_CLAMP;
    Op op{own_mode ? Kind::lumnex : Kind::hq4x};
    op.alpha = alpha;
    op.edge = edge;
    run(op, in, dst);
    return known[key] = fingerprint(dst, std::size_t(in.pixels()) * 16, false);
}

double seconds_of(const Op &op, const Input &in, void *dst)
{
    const auto start = std::chrono::steady_clock::now();
    run(op, in, dst);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Reference {
    const char *counter;
    Op op;
    bool as_speedup; // report reference time over op time instead of op over reference
};

void magnify_benchmark(benchmark::State &state, const std::string &input_name, Op op, std::vector<Reference> refs)
{
    init_rgb_to_yuv();
    const Input &in = input(input_name, g_smoke);
    void *dst = g_output.get(output_bytes(in));
    if (dst == nullptr) {
        state.SkipWithError("cannot map the output buffer");
        return;
    }
    if (op.kind == Kind::hq4x || op.kind == Kind::lumnex) {
        const uint64_t want = op.kind == Kind::lumnex ? reference(in, op.alpha, op.edge)
                                                      : reference(in, LUMNEX_ALPHA_PLAIN, LUMNEX_EDGE_CLAMP);
        if (!run(op, in, dst) || fingerprint(dst, std::size_t(in.pixels()) * 16, op.rgba()) != want) {
            state.SkipWithError("output differs from the reference");
            return;
        }
    }
    double total = 0;
    std::vector<double> ref_total(refs.size(), 0.0);
    for (auto _ : state) {
        const double t = seconds_of(op, in, dst);
        state.SetIterationTime(t);
        total += t;
        for (std::size_t r = 0; r < refs.size(); ++r)
            ref_total[r] += seconds_of(refs[r].op, in, dst);
    }
    const double iterations = double(state.iterations());
    state.counters["ns_px"] = total * 1e9 / (iterations * double(in.pixels()));
    // Output bytes written per second: for the memset rows, the machine's write bandwidth.
    state.counters["GBps"] = double(output_bytes(in)) * iterations / total * 1e-9;
    for (std::size_t r = 0; r < refs.size(); ++r)
        state.counters[refs[r].counter] = refs[r].as_speedup ? ref_total[r] / total : total / ref_total[r];
}

// init_rgb_to_yuv's first call against one thread's first-touch memset of 64 MiB, each in a
// fresh child process, interleaved.
void first_touch_benchmark(benchmark::State &state)
{
    double init_total = 0, memset_total = 0;
    for (auto _ : state) {
        const double init_ns = time_in_child(kChildInit);
        const double memset_ns = time_in_child(kChildMemset);
        if (init_ns < 0 || memset_ns < 0) {
            state.SkipWithError("the child process failed");
            return;
        }
        state.SetIterationTime(init_ns * 1e-9);
        init_total += init_ns;
        memset_total += memset_ns;
    }
    const double iterations = double(state.iterations());
    state.counters["init_ms"] = init_total * 1e-6 / iterations;
    state.counters["memset64_ms"] = memset_total * 1e-6 / iterations;
    state.counters["x_memset64"] = init_total / memset_total;
}

void register_all()
{
    const Op memset_1T{Kind::memset_1T}, nearest_1T{Kind::nearest_1T};
    const Op memset_allT{Kind::memset_allT}, nearest_allT{Kind::nearest_allT};
    const auto lumnex = [](int layout, int alpha, int edge, int threads) {
        Op op{Kind::lumnex};
        op.layout = layout;
        op.alpha = alpha;
        op.edge = edge;
        op.threads = threads;
        return op;
    };
    struct Entry {
        const char *name;
        Op op;
        std::vector<Reference> refs;
    };
    std::vector<Entry> entries = {
        {"memset_1T", memset_1T, {{"x_NN", nearest_1T, false}}},
        {"nearest_1T", nearest_1T, {{"x_memset", memset_1T, false}}},
        {"hq4x_32", {Kind::hq4x}, {{"x_NN", nearest_1T, false}}},
    };
    struct Variant {
        const char *name;
        int layout, alpha, edge;
    };
    // Each layout, alpha mode and edge mode at least once.
    const Variant variants[] = {
        {"lumnex_argb", LUMNEX_LAYOUT_ARGB32, LUMNEX_ALPHA_PLAIN, LUMNEX_EDGE_CLAMP},
        {"lumnex_rgba8", LUMNEX_LAYOUT_RGBA8, LUMNEX_ALPHA_PLAIN, LUMNEX_EDGE_CLAMP},
        {"lumnex_argb_aware", LUMNEX_LAYOUT_ARGB32, LUMNEX_ALPHA_AWARE, LUMNEX_EDGE_CLAMP},
        {"lumnex_rgba8_aware", LUMNEX_LAYOUT_RGBA8, LUMNEX_ALPHA_AWARE, LUMNEX_EDGE_CLAMP},
        {"lumnex_argb_wrap", LUMNEX_LAYOUT_ARGB32, LUMNEX_ALPHA_PLAIN, LUMNEX_EDGE_WRAP},
        {"lumnex_rgba8_aware_wrap", LUMNEX_LAYOUT_RGBA8, LUMNEX_ALPHA_AWARE, LUMNEX_EDGE_WRAP},
    };
    for (const auto &v : variants)
        entries.push_back({v.name, lumnex(v.layout, v.alpha, v.edge, 1), {{"x_NN", nearest_1T, false}}});
    entries.push_back({"memset_allT", memset_allT, {{"x_memset", memset_1T, false}}});
    entries.push_back({"nearest_allT", nearest_allT, {{"x_memset_allT", memset_allT, false}}});
    for (const auto &v : variants)
        entries.push_back(
            {v.name,
             lumnex(v.layout, v.alpha, v.edge, 0),
             {{"x_memset_allT", memset_allT, false}, {"speedup", lumnex(v.layout, v.alpha, v.edge, 1), true}}});

    for (const std::string &input_name : input_names())
        for (const Entry &e : entries) {
            std::string name = input_name + "/" + e.name;
            if (e.op.kind == Kind::lumnex)
                name += e.op.threads == 1 ? "_1T" : "_allT";
            benchmark::RegisterBenchmark(name.c_str(), magnify_benchmark, input_name, e.op, e.refs)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::RegisterBenchmark("init/init_rgb_to_yuv_first_call", first_touch_benchmark)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

} // namespace lumnex_bench

int main(int argc, char **argv)
{
    if (lumnex_bench::run_as_child(argc, argv))
        return 0;
    std::vector<char *> args;
    const std::string png = "--lumnex_png=", png_4096 = "--lumnex_png_4096=";
    static char shortest_loops[] = "--benchmark_min_time=0.001";
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            lumnex_bench::g_smoke = true;
            args.push_back(shortest_loops); // before the flags that follow, which may change it
        } else if (arg.rfind(png, 0) == 0 || arg.rfind(png_4096, 0) == 0) {
            const bool tiled = arg.rfind(png_4096, 0) == 0;
            if (!lumnex_bench::add_png_input(arg.substr((tiled ? png_4096 : png).size()), tiled))
                return 1;
        } else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::AddCustomContext("hardware_concurrency", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("inputs", lumnex_bench::g_smoke ? "smoke (64x64, tiling 256x256)" : "full");
    // The library's kernel path (LUMNEX_SIMD forces one).
    benchmark::AddCustomContext("simd_path", lumnex_kernel_path());
    lumnex_bench::register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
