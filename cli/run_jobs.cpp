/*
 * Works through the list of jobs on a pool of threads and returns how many failed. Workers take
 * the next index from a shared atomic counter and pass that job to run_job, which checks the job,
 * opens the input, hands both ends to magnify_file and commits the output last. The workers share
 * the memory budget, the counters and the reporter; the input and output of a job belong to the
 * one call that runs it. A job that fails is reported and counted, and the others go on.
 */
#include "run_jobs.h"

#include "cpu_count.h"
#include "imageio/file_formats.h"
#include "quoted_name.h"
#include "safe_output.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace lumnex_cli {

namespace {

// A bare "-" is the stream here; a file of that name taken from a list arrives as "./-" (see
// Lister::add) and is shown as a file.
std::string shown_input(const std::string &name) { return name == "-" ? "standard input" : quoted_name(name); }

std::string shown_output(const std::string &name) { return name == "-" ? "standard output" : quoted_name(name); }

// Why a file named as an input cannot be opened, with what a link leads to when it is one.
std::string open_problem(const std::string &name, int open_errno)
{
    // The caller passes errno in because the file system calls below may change it. symlink_status
    // looks at the link itself, where status would follow it and find nothing for a dangling one.
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(name, error))) {
        std::string target = fs::read_symlink(name, error).string();
        if (open_errno == ENOENT)
            return "is a symbolic link to " + quoted_name(target) + ", which does not exist";
        if (open_errno == ELOOP)
            return "is a symbolic link that leads round in a loop (" + quoted_name(target) + ")";
    }
    return std::string("cannot open: ") + std::strerror(open_errno);
}

// A symbolic link that leads nowhere counts as existing, since the link itself holds the name. A
// path that cannot be examined counts as absent, so the job goes on and meets the trouble when it
// opens its output.
bool exists_in_any_form(const std::string &path)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

// After construction either file() is non-null or problem() says why not, never both. owned_ is
// set for a stream opened here and not for stdin, which the destructor must leave open; a copy
// would close the same stream twice, so copying is deleted.
class OpenInput {
public:
    explicit OpenInput(const std::string &name)
    {
        if (name == "-") {
            if (isatty(STDIN_FILENO))
                problem_ = "is a terminal, not a " + lumnex_io::input_formats_text("or") + " file";
            else
                file_ = stdin;
            return;
        }
        // Tested before fopen, which on Linux opens a folder for reading without complaint and
        // fails at the first read, with a less helpful message.
        std::error_code error;
        if (fs::is_directory(name, error)) {
            problem_ = "is a folder, not a " + lumnex_io::input_formats_text("or") + " file";
            return;
        }
        file_ = std::fopen(name.c_str(), "rb");
        if (file_ == nullptr)
            problem_ = open_problem(name, errno);
        else
            owned_ = true;
    }
    ~OpenInput()
    {
        if (owned_)
            std::fclose(file_);
    }
    OpenInput(const OpenInput &) = delete;
    OpenInput &operator=(const OpenInput &) = delete;

    std::FILE *file() const { return file_; }
    const std::string &problem() const { return problem_; }

private:
    std::FILE *file_ = nullptr;
    bool owned_ = false;
    std::string problem_;
};

