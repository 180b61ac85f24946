// safe_output.h: an output file that appears complete or not at all.
//
// open() creates a temporary file in the output's folder (so that the final rename stays on
// one file system), registered for removal on SIGINT/SIGTERM (interrupt_cleanup.h). commit()
// flushes it, syncs it to disk, closes it and renames it over the final name; discard(), or
// destruction without commit, removes it. An existing file at the final name is never touched
// until commit, and then replaced only when asked.
//
// An output name that is a symbolic link is written through: the file it leads to is replaced
// (its temporary file made in that file's folder) and the link stays as it is. A link that
// leads nowhere is refused rather than followed, as cp refuses one. A replaced file keeps its
// permission bits and, where the program may set them, its owner and group; a new file gets
// 0666 less the umask. A hard-linked output is replaced as a new file: its other names keep
// the old content.
//
// Below an output folder (-o DIR), the folders between DIR and the output are made as needed
// and opened one at a time without following links: one that is a symbolic link refuses the
// output, so that no link planted inside DIR can lead an output outside it. DIR itself, and an
// output name that is itself a link (which --overwrite must allow), are followed as above.
// The temporary file is made, renamed and removed within the folder so opened, never by a
// path looked up again. Errors are phrases fit to follow the output's name, such as
// "cannot create: Permission denied", and name the folder when it is the folder that refuses
// the temporary file for an existing output.
#ifndef LUMNEX_CLI_SAFE_OUTPUT_H
#define LUMNEX_CLI_SAFE_OUTPUT_H

#include <cstdio>
#include <string>

namespace lumnex_cli {

class SafeOutput {
public:
    SafeOutput() = default;
    ~SafeOutput();
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;

    // output_folder: the -o DIR that final_path lies below (final_path begins with it), or ""
    // when the output was named as it is.
    bool open(const std::string &final_path, const std::string &output_folder, std::string &error);
    std::FILE *stream() const { return stream_; }
    bool commit(bool replace_existing, std::string &error);
    void discard();

private:
    int folder_fd_ = -1;     // the folder the output goes into
    std::string final_name_; // its name there, any link resolved
    std::string temp_name_;
    std::FILE *stream_ = nullptr;
};

} // namespace lumnex_cli

#endif
