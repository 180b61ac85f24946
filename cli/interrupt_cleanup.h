// interrupt_cleanup.h: no temporary file outlives an interrupted run.
//
// start_interrupt_cleanup() must run before the program starts any thread. It blocks SIGINT,
// SIGTERM and SIGHUP in every thread and starts one thread that waits for them; when one
// arrives, that thread removes every registered temporary file and ends the process by the same
// signal, so the parent sees the usual "killed by SIGINT" status. A signal ignored when the
// program started stays ignored. The three calls below keep the registry and the file system
// in step under one lock, so a temporary file is either renamed into place whole or removed,
// never left behind.
#ifndef LUMNEX_CLI_INTERRUPT_CLEANUP_H
#define LUMNEX_CLI_INTERRUPT_CLEANUP_H

#include <string>

namespace lumnex_cli {

void start_interrupt_cleanup();

// Called on the cleanup thread, after the files are removed and before the process ends.
void set_interrupt_hook(void (*hook)());

// mkstemp on path_template (ending in XXXXXX, rewritten in place) and registers the name.
// Returns the descriptor, or -1 with errno set (EINTR when the program is being interrupted).
int create_registered_temp(std::string &path_template);

// Renames a registered temporary file to final_path and forgets it. Unless replace is true, an
// existing final_path is left alone and the call fails with EEXIST. Returns 0, or -1 with errno.
int rename_registered_temp(const std::string &temp_path, const std::string &final_path, bool replace);

// Removes a registered temporary file and forgets it.
void remove_registered_temp(const std::string &temp_path);

} // namespace lumnex_cli

#endif
