// job_list.h: turns the command line's inputs into the list of files to magnify.
//
// The list is built in a fixed order: the inputs on the command line, then those of each
// --files-from list in the order the lists were given, each folder (with -r) replaced by its
// PNG and GIF files (names ending in .png or .gif, any case) at every depth, in byte order of
// their names, a subfolder's files at the subfolder's place. Symbolic links to folders are not
// followed; a link named *.png or *.gif that leads nowhere, or round in a loop, is a failure
// like any other input that cannot be read. The output folder is never walked, so outputs of an earlier run are
// never taken as inputs.
//
// Where each output goes, with -o DIR: a file named on the command line goes directly into DIR
// under its own name; a folder's files keep their place below the folder; a file or folder
// from a list keeps its whole path below DIR, as rsync's --files-from does. A list's path is
// first made plain (a/./b and a/x/../b become a/b), then loses its leading "/" and any leading
// ".." steps, as tar does with member names, so that no list entry can put an output outside
// DIR. A GIF's ".gif" becomes ".png" (its output is a PNG), and ".png" is added to any other
// name that does not end in it.
//
// Every output is then checked against the whole list before anything is written: two inputs
// that would write one output, and an output that is an input of the run (the same file, by
// any name or link), are failures of the input concerned, whatever the overwrite policy.
// An input that cannot be listed (a folder without -r, an unreadable folder) also stays in
// the list as a job with a problem, so that it is counted and reported like any failure.
// --shard K/N then keeps the jobs whose number in the list, counted from 0, is K-1 modulo N:
// the same list gives the same slices everywhere.
#ifndef LUMNEX_CLI_JOB_LIST_H
#define LUMNEX_CLI_JOB_LIST_H

#include "cli_options.h"

#include <string>
#include <vector>

namespace lumnex_cli {

struct Job {
    std::string input;                // "-" is standard input
    std::string output;               // "-" is standard output
    // With -o DIR: DIR, which output begins with. The folders between them are made as needed
    // and never reached through a symbolic link (safe_output.h).
    std::string output_folder;
    std::string problem;              // about the input, found while listing; names quoted
};

struct JobList {
    std::vector<Job> jobs;
    std::string unreadable_list; // a --files-from list could not be read: a usage error
};

JobList list_jobs(const CliOptions &options);

// The path below -o DIR that a list entry keeps (see above); "" for the folder itself.
std::string path_kept_from_list(const std::string &entry);

} // namespace lumnex_cli

#endif
