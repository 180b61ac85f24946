// lumnex: the command-line program. Reads the command line, lists the jobs, runs them and
// turns the outcome into the exit status: 0 all done, 1 some failed, 2 a wrong command line.
#include "cli_options.h"
#include "cpu_count.h"
#include "interrupt_cleanup.h"
#include "job_list.h"
#include "reporter.h"
#include "run_jobs.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Set before the hook is installed; the registry lock taken by set_interrupt_hook makes the
// cleanup thread see it.
lumnex_cli::Reporter *interrupted_reporter = nullptr;

void clear_progress_on_interrupt()
{
    if (interrupted_reporter != nullptr)
        interrupted_reporter->clear_for_exit();
}

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "lumnex: %s\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace lumnex_cli;
    ParsedCommandLine parsed = parse_command_line(argc, argv);
    if (!parsed.usage_error.empty())
        return usage_error(parsed.usage_error);
    const CliOptions &options = parsed.options;
    if (options.action == Action::help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (options.action == Action::version) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }

    // Must come before any thread starts, since threads inherit the blocked signal mask; help and
    // version return earlier and need none of it.
    start_interrupt_cleanup();
    JobList list = list_jobs(options);
    if (!list.unreadable_list.empty())
        return usage_error(list.unreadable_list);

    Reporter reporter(options.verbose, !options.quiet && isatty(STDERR_FILENO));
    interrupted_reporter = &reporter;
    set_interrupt_hook(clear_progress_on_interrupt);
    // An empty slice is a note, not a usage error: two inputs with --shard 3/3 leave nothing, as
    // neither 0 nor 1 is 2 modulo 3.
    if (list.jobs.empty())
        reporter.note("no input files" + (options.shard_count > 1 ? " in slice " + std::to_string(options.shard_index) +
                                                                        " of " + std::to_string(options.shard_count)
                                                                  : std::string()));

    RunSettings settings;
    // With 8 CPUs in the affinity mask and a quota of 1.5, usable_cpus gives 2.
    settings.files_at_once = options.jobs != 0 ? options.jobs : usable_cpus();
    settings.max_memory = options.max_memory;
    settings.existing = options.existing;
    settings.magnify = options.magnify;
    size_t failed = run_jobs(list.jobs, settings, reporter);
    reporter.finish();
    // The hook runs with the registry lock held, so this call either removes it first or blocks
    // until the signal ends the process; the hook thus never meets a destroyed reporter.
    set_interrupt_hook(nullptr);
    // The total is this slice's: 10 inputs with --shard 1/3 count as 4.
    if (failed > 0 && list.jobs.size() > 1)
        std::fprintf(stderr, "lumnex: %zu of %zu files failed\n", failed, list.jobs.size());
    return failed > 0 ? 1 : 0;
}
