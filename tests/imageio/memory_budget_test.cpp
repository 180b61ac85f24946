// The budget's share of the threads: files that memory keeps waiting leave their threads to the
// files that run, and no file takes so many threads (and so many bands) that the ones after it,
// which would fit beside it on one thread, are kept out.
#include "imageio/band_pipeline.h"
#include "imageio/memory_budget.h"
#include "imageio/png_band_codec.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumnex_test {
namespace {

using lumnex_io::MemoryBudget;

// What a still PNG of width x height reserves with n threads (magnify_file.cpp): its decoded
// input and its bands.
uint64_t still_needs(uint32_t width, uint32_t height, uint32_t scale, unsigned threads, unsigned cpus,
                     const lumnex_io::BandCodec &codec)
{
    return uint64_t{4} * width * height + lumnex_io::plan_bands(width, height, scale, threads, cpus, codec).memory();
}

// A large image under the default budget of 1 GiB, on 15 CPUs: its bands on several workers,
// at every level. A 16384x16384 input decodes to 1 GiB, the whole limit: it runs alone, and its
// extra workers pass its one-thread need by at most an eighth of the limit. A 12000x12000 one
// (549 MiB decoded) fits with every worker its bands can use.
TEST(MemoryBudgetPlan, LargeImageUnderTheDefaultBudgetGetsSeveralBandWorkers)
{
    const uint64_t limit = uint64_t{1} << 30;
    struct Case {
        uint32_t side, scale;
        lumnex_io::Compression level;
        unsigned least_workers;
    };
    const Case cases[] = {
        {16384, 2, lumnex_io::Compression::standard, 8},  {16384, 4, lumnex_io::Compression::best, 8},
        {16384, 4, lumnex_io::Compression::fast, 8},      {12000, 4, lumnex_io::Compression::standard, 15},
        {12000, 8, lumnex_io::Compression::best, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " at " + std::to_string(c.scale) + "x, level " +
                     std::to_string(static_cast<int>(c.level)));
        const lumnex_io::ImageCoding coding{lumnex_io::plain_format(false), c.level};
        lumnex_io::PngBandCodec codec(coding);
        auto bytes_for = [&](unsigned n) { return still_needs(c.side, c.side, c.scale, n, 15, codec); };
        MemoryBudget budget(limit, 15);
        MemoryBudget::Reservation held = budget.reserve(bytes_for, 15);
        const lumnex_io::BandPlan plan = lumnex_io::plan_bands(c.side, c.side, c.scale, held.threads(), 15, codec);
        EXPECT_GE(plan.workers, c.least_workers);
        if (bytes_for(1) > limit)
            EXPECT_LE(bytes_for(held.threads()) - bytes_for(1), limit / 8);
        else
            EXPECT_LE(bytes_for(held.threads()), limit);
    }
}

#ifndef LUMNEX_TESTS_WITHOUT_THREADS
bool wait_for_waiting(MemoryBudget &budget, unsigned count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (budget.waiting() != count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return budget.waiting() == count;
}

// The threads granted, in the order of the grants, by reservations made on other threads.
struct Grants {
    std::mutex lock;
    std::vector<unsigned> threads;

    void add(unsigned granted)
    {
        std::lock_guard<std::mutex> guard(lock);
        threads.push_back(granted);
    }
    // Waits until there are count of them.
    std::vector<unsigned> when(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (threads.size() >= count || std::chrono::steady_clock::now() > deadline)
                    return threads;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST(MemoryBudgetThreads, OfFilesWaitingForMemoryGoToTheNextThatRuns)
{
    // Six files of 100 under 300: three run, three wait.
    MemoryBudget budget(300, 6);
    std::optional<MemoryBudget::Reservation> running[3];
    std::vector<std::thread> on_their_way; // three more files, reading their headers
    std::promise<void> read, finish;
    std::shared_future<void> headers_read = read.get_future().share(), finished = finish.get_future().share();
    Grants granted;
    for (int i = 0; i < 3; ++i)
        on_their_way.emplace_back([&] {
            budget.job_started();
            headers_read.wait();
            MemoryBudget::Reservation held = budget.reserve([](unsigned) { return uint64_t{100}; }, 6);
            granted.add(held.threads());
            finished.wait();
            budget.job_finished();
        });
    for (auto &reservation : running)
        reservation.emplace(budget.reserve(100)); // files that can use one thread each
    read.set_value();
    ASSERT_TRUE(wait_for_waiting(budget, 3));

    // One finishes: the first waiting file gets its place, and the threads that the two still
    // waiting cannot use: 6 less the 2 held.
    running[0].reset();
    ASSERT_TRUE(wait_for_waiting(budget, 2));
    EXPECT_EQ(std::vector<unsigned>{4}, granted.when(1));
    running[1].reset();
    running[2].reset();
    finish.set_value();
    for (std::thread &thread : on_their_way)
        thread.join();
}

TEST(MemoryBudgetThreads, AreNotTakenAtTheCostOfTheNextFilesPlace)
{
    // A file holds 100 on one thread and 50 more for each thread beyond.
    auto bytes_for = [](unsigned threads) { return uint64_t{100} + 50 * (threads - 1); };
    // Alone, a file takes every thread whose bands fit the limit.
    MemoryBudget alone(300, 6);
    EXPECT_EQ(5u, alone.reserve(bytes_for, 6).threads());

    // Two such files waiting for memory: under 300 they fit side by side only while the first
    // keeps to 3 threads.
    MemoryBudget budget(300, 6);
    std::optional<MemoryBudget::Reservation> before(budget.reserve(250));
    Grants granted;
    std::vector<std::thread> files;
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    // Both are granted at once, so the grants are told apart by each file's place in the queue.
    std::atomic<unsigned> threads_of[3] = {};
    for (unsigned queued = 1; queued <= 2; ++queued) {
        files.emplace_back([&, queued] {
            MemoryBudget::Reservation held = budget.reserve(bytes_for, 6);
            threads_of[queued] = held.threads();
            granted.add(held.threads());
            finished.wait();
        });
        ASSERT_TRUE(wait_for_waiting(budget, queued));
    }
    before.reset();
    ASSERT_TRUE(wait_for_waiting(budget, 0));
    EXPECT_EQ(2u, granted.when(2).size());
    EXPECT_EQ(3u, threads_of[1].load());
    EXPECT_EQ(1u, threads_of[2].load());
    finish.set_value();
    for (std::thread &thread : files)
        thread.join();
}
#endif

} // namespace
} // namespace lumnex_test
