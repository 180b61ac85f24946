#include "job_list.h"

#include "imageio/file_formats.h"
#include "quoted_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace lumnex_cli {

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId &other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const FileId &other) const { return device == other.device && inode == other.inode; }
};

// The file a path names, through links; false when there is none.
bool file_id(const std::string &path, FileId &id)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    id = FileId{info.st_dev, info.st_ino};
    return true;
}

class Lister {
public:
    explicit Lister(const CliOptions &options) : options_(options)
    {
        has_output_folder_ = !options.output_dir.empty() && file_id(options.output_dir, output_folder_);
    }

    // An input from the command line (from_list false) or from a list, where "-" is a file
    // of that name, not standard input.
    void add(const std::string &named, bool from_list)
    {
        const std::string input = from_list && named == "-" ? "./-" : named;
        std::error_code error;
        const bool is_folder = input != "-" && fs::is_directory(input, error);
        if (options_.output_dir.empty()) {
            add_file(input, options_.single_output, is_folder);
            return;
        }
        const fs::path out(options_.output_dir);
        if (is_folder && options_.recursive) {
            add_folder(input, from_list ? out / path_kept_from_list(input) : out);
            return;
        }
        const std::string kept = from_list ? path_kept_from_list(input) : fs::path(input).filename().string();
        add_file(input, (out / lumnex_io::output_name_for(kept)).string(), is_folder);
    }

    std::vector<Job> take() { return std::move(jobs_); }

private:
    void add_file(const std::string &input, const std::string &output, bool is_folder)
    {
        Job job{input, output, options_.output_dir, ""};
        if (is_folder)
            job.problem = options_.output_dir.empty() ? "is a folder, not an image (use -r -o DIR to magnify the " +
                                                            lumnex_io::input_formats_text("and") + " files in it)"
                                                      : "is a folder (add -r to magnify the " +
                                                            lumnex_io::input_formats_text("and") + " files in it)";
        jobs_.push_back(std::move(job));
    }

    bool is_output_folder(const fs::path &folder) const
    {
        FileId id;
        return has_output_folder_ && file_id(folder.string(), id) && id == output_folder_;
    }

    void add_folder(const fs::path &folder, const fs::path &mirrored)
    {
        if (is_output_folder(folder))
            return; // the outputs of this run and of earlier ones
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            entries.push_back(*it);
        if (error) {
            jobs_.push_back(Job{folder.string(), "", "", "cannot read folder: " + error.message()});
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry &a, const fs::directory_entry &b) { return a.path() < b.path(); });
        for (const fs::directory_entry &entry : entries) {
            const fs::path name = entry.path().filename();
            std::error_code ignored;
            const fs::file_type type = entry.symlink_status(ignored).type();
            if (type == fs::file_type::directory) {
                add_folder(entry.path(), mirrored / name);
                continue;
            }
            if (!lumnex_io::is_input_name(name.string()))
                continue;
            // A link to a folder is passed over. Any other *.png or *.gif is an input: a link that
            // leads nowhere or round in a loop is reported when it is opened, and a FIFO,
            // socket or device, which could block the run or make no sense as a file, here.
            const fs::file_type target =
                type == fs::file_type::symlink ? fs::status(entry.path(), ignored).type() : type;
            if (target == fs::file_type::directory)
                continue;
            Job job{entry.path().string(), (mirrored / lumnex_io::output_name_for(name.string())).string(),
                    options_.output_dir, ""};
            if (target != fs::file_type::regular && target != fs::file_type::not_found && target != fs::file_type::none)
                job.problem = "is not a regular file (a FIFO, socket or device); passed over";
            jobs_.push_back(std::move(job));
        }
    }

    const CliOptions &options_;
    bool has_output_folder_ = false;
    FileId output_folder_{};
    std::vector<Job> jobs_;
};

