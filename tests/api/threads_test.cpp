// Threads, inside a call and between calls. The output of a call does not depend on its thread
// count; calls on different images may run at once (the call keeps no shared scratch), including
// the very first calls of a process; callers may run bands
// of one image on threads of their own. Every suite here is labelled "threads" for the
// ThreadSanitizer stage, so the images are kept small. The reference results are computed on the
// main thread before any thread starts (hq4x_32 itself is not reentrant).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_support.h"

namespace {

const std::vector<uint32_t> &thread_palette()
{
    static const std::vector<uint32_t> palette = [] {
        std::vector<uint32_t> colours = mixed_palette();
        colours.insert(colours.end(), {0x00FF00FF, 0x60C02040});
        return colours;
    }();
    return palette;
}

// The eight combinations of layout, edge and alpha mode.
lumnex_options combination(int index, int threads)
{
    return make_options(index & 1 ? LUMNEX_LAYOUT_RGBA8 : LUMNEX_LAYOUT_ARGB32,
                        index & 2 ? LUMNEX_EDGE_WRAP : LUMNEX_EDGE_CLAMP,
                        index & 4 ? LUMNEX_ALPHA_AWARE : LUMNEX_ALPHA_PLAIN, threads);
}

std::string describe(int index)
{
    return std::string(index & 1 ? "RGBA8" : "ARGB32") + (index & 2 ? " wrap" : " clamp") +
           (index & 4 ? " aware" : " plain");
}

// Starts its threads and lets them all go at once, to make the calls overlap.
class StartingGate {
public:
    void wait() const
    {
        while (!open_.load())
            std::this_thread::yield();
    }
    void open() { open_.store(true); }

private:
    std::atomic<bool> open_{false};
};

// Primes, so that no thread count splits the rows evenly; large enough that the library does
// use many threads (it may keep small images on one).
TEST(ThreadsCounts, OutputDoesNotDependOnThreadCount)
{
    const Image source = random_image(401, 263, thread_palette(), 401263);
    for (const int index : {0, 7}) {
        SCOPED_TRACE(describe(index));
        const Image one = magnify(source, combination(index, 1));
        ASSERT_FALSE(one.pixels.empty());
        if (index == 0) {
            EXPECT_EQ("", first_difference(one, hq4x(source)));
        }
        for (const int threads : {2, 3, 0, 64}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            EXPECT_EQ("", first_difference(magnify(source, combination(index, threads)), one));
        }
        // A band split over threads: the library's split inside the caller's.
        lumnex_options options = combination(index, 3);
        options.first_row = 100;
        options.last_row = 201;
        EXPECT_EQ("", first_difference(magnify(source, options), crop(one, 0, 400, one.width, 404)));
    }
}

// Eight calls at once, each with two threads of its own, on eight different images in the eight
// combinations of modes; each call is repeated so that calls start while others run.
TEST(ThreadsConcurrent, CallsOnDifferentImagesGiveTheirOwnResults)
{
#ifdef LUMNEX_TESTS_WITHOUT_THREADS
    GTEST_SKIP() << "this build cannot start threads";
#endif
    constexpr int kCalls = 8, kRepeats = 3;
    std::vector<Image> sources, want;
    for (int t = 0; t < kCalls; ++t) {
        sources.push_back(random_image(190 + 3 * t, 180 - 2 * t, thread_palette(), uint32_t(100 + t)));
        want.push_back(magnify(sources[t], combination(t, 1)));
    }
    EXPECT_EQ("", first_difference(want[0], hq4x(sources[0])));

    std::vector<std::array<Image, kRepeats>> got(kCalls);
    StartingGate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < kCalls; ++t)
        threads.emplace_back([&, t] {
            gate.wait();
            for (int r = 0; r < kRepeats; ++r)
                got[t][r] = magnify(sources[t], combination(t, 2));
        });
    gate.open();
    for (std::thread &thread : threads)
        thread.join();

