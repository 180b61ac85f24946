// cli_options.h: the lumnex command line, read into settings.
//
// parse_command_line never exits or prints: it returns the settings, or a one-line usage error
// (the caller prints it and exits with status 2). Two forms: "lumnex [options] IN OUT" for one
// file (either may be "-"), and "lumnex [options] -o DIR IN..." for many, with inputs also
// from any number of --files-from lists. The OUT of the first form must end in .png (a .gif
// name is refused with a word on why and what to use instead). help_text() is the --help page;
// version_text() the --version line.
#ifndef LUMNEX_CLI_CLI_OPTIONS_H
#define LUMNEX_CLI_CLI_OPTIONS_H

#include "imageio/magnify_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumnex_cli {

enum class ExistingOutput { refuse, overwrite, skip };

// What the files in progress may hold at once (--max-memory): three of the largest inputs the
// default --max-pixels accepts, with their bands.
constexpr uint64_t default_max_memory = uint64_t{1} << 30;
enum class Action { run, help, version };

struct CliOptions {
    Action action = Action::run;
    std::vector<std::string> inputs;
    std::string single_output; // the OUT of "lumnex IN OUT"; empty in the -o form
    std::string output_dir;    // the DIR of -o
    bool recursive = false;
    std::vector<std::string> files_from; // the --files-from lists, in order; "-" is standard input
    bool null_separated = false;         // -0: the lists' names end in NUL, not newline
    uint32_t shard_index = 1;            // K of --shard K/N, from 1
    uint32_t shard_count = 1;
    unsigned jobs = 0; // 0 = one per usable CPU
    uint64_t max_memory = default_max_memory;
    ExistingOutput existing = ExistingOutput::refuse;
    bool quiet = false;
    bool verbose = false;
    lumnex_io::MagnifyChoices magnify;
};

struct ParsedCommandLine {
    CliOptions options;
    std::string usage_error; // empty when the command line is good
};

ParsedCommandLine parse_command_line(int argc, char **argv);
std::string help_text();
std::string version_text();

} // namespace lumnex_cli

#endif
