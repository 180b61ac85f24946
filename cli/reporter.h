// reporter.h: everything lumnex says on standard error, from any thread.
//
// failure() prints one line "lumnex: FILE: PROBLEM" whatever the options; note() prints a line
// only with -v. When enabled (standard error is a terminal and -q is not given) a progress line
// is kept at the bottom: files done of the total, the rate and the failures so far for a batch,
// or the rows (of an animation, the frames) written for a single image. It is redrawn at most
// ten times a second, cleared before any other line is printed and removed by finish(). When
// standard error cannot be written (a closed pipe, a full disk), the reporter falls silent and
// the work goes on.
#ifndef LUMNEX_CLI_REPORTER_H
#define LUMNEX_CLI_REPORTER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace lumnex_cli {

class Reporter {
public:
    Reporter(bool verbose, bool show_progress);

    void failure(const std::string &file, const std::string &problem);
    void note(const std::string &line);
    void files_progress(size_t done, size_t total, size_t failed);
    void rows_progress(const std::string &file, uint32_t rows_done, uint32_t rows_total);
    void frames_progress(const std::string &file, uint32_t frames_done, uint32_t frames_total);
    void finish();
    // Clears the progress line without taking the lock: for the interrupt path only.
    void clear_for_exit();

private:
    void print_line(const std::string &line);
    void write_all(const std::string &text); // with lock_ held
    void draw(const std::string &progress, bool force);
    void part_progress(const std::string &file, uint32_t done, uint32_t total, const char *parts);

    const bool verbose_;
    const bool show_progress_;
    std::mutex lock_;
    std::string progress_; // the line on screen now, "" when none
    std::atomic<bool> silenced_{false}; // also read, without the lock, by clear_for_exit
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_drawn_{};
};

} // namespace lumnex_cli

#endif