// Returns true when the output was written or deliberately skipped. Every false return has
// reported one failure first, so the caller just counts.
bool run_job(const Job &job, const RunSettings &settings, int threads, lumnex_io::MemoryBudget &memory, bool show_rows,
             Reporter &reporter)
{
    if (!job.problem.empty()) {
        reporter.failure(shown_input(job.input), job.problem);
        return false;
    }
    const bool to_stdout = job.output == "-";
    // Checked before the input is opened, so a refused or skipped job costs no magnifying. The
    // overwrite choice is passed to commit as well, because the name may be taken while the job
    // runs.
    if (!to_stdout && settings.existing != ExistingOutput::overwrite && exists_in_any_form(job.output)) {
        if (settings.existing == ExistingOutput::skip) {
            reporter.note("skipped " + shown_output(job.output) + " (it exists)");
            return true;
        }
        reporter.failure(shown_output(job.output), "already exists (use --overwrite to replace it, or "
                                                   "--skip-existing to keep it)");
        return false;
    }
    OpenInput input(job.input);
    if (input.file() == nullptr) {
        reporter.failure(shown_input(job.input), input.problem());
        return false;
    }

    lumnex_io::FileSource source(input.file());
    // Declared before file_sink, and so destroyed after it: the sink holds this object's stream.
    SafeOutput output;
    lumnex_io::FileSink stdout_sink(stdout);
    std::optional<lumnex_io::FileSink> file_sink;
    // Called back by magnify_file when it wants somewhere to write; until then no output has been
    // opened. A null return comes with the reason in error.
    auto open_output = [&](std::string &error) -> lumnex_io::ByteSink * {
        if (to_stdout) {
            if (isatty(STDOUT_FILENO)) {
                error = "is a terminal; redirect it to a file or a pipe";
                return nullptr;
            }
            return &stdout_sink;
        }
        if (!output.open(job.output, job.output_folder, error))
            return nullptr;
        return &file_sink.emplace(output.stream());
    };
    lumnex_io::MagnifyRun run;
    run.threads = threads;
    run.cpus = usable_cpus();
    run.memory = &memory;
    if (show_rows) {
        run.on_rows = [&](uint32_t done, uint32_t total) {
            reporter.rows_progress(shown_input(job.input), done, total);
        };
        run.on_frames = [&](uint32_t done, uint32_t total) {
            reporter.frames_progress(shown_input(job.input), done, total);
        };
    }

    // The output's name says its format; standard output takes PNG.
    lumnex_io::MagnifyChoices choices = settings.magnify;
    // A name whose format is unknown, or known but not one that can be written, falls back to PNG.
    const lumnex_io::FileFormat *output_format = to_stdout ? nullptr : lumnex_io::format_of_name(job.output);
    choices.output_format =
        output_format != nullptr && output_format->written() ? output_format->id : lumnex_io::FormatId::png;
    if (!to_stdout)
        choices.output_ending = lumnex_io::written_ending_of(job.output);
    lumnex_io::MagnifyResult result = lumnex_io::magnify_file(source, open_output, choices, run);
    // The output is discarded before the message is printed. Bytes already sent to standard output
    // cannot be taken back. names_output() decides whether the input or the output is named as the
    // culprit.
    if (!result.ok()) {
        output.discard();
        bool about_input = !result.names_output();
        reporter.failure(about_input ? shown_input(job.input) : shown_output(job.output), result.message);
        return false;
    }
    std::string commit_error;
    if (!to_stdout && !output.commit(settings.existing == ExistingOutput::overwrite, commit_error)) {
        reporter.failure(shown_output(job.output), commit_error);
        return false;
    }
    // The output size is computed in 64 bits so that it cannot wrap at 32: scale 4 on a width of
    // 1,500,000,000 gives 6,000,000,000. A 300x200 input at scale 2 is noted as "300x200 ->
    // 600x400".
    reporter.note(shown_input(job.input) + " -> " + shown_output(job.output) + " (" +
                  std::to_string(result.input_width) + "x" + std::to_string(result.input_height) + " -> " +
                  std::to_string(uint64_t{settings.magnify.scale} * result.input_width) + "x" +
                  std::to_string(uint64_t{settings.magnify.scale} * result.input_height) +
                  (result.with_alpha ? ", RGBA" : ", RGB") +
                  (result.frames > 0 ? ", " + std::to_string(result.frames) + " frames)" : ")"));
    return true;
}

} // namespace

size_t run_jobs(const std::vector<Job> &jobs, const RunSettings &settings, Reporter &reporter)
{
    const size_t total = jobs.size();
    if (total == 0)
        return 0;
    // With files_at_once 8 and 3 jobs there are 3 workers. A lone job gets one worker, but
    // most_threads below is still 8, so that file may use them all.
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(settings.files_at_once, total));
    const bool batch = total > 1;

    // Each file may use every thread; the budget gives it those that no other file holds or is
    // about to want (memory_budget.h).
    lumnex_io::MemoryBudget memory(settings.max_memory, std::max(1u, settings.files_at_once));
    const int most_threads = static_cast<int>(std::max(1u, settings.files_at_once));
    std::atomic<size_t> next{0}, done{0}, failed{0};
    auto work = [&] {
        // fetch_add gives each index to one worker, so jobs start in list order but may finish in
        // any order. A worker stops at its first index past the end.
        for (size_t i; (i = next.fetch_add(1)) < total;) {
            memory.job_started();
            const bool ok = run_job(jobs[i], settings, most_threads, memory, !batch, reporter);
            memory.job_finished();
            // failed is raised before done, so the progress for this job already includes its own
            // failure.
            if (!ok)
                failed.fetch_add(1);
            size_t finished = done.fetch_add(1) + 1;
            if (batch)
                reporter.files_progress(finished, total, failed.load());
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w)
        pool.emplace_back(work);
    // The calling thread is a worker too, which is why the pool starts at 1. The joins must come
    // before the return: the workers use this function's locals by reference, and failed is final
    // only once they have ended.
    work();
    for (std::thread &thread : pool)
        thread.join();
    return failed.load();
}

} // namespace lumnex_cli
