/*
 * Formats messages and progress and sends both to standard error through one writer, with a mutex
 * that keeps updates from different threads whole. progress_ holds the text now at the bottom of
 * the screen, so a printed line can push it aside and put it back. finish() forgets that text, so
 * later lines stand alone until new progress is drawn.
 */
#include "reporter.h"

#include <unistd.h>

#include <cstdio>

namespace lumnex_cli {

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(100);
// Returns to the first column, then erases to the end of the line, so a shorter text leaves no
// tail of a longer one.
const char clear_line[] = "\r\033[K";

} // namespace

void Reporter::write_all(const std::string &text)
{
    if (silenced_)
        return;
    // A reader that went away (EPIPE) or a standard error that cannot be written ends the
    // report, not the run: the files go on and the exit status still says how they went.
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0)
        silenced_ = true;
}

Reporter::Reporter(bool verbose, bool show_progress) : verbose_(verbose), show_progress_(show_progress) {}

void Reporter::failure(const std::string &file, const std::string &problem)
{
    print_line("lumnex: " + file + ": " + problem);
}

void Reporter::note(const std::string &line)
{
    if (verbose_)
        print_line(line);
}

void Reporter::print_line(const std::string &line)
{
    std::lock_guard<std::mutex> guard(lock_);
    // progress_ has no newline, so the cursor stays on its line and the next clear_line erases it.
    std::string text = progress_.empty() ? line + "\n" : clear_line + line + "\n" + progress_;
    write_all(text);
}

void Reporter::files_progress(size_t done, size_t total, size_t failed)
{
    if (!show_progress_)
        return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char line[160];
    std::snprintf(line, sizeof line, "%zu of %zu files, %.1f files/s, %zu failed", done, total,
                  seconds > 0 ? static_cast<double>(done) / seconds : 0.0, failed);
    draw(line, done == total);
}

void Reporter::rows_progress(const std::string &file, uint32_t rows_done, uint32_t rows_total)
{
    part_progress(file, rows_done, rows_total, "rows");
}

void Reporter::frames_progress(const std::string &file, uint32_t frames_done, uint32_t frames_total)
{
    part_progress(file, frames_done, frames_total, "frames");
}

void Reporter::part_progress(const std::string &file, uint32_t done, uint32_t total, const char *parts)
{
    if (!show_progress_)
        return;
    draw(file + ": " + std::to_string(done) + " of " + std::to_string(total) + " " + parts, done == total);
}

void Reporter::draw(const std::string &progress, bool force)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto now = std::chrono::steady_clock::now();
    // The final count is forced through even if the last draw was 40 ms ago; other updates within
    // the interval are dropped, not queued.
    if (!force && now - last_drawn_ < redraw_interval)
        return;
    last_drawn_ = now;
    progress_ = progress;
    write_all(clear_line + progress_);
}

void Reporter::finish()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!progress_.empty())
        write_all(clear_line);
    progress_.clear();
}

void Reporter::clear_for_exit()
{
    if (show_progress_ && !silenced_) {
        // Goes round stdio, whose own lock the interrupted thread may hold. sizeof counts the
        // closing NUL, so 5 - 1 sends four bytes.
        ssize_t ignored = write(STDERR_FILENO, clear_line, sizeof clear_line - 1);
        (void)ignored;
    }
}

} // namespace lumnex_cli