    for (int t = 0; t < kCalls; ++t)
        for (int r = 0; r < kRepeats; ++r)
            EXPECT_EQ("", first_difference(got[t][r], want[t])) << describe(t) << ", repeat " << r;
}

// The first calls of the process run at once (ctest runs each test in a process of its own), so
// that whatever a call sets up on first use - the choice of kernel path - is raced for.
TEST(ThreadsConcurrent, FirstCallsOfTheProcessRunAtOnce)
{
#ifdef LUMNEX_TESTS_WITHOUT_THREADS
    GTEST_SKIP() << "this build cannot start threads";
#endif
    constexpr int kCalls = 8;
    std::vector<Image> sources;
    for (int t = 0; t < kCalls; ++t)
        sources.push_back(random_image(40 + t, 30, thread_palette(), uint32_t(7 * t + 1)));

    std::vector<Image> got(kCalls);
    StartingGate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < kCalls; ++t)
        threads.emplace_back([&, t] {
            gate.wait();
            got[t] = magnify(sources[t], combination(t, 1 + t % 2));
        });
    gate.open();
    for (std::thread &thread : threads)
        thread.join();

    for (int t = 0; t < kCalls; ++t) {
        SCOPED_TRACE(describe(t));
        EXPECT_EQ("", first_difference(got[t], magnify(sources[t], combination(t, 1))));
    }
    EXPECT_EQ("", first_difference(got[0], hq4x(sources[0])));
}

// A caller's own threads, each magnifying a band of one image straight into its rows of one
// shared destination (dst advanced to the band's first destination row).
TEST(ThreadsBands, BandsOnCallerThreadsFillOneDestination)
{
#ifdef LUMNEX_TESTS_WITHOUT_THREADS
    GTEST_SKIP() << "this build cannot start threads";
#endif
    const Image source = random_image(97, 61, thread_palette(), 9761);
    const std::vector<int> split = {0, 10, 30, 31, 60, 61};
    for (const int index : {0, 7}) {
        SCOPED_TRACE(describe(index));
        const lumnex_options base = combination(index, 2);
        const Image want = magnify(source, combination(index, 1));
        ASSERT_FALSE(want.pixels.empty());

        const bool rgba = base.layout == LUMNEX_LAYOUT_RGBA8;
        const std::vector<uint8_t> src = to_rgba8(source);
        std::vector<uint8_t> dst(want.pixels.size() * 4, 0x5A);
        const int64_t src_stride = 4 * source.width, dst_stride = 16 * source.width;
        std::vector<int> status(split.size() - 1, -1);
        StartingGate gate;
        std::vector<std::thread> threads;
        for (std::size_t b = 0; b + 1 < split.size(); ++b)
            threads.emplace_back([&, b] {
                lumnex_options options = base;
                options.first_row = split[b];
                options.last_row = split[b + 1];
                uint8_t *band_dst = dst.data() + 4 * split[b] * dst_stride;
                gate.wait();
                const std::size_t band_size = dst.size() - std::size_t(band_dst - dst.data());
                status[b] = rgba ? lumnex_magnify(src.data(), src_stride, band_dst, dst_stride, band_size, source.width,
                                                  source.height, &options)
                                 : lumnex_magnify(source.pixels.data(), src_stride, band_dst, dst_stride, band_size,
                                                  source.width, source.height, &options);
            });
        gate.open();
        for (std::thread &thread : threads)
            thread.join();

        for (std::size_t b = 0; b < status.size(); ++b)
            EXPECT_EQ(LUMNEX_OK, status[b]) << "band " << b;
        Image got = blank_image(want.width, want.height);
        if (rgba)
            got = from_rgba8(dst, want.width, want.height);
        else
            std::memcpy(got.pixels.data(), dst.data(), dst.size());
        EXPECT_EQ("", first_difference(got, want));
    }
}

} // namespace
