// safe_output.h: an output file that appears complete or not at all.
//
// open() creates a temporary file in the output's folder (so that the final rename stays on
// one file system), registered for removal on SIGINT/SIGTERM (interrupt_cleanup.h). commit()
// flushes it, syncs it to disk, closes it and renames it over the final name; discard(), or
// destruction without commit, removes it. An existing file at the final name is never touched
// until commit, and then replaced only when asked. Errors are phrases fit to follow the output's
// name, such as "cannot create: Permission denied".
#ifndef LUMNEX_TOOLS_SAFE_OUTPUT_H
#define LUMNEX_TOOLS_SAFE_OUTPUT_H

#include <cstdio>
#include <string>

namespace lumnex_cli {

class SafeOutput {
public:
    SafeOutput() = default;
    ~SafeOutput();
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;

    // make_folders: create the output's folder and its parents when missing.
    bool open(const std::string &final_path, bool make_folders, std::string &error);
    std::FILE *stream() const { return stream_; }
    bool commit(bool replace_existing, std::string &error);
    void discard();

private:
    std::string final_path_;
    std::string temp_path_;
    std::FILE *stream_ = nullptr;
};

} // namespace lumnex_cli

#endif
