// job_list.h: turns the command line's inputs into the list of files to magnify.
//
// The list is built in a fixed order: the inputs on the command line, then those of
// --files-from, each folder (with -r) replaced by its PNG and GIF files (names ending in .png or
// .gif, any case; a GIF's output is named .png; two inputs that would share one output are an
// error for the second)
// at every depth, in byte order of their names, a subfolder's files at the subfolder's place;
// symbolic links to folders are not followed.
// An input that cannot be listed (a folder without -r, an unreadable folder, a second input that
// would write an output already claimed) stays in the list as a job with a problem, so that it
// is counted and reported like any failure. --shard K/N then keeps the jobs whose number in
// the list, counted from 0, is K-1 modulo N: the same list gives the same slices everywhere.
#ifndef LUMNEX_TOOLS_JOB_LIST_H
#define LUMNEX_TOOLS_JOB_LIST_H

#include "cli_options.h"

#include <string>
#include <vector>

namespace lumnex_cli {

struct Job {
    std::string input;  // "-" is standard input
    std::string output; // "-" is standard output
    bool make_output_folders = false; // the -o form makes DIR and its subfolders as needed
    std::string problem;              // about the input, found while listing
};

struct JobList {
    std::vector<Job> jobs;
    std::string unreadable_list; // the --files-from file could not be read: a usage error
};

JobList list_jobs(const CliOptions &options);

} // namespace lumnex_cli

#endif
