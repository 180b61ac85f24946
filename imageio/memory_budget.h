// memory_budget.h: how much the files in progress may hold at once, and how many threads they
// may use between them.
//
// Each file reserves what it will hold (its decoded input and its bands, see magnify_file.h)
// before it allocates any of it, and gives it back when done. A reservation waits while the
// reservations already held and its own would pass the limit, so the total stays under the
// limit whatever the number of files at once; one that alone passes the limit goes ahead when
// nothing else is held. Reservations are granted in the order they are asked for, so a large
// one is not passed over for ever by small ones.
//
// A file that alone passes the limit (a decoded input as large as the limit) has it to itself,
// since nothing runs beside it; its extra threads' bands may pass its one-thread need by an
// eighth of the limit (128 MiB under the default 1 GiB), so that a large image still uses the
// CPUs for its bands while the overshoot stays a small part of the limit.
//
// The budget also shares out the threads (-j): a reservation says what the file holds for a
// number of threads (more threads, more bands in flight) and is granted the threads that no
// other file holds or will soon want, so that when memory lets fewer files run than there are
// threads, the files that run get the idle ones instead of one each. A file still on its way to
// reserve (between job_started and its reservation) counts as wanting one thread; a file
// waiting behind this one for memory does not, since it cannot run yet. Every reservation gets
// at least one thread, within the most it can use, and never so many (more threads, more bands)
// that the file next in line, which would fit beside it on one thread, no longer does.
// Thread-safe.
#ifndef LUMNEX_IMAGEIO_MEMORY_BUDGET_H
#define LUMNEX_IMAGEIO_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace lumnex_io {

class MemoryBudget {
public:
    // threads: shared by the files in progress.
    explicit MemoryBudget(uint64_t limit, unsigned threads = 1) : limit_(limit), threads_(threads) {}

    // Held until destroyed.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(MemoryBudget *budget, uint64_t bytes, unsigned threads)
            : budget_(budget), bytes_(bytes), threads_(threads)
        {
        }
        ~Reservation();
        Reservation(Reservation &&other) noexcept
            : budget_(other.budget_), bytes_(other.bytes_), threads_(other.threads_)
        {
            other.budget_ = nullptr;
        }
        Reservation &operator=(Reservation &&) = delete;
        Reservation(const Reservation &) = delete;
        unsigned threads() const { return threads_; }

    private:
        MemoryBudget *budget_ = nullptr;
        uint64_t bytes_ = 0;
        unsigned threads_ = 1;
    };

    // bytes_for(n): what the file holds with n threads, n from 1 to most_threads; called with
    // the budget's lock held.
    Reservation reserve(const std::function<uint64_t(unsigned threads)> &bytes_for, unsigned most_threads);
    Reservation reserve(uint64_t bytes)
    {
        return reserve([bytes](unsigned) { return bytes; }, 1);
    }

    // Around each file, on the thread that reserves for it, so that files on their way to a
    // reservation are counted.
    void job_started();
    void job_finished();

    // Reservations asked for and not yet granted.
    unsigned waiting();

private:
    void release(uint64_t bytes, unsigned threads);
    bool fits(uint64_t bytes) const { return held_ == 0 || (held_ <= limit_ && bytes <= limit_ - held_); }

    const uint64_t limit_;
    const unsigned threads_;
    std::mutex lock_;
    std::condition_variable freed_;
    uint64_t held_ = 0;
    unsigned threads_held_ = 0;
    unsigned pending_jobs_ = 0;                  // between job_started and their reservation or job_finished
    uint64_t next_ticket_ = 0;                   // handed to each reserve() in turn
    uint64_t serving_ = 0;                       // the ticket that may be granted next
    std::map<uint64_t, uint64_t> waiting_needs_; // ticket -> what it holds on one thread
};

} // namespace lumnex_io

#endif
