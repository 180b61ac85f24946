// memory_budget.h: how much the files in progress may hold at once.
//
// Each file reserves what it will hold (its decoded input and its bands, see png_magnify.h)
// before it allocates any of it, and gives it back when done. A reservation waits while the
// reservations already held and its own would pass the limit, so the total stays under the
// limit whatever the number of files at once; one that alone passes the limit goes ahead when
// nothing else is held. Reservations are granted in the order they are asked for, so a large
// one is not passed over for ever by small ones. Thread-safe.
#ifndef LUMNEX_IMAGEIO_MEMORY_BUDGET_H
#define LUMNEX_IMAGEIO_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumnex_png {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}

    // Held until destroyed.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(MemoryBudget *budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        ~Reservation();
        Reservation(Reservation &&other) noexcept : budget_(other.budget_), bytes_(other.bytes_)
        {
            other.budget_ = nullptr;
        }
        Reservation &operator=(Reservation &&) = delete;
        Reservation(const Reservation &) = delete;

    private:
        MemoryBudget *budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    Reservation reserve(uint64_t bytes);

private:
    void release(uint64_t bytes);

    const uint64_t limit_;
    std::mutex lock_;
    std::condition_variable freed_;
    uint64_t held_ = 0;
    uint64_t next_ticket_ = 0; // handed to each reserve() in turn
    uint64_t serving_ = 0;     // the ticket that may be granted next
};

} // namespace lumnex_png

#endif
