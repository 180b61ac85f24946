#include "memory_budget.h"

namespace lumnex_png {

MemoryBudget::Reservation::~Reservation()
{
    if (budget_ != nullptr)
        budget_->release(bytes_);
}

MemoryBudget::Reservation MemoryBudget::reserve(uint64_t bytes)
{
    std::unique_lock<std::mutex> guard(lock_);
    const uint64_t ticket = next_ticket_++;
    freed_.wait(guard,
                [&] { return ticket == serving_ && (held_ == 0 || (held_ <= limit_ && bytes <= limit_ - held_)); });
    held_ += bytes;
    ++serving_;
    guard.unlock();
    freed_.notify_all(); // the next ticket may fit too
    return Reservation(this, bytes);
}

void MemoryBudget::release(uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        held_ -= bytes;
    }
    freed_.notify_all();
}

} // namespace lumnex_png
