#include "memory_budget.h"

#include <algorithm>

namespace lumnex_io {

namespace {

// The budget whose job this thread has started and not yet reserved for, if any.
thread_local MemoryBudget *pending_job_in = nullptr;

} // namespace

MemoryBudget::Reservation::~Reservation()
{
    if (budget_ != nullptr)
        budget_->release(bytes_, threads_);
}

MemoryBudget::Reservation MemoryBudget::reserve(const std::function<uint64_t(unsigned)> &bytes_for,
                                                unsigned most_threads)
{
    std::unique_lock<std::mutex> guard(lock_);
    const uint64_t ticket = next_ticket_++;
    const uint64_t least = bytes_for(1);
    waiting_needs_[ticket] = least;
    freed_.wait(guard, [&] { return ticket == serving_ && fits(least); });
    waiting_needs_.erase(ticket);
    // The files still reading their headers will each want a thread; those queued behind this
    // one wait for memory, so their threads would stay idle.
    const uint64_t queued_behind = next_ticket_ - serving_ - 1;
    const bool mine_pending = pending_job_in == this;
    if (mine_pending) {
        pending_job_in = nullptr;
        --pending_jobs_;
    }
    const int64_t not_holding = int64_t{pending_jobs_} - static_cast<int64_t>(queued_behind);
    const uint64_t on_their_way = static_cast<uint64_t>(std::max<int64_t>(0, not_holding));
    const uint64_t idle = threads_ > threads_held_ ? threads_ - threads_held_ : 0;
    unsigned threads = static_cast<unsigned>(
        std::clamp<uint64_t>(idle > on_their_way ? idle - on_their_way : 1, 1, std::max(1u, most_threads)));
    // More threads hold more bands: never so many that the files after this one (the next in
    // line, and those on their way, taken to need what this one does) are kept out when they
    // would fit beside it on one thread.
    const auto next = waiting_needs_.find(ticket + 1);
    const uint64_t others = (next != waiting_needs_.end() ? next->second : 0) + on_their_way * least;
    auto keeps_out_others = [&](uint64_t bytes) {
        return others > 0 && held_ + least + others <= limit_ && held_ + bytes + others > limit_;
    };
    // A file passes the limit only when it alone does, and then by its extra threads' bands by
    // at most an eighth of the limit (memory_budget.h).
    const bool alone_past_limit = held_ == 0 && least > limit_;
    auto within_limit = [&](uint64_t bytes) {
        if (alone_past_limit)
            return bytes - least <= limit_ / 8;
        return held_ <= limit_ && bytes <= limit_ - held_;
    };
    while (threads > 1 && (!within_limit(bytes_for(threads)) || keeps_out_others(bytes_for(threads))))
        --threads;
    const uint64_t bytes = bytes_for(threads);
    held_ += bytes;
    threads_held_ += threads;
    ++serving_;
    guard.unlock();
    freed_.notify_all(); // the next ticket may fit too
    return Reservation(this, bytes, threads);
}

void MemoryBudget::job_started()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (pending_job_in != this)
        ++pending_jobs_;
    pending_job_in = this;
}

void MemoryBudget::job_finished()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (pending_job_in == this) { // a job that never reserved: refused, skipped or failed early
        pending_job_in = nullptr;
        --pending_jobs_;
    }
}

unsigned MemoryBudget::waiting()
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<unsigned>(next_ticket_ - serving_);
}

void MemoryBudget::release(uint64_t bytes, unsigned threads)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        held_ -= bytes;
        threads_held_ -= threads;
    }
    freed_.notify_all();
}

} // namespace lumnex_io