// Names end in newline (a CR before it is dropped too), or with -0 in NUL; empty names are
// skipped. A NUL in a list of lines means a list made for -0: refused, since the names it
// would give are not the ones meant.
bool read_list(const std::string &name, bool null_separated, std::vector<std::string> &entries, std::string &error)
{
    const std::string shown = name == "-" ? std::string("standard input") : quoted_name(name);
    std::FILE *file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        error = shown + ": cannot open the list of inputs: " + std::strerror(errno);
        return false;
    }
    const int separator = null_separated ? '\0' : '\n';
    bool has_nul = false;
    std::string entry;
    auto finish_entry = [&] {
        if (!null_separated && !entry.empty() && entry.back() == '\r')
            entry.pop_back();
        if (!entry.empty())
            entries.push_back(entry);
        entry.clear();
    };
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == separator)
            finish_entry();
        else {
            has_nul |= c == '\0';
            entry.push_back(static_cast<char>(c));
        }
    }
    finish_entry();
    const bool failed = std::ferror(file) != 0;
    const int read_errno = errno;
    if (file != stdin)
        std::fclose(file);
    if (failed) {
        error = shown + ": cannot read the list of inputs: " + std::strerror(read_errno);
        return false;
    }
    if (has_nul) {
        error = shown + ": the list of inputs holds NUL characters; a list whose names end in NUL "
                        "(find -print0) needs -0";
        return false;
    }
    return true;
}

// A later input whose output is one an earlier input claimed is refused, whatever the
// overwrite policy: one of the two results would silently be lost.
void refuse_shared_outputs(std::vector<Job> &jobs)
{
    std::map<std::string, std::string> claimed;
    for (Job &job : jobs) {
        if (!job.problem.empty() || job.output == "-")
            continue;
        std::string key = fs::path(job.output).lexically_normal().string();
        auto [it, inserted] = claimed.emplace(key, job.input);
        if (!inserted)
            job.problem = "would be written to " + quoted_name(job.output) + ", as is " + quoted_name(it->second);
    }
}

// An output that is already an input of the run (the job's own or another's, by any name) is
// refused before anything is written: replacing it would lose an input, or feed a job its
// predecessor's output.
void refuse_outputs_over_inputs(std::vector<Job> &jobs)
{
    std::map<FileId, size_t> inputs;
    for (size_t i = 0; i < jobs.size(); ++i) {
        FileId id;
        if (jobs[i].input != "-" && file_id(jobs[i].input, id))
            inputs.emplace(id, i);
    }
    for (Job &job : jobs) {
        FileId id;
        if (!job.problem.empty() || job.output == "-" || !file_id(job.output, id))
            continue;
        auto it = inputs.find(id);
        if (it == inputs.end())
            continue;
        FileId own;
        if (job.input != "-" && file_id(job.input, own) && own == id)
            job.problem = "its output " + quoted_name(job.output) + " is this same file; choose another output";
        else {
            const std::string &input = jobs[it->second].input;
            const bool spelled_alike = fs::path(input).lexically_normal() == fs::path(job.output).lexically_normal();
            job.problem = "its output " + quoted_name(job.output) + " is also an input of this run" +
                          (spelled_alike ? std::string() : " (" + quoted_name(input) + ")") +
                          ", so it is not written over";
        }
    }
}

} // namespace

std::string path_kept_from_list(const std::string &entry)
{
    fs::path kept;
    bool leading = true;
    for (const fs::path &part : fs::path(entry).lexically_normal().relative_path()) {
        if ((leading && part == "..") || part == ".")
            continue;
        leading = false;
        if (!part.empty())
            kept /= part;
    }
    return kept.string();
}

JobList list_jobs(const CliOptions &options)
{
    JobList list;
    Lister lister(options);
    for (const std::string &input : options.inputs)
        lister.add(input, false);
    for (const std::string &name : options.files_from) {
        std::vector<std::string> entries;
        if (!read_list(name, options.null_separated, entries, list.unreadable_list))
            return list;
        for (const std::string &entry : entries)
            lister.add(entry, true);
    }
    std::vector<Job> all = lister.take();
    refuse_shared_outputs(all);
    refuse_outputs_over_inputs(all);
    for (size_t i = 0; i < all.size(); ++i)
        if (i % options.shard_count == options.shard_index - 1)
            list.jobs.push_back(std::move(all[i]));
    return list;
}

} // namespace lumnex_cli
