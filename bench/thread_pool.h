// thread_pool.h: a persistent pool for the all-core floors (memset and nearest-neighbour copy),
// so that their figures hold no thread start-up and stay the fastest the machine can write.
#ifndef LUMNEX_BENCH_THREAD_POOL_H
#define LUMNEX_BENCH_THREAD_POOL_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumnex_bench {

class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int size() const { return int(workers_.size()) + 1; }

    // Runs task(i, size()) for i in [0, size()), the calling thread taking i = 0, and returns
    // when all are done.
    void run(const std::function<void(int, int)> &task);

    // The pool with one thread per core, made on first use.
    static ThreadPool &all_cores();

private:
    void work(int index);

    std::mutex mutex_;
    std::condition_variable start_, finished_;
    const std::function<void(int, int)> *task_ = nullptr;
    uint64_t generation_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace lumnex_bench

#endif // LUMNEX_BENCH_THREAD_POOL_H
