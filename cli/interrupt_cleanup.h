// interrupt_cleanup.h: no temporary file outlives an interrupted run.
//
// start_interrupt_cleanup() must run before the program starts any thread. It blocks SIGINT,
// SIGTERM and SIGHUP in every thread and starts one thread that waits for them; when one
// arrives, that thread removes every registered temporary file and ends the process by the same
// signal, so the parent sees the usual "killed by SIGINT" status. A signal ignored when the
// program started stays ignored. SIGPIPE is ignored: a reader of standard error or output that
// goes away makes the writes fail (EPIPE) instead of ending the run with its files half made.
// The three calls below keep the registry and the file system in step under one lock, so a
// temporary file is either renamed into place whole or removed, never left behind.
//
// A temporary file is named within a folder open as folder_fd (which the caller keeps open
// while the file is registered), so that no link met on the way to the folder is followed
// again between creating the file and renaming it.
#ifndef LUMNEX_CLI_INTERRUPT_CLEANUP_H
#define LUMNEX_CLI_INTERRUPT_CLEANUP_H

#include <string>

namespace lumnex_cli {

void start_interrupt_cleanup();

// Called on the cleanup thread, after the files are removed and before the process ends.
void set_interrupt_hook(void (*hook)());

// Creates a new file in folder_fd, mode 0600, named name_template (ending in XXXXXX, rewritten
// in place as mkstemp does), and registers it. Returns the descriptor, or -1 with errno set
// (EINTR when the program is being interrupted).
int create_registered_temp(int folder_fd, std::string &name_template);

// Renames a registered temporary file to final_name in the same folder and forgets it. Unless
// replace is true, an existing final_name is left alone and the call fails with EEXIST.
// Returns 0, or -1 with errno.
int rename_registered_temp(int folder_fd, const std::string &temp_name, const std::string &final_name, bool replace);

// Removes a registered temporary file and forgets it.
void remove_registered_temp(int folder_fd, const std::string &temp_name);

} // namespace lumnex_cli

#endif
