/*
 * Runs one task on a fixed set of threads and returns when each has done its share. run stores the
 * task under the mutex and raises generation_ to wake the workers; they work outside the lock and
 * count pending_ down, and the last one wakes the caller. There is one task slot, so calls to run
 * must not overlap or nest.
 */
#include "thread_pool.h"

#include <algorithm>

namespace lumnex_bench {

ThreadPool::ThreadPool(int threads)
{
    // Index 0 belongs to the thread that calls run, so a pool of one starts no workers.
    for (int i = 1; i < threads; ++i)
        workers_.emplace_back(&ThreadPool::work, this, i);
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto &worker : workers_)
        worker.join();
}

void ThreadPool::run(const std::function<void(int, int)> &task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        pending_ = int(workers_.size());
        ++generation_;
    }
    start_.notify_all();
    task(0, size());
    std::unique_lock<std::mutex> lock(mutex_);
    // task_ points at the caller's object, so run may not return while a worker could still use
    // it.
    finished_.wait(lock, [this] { return pending_ == 0; });
    task_ = nullptr;
}

void ThreadPool::work(int index)
{
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(int, int)> *task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations stops a worker from repeating a task after a spurious wake-up,
            // and lets one that was not yet waiting still notice it.
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            task = task_;
        }
        (*task)(index, size());
        std::lock_guard<std::mutex> lock(mutex_);
        if (--pending_ == 0)
            finished_.notify_one();
    }
}

ThreadPool &ThreadPool::all_cores()
{
    static ThreadPool pool(int(std::max(1u, std::thread::hardware_concurrency())));
    return pool;
}

} // namespace lumnex_bench
