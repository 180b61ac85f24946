// A plain main for a fuzz target, so that it builds with any compiler: runs the target's
// LLVMFuzzerTestOneInput once over each file named on the command line, and over every file
// under each folder named (in name order, at every depth). A finding aborts, as under
// libFuzzer; an empty folder is fine (a crashers/ folder with nothing in it yet).
//
// Usage: <target>_replay FILE_OR_FOLDER...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

bool collect(const std::string &argument, std::vector<fs::path> &files)
{
    std::error_code error;
    fs::file_status status = fs::status(argument, error);
    if (error) {
        std::fprintf(stderr, "replay: %s: %s\n", argument.c_str(), error.message().c_str());
        return false;
    }
    if (!fs::is_directory(status)) {
        files.emplace_back(argument);
        return true;
    }
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(argument, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            found.push_back(it->path());
    if (error) {
        std::fprintf(stderr, "replay: %s: %s\n", argument.c_str(), error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i)
        if (!collect(argv[i], files))
            return 2;
    for (const fs::path &file : files) {
        // Named first, so that the input behind an abort is on record.
        std::fprintf(stderr, "replay: %s\n", file.c_str());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "replay: %s: cannot read\n", file.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replay: %zu inputs, no finding\n", files.size());
    return 0;
}
