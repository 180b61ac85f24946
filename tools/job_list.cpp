/*
 * Collects the input names, turns them into jobs with output paths, marks the jobs that clash and
 * keeps one shard's part. Later steps rely on the order of earlier ones: clashes are looked for in
 * the whole list before it is cut into shards, so each shard agrees on which input is refused.
 * Problems with a single input travel inside its job, while an unreadable list of inputs ends the
 * listing with no jobs.
 */
#include "job_list.h"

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

// name.png stays, name.gif becomes name.png (the output is a PNG), and anything else gains .png.
std::string output_name_for(const std::string &name)
{
    // Four characters are cut for the extension with its dot: "a.GIF" becomes "a.png".
    if (has_gif_extension(name))
        return name.substr(0, name.size() - 4) + ".png";
    return has_png_extension(name) ? name : name + ".png";
}

// Recursion carries two paths down in step, the folder being read and its counterpart under the
// output directory, so in/sub/x.gif lands at out/sub/x.png.
void add_folder(const fs::path &folder, const fs::path &mirrored, std::vector<Job> &jobs)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // A failure partway drops the entries already read: the folder yields one problem job, not a
    // partial listing.
    if (error) {
        jobs.push_back(Job{folder.string(), "", false, "cannot read folder: " + error.message()});
        return;
    }
    // Directory iteration has no specified order, and shards need the same numbering on each run.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry &a, const fs::directory_entry &b) { return a.path() < b.path(); });
    for (const fs::directory_entry &entry : entries) {
        fs::path name = entry.path().filename();
        std::error_code ignored;
        // is_directory follows links, so links are tested first; a link back to a parent would
        // otherwise recurse without end. A link to a regular file still counts as an input.
        bool link = entry.is_symlink(ignored);
        if (!link && entry.is_directory(ignored))
            add_folder(entry.path(), mirrored / name, jobs);
        else if (has_input_extension(name.string()) && entry.is_regular_file(ignored))
            jobs.push_back(Job{entry.path().string(), (mirrored / output_name_for(name.string())).string(), true, ""});
    }
}

void add_input(const std::string &input, const CliOptions &options, std::vector<Job> &jobs)
{
    std::error_code error;
    // A path that cannot be examined counts as no folder and stays an ordinary job.
    bool is_folder = input != "-" && fs::is_directory(input, error);
    if (!options.output_dir.empty() && is_folder && options.recursive) {
        add_folder(input, options.output_dir, jobs);
        return;
    }
    Job job;
    job.input = input;
    if (options.output_dir.empty()) {
        job.output = options.single_output;
    } else {
        // Only the last path component is kept, so a/x.png and b/x.png both map to DIR/x.png, a
        // clash that refuse_shared_outputs reports.
        job.output = (fs::path(options.output_dir) /
                      output_name_for(fs::path(input).filename().string())).string();
        job.make_output_folders = true;
    }
    if (is_folder)
        job.problem = options.output_dir.empty()
                          ? "is a folder, not an image (use -r -o DIR to magnify the PNG and GIF files in it)"
                          : "is a folder (add -r to magnify the PNG and GIF files in it)";
    jobs.push_back(job);
}

bool read_list(const std::string &name, std::vector<std::string> &lines, std::string &error)
{
    std::FILE *file = name == "-" ? stdin : std::fopen(name.c_str(), "r");
    if (file == nullptr) {
        error = name + ": cannot open the list of inputs: " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        line.clear();
    }
    // The last line may lack its newline.
    if (!line.empty())
        lines.push_back(line);
    // Both are taken before fclose, which may change errno and ends the use of the stream.
    bool failed = std::ferror(file) != 0;
    int read_errno = errno;
    if (file != stdin)
        std::fclose(file);
    if (failed) {
        error = (name == "-" ? std::string("standard input") : name) +
                ": cannot read the list of inputs: " + std::strerror(read_errno);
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
        // Jobs that already have a problem claim no output, and standard output is exempt.
        if (!job.problem.empty() || job.output == "-")
            continue;
        // Normalising makes out/./a.png and out/a.png one key. It works on the text alone, so
        // links are not resolved.
        std::string key = fs::path(job.output).lexically_normal().string();
        auto [it, inserted] = claimed.emplace(key, job.input);
        if (!inserted)
            job.problem = "would be written to " + job.output + ", as is " + it->second;
    }
}

} // namespace

JobList list_jobs(const CliOptions &options)
{
    JobList list;
    std::vector<std::string> inputs = options.inputs;
    if (options.has_files_from && !read_list(options.files_from, inputs, list.unreadable_list))
        return list;
    std::vector<Job> all;
    for (const std::string &input : inputs)
        add_input(input, options, all);
    refuse_shared_outputs(all);
    // With shard 2 of 3, jobs 1, 4 and 7 are kept. shard_count must not be zero.
    for (size_t i = 0; i < all.size(); ++i)
        if (i % options.shard_count == options.shard_index - 1)
            list.jobs.push_back(std::move(all[i]));
    return list;
}

} // namespace lumnex_cli
