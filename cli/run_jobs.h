// run_jobs.h: magnifies every job of the list, several files at a time.
//
// Each job is done on its own: a failure is reported (one line naming the file, quoted as
// quoted_name.h says) and counted, and the others still run. An existing output is skipped,
// replaced or refused as the options say; a refused or failed job leaves its output as it was.
// Up to files_at_once files are in progress at a time, and fewer when their decoded inputs and
// bands together would pass max_memory (memory_budget.h); files_at_once is also the number of
// threads, and those that no file in progress needs (when there are fewer files than threads,
// or when memory lets fewer run) go to the bands of a file as it starts. Returns the number of
// jobs that failed.
#ifndef LUMNEX_CLI_RUN_JOBS_H
#define LUMNEX_CLI_RUN_JOBS_H

#include "cli_options.h"
#include "imageio/magnify_file.h"
#include "job_list.h"
#include "reporter.h"

#include <cstddef>
#include <vector>

namespace lumnex_cli {

struct RunSettings {
    unsigned files_at_once = 1;
    uint64_t max_memory = default_max_memory;
    ExistingOutput existing = ExistingOutput::refuse;
    lumnex_io::MagnifyChoices magnify;
};

size_t run_jobs(const std::vector<Job> &jobs, const RunSettings &settings, Reporter &reporter);

} // namespace lumnex_cli

#endif
