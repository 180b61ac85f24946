// file_formats.h: the one table of the file formats the engine knows.
//
// Each entry gives a format's name, the name endings that mark its files (compared in any case),
// its signatures (the first bytes of every such file), its reader (image_reader.h) if the engine
// reads it, its output (image_output.h) if it writes it, and, for a format it reads but does not
// write, why not, as a phrase fit to follow the output's name. The pipeline (magnify_file.h)
// sniffs inputs with it and makes their readers and outputs from it; the program's option parser
// and job lister ask it about names. Adding a format is one entry here plus its reader and
// output. The table is constant and read-only: every function here is thread-safe.
#ifndef LUMNEX_IMAGEIO_FILE_FORMATS_H
#define LUMNEX_IMAGEIO_FILE_FORMATS_H

#include "failure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumnex_io {

class ImageOutput;
class ImageReader;
class InputFile;
struct ImageCoding;

using ReaderMaker = std::unique_ptr<ImageReader> (*)(InputFile &input);
using OutputMaker = std::unique_ptr<ImageOutput> (*)(const ImageCoding &coding, const std::string &ending);

enum class FormatId { png, webp, gif, netpbm };

struct FileFormat {
    FormatId id;
    const char *name;                          // as users call it: "PNG"
    std::vector<const char *> endings;         // ".png": the input names; the first is the one outputs are given
    std::vector<const char *> written_endings; // those an output may have; none: not written
    std::vector<std::string> signatures;       // any one of them starts every file; '?' is any byte
    ReaderMaker reader;                        // null: not read
    OutputMaker output;                        // null: not written
    const char *not_written_because;           // for a format read but not written
    const char *about;                         // what is read and written, for --help and the man page
    bool read() const { return reader != nullptr; }
    bool written() const { return output != nullptr; }
};

// Every format, in the order in which an input's first bytes are tried.
const std::vector<FileFormat> &file_formats();

// The format of this id.
const FileFormat &file_format(FormatId id);

// The longest signature: how many first bytes sniff_format needs to tell every format apart.
size_t longest_signature();

// The readable format whose signature the first got bytes of a file match, or null. A file too
// short to hold a whole signature goes to the first format when its bytes could still begin that
// format's signature, so that its reader says what is wrong ("truncated PNG file").
const FileFormat *sniff_format(const uint8_t *head, size_t got);

// The format a file name's ending names, or null.
const FileFormat *format_of_name(const std::string &name);

// The ending of name that its format writes (".pam" of "a.PAM"), in the table's case, or "".
std::string written_ending_of(const std::string &name);

// True when the name ends as the files of a format the engine reads (how a folder's inputs are
// found).
bool is_input_name(const std::string &name);

// The name of an output written for this input name: a readable format's ending replaced by the
// output format's (name.gif -> name.png), and anything else given the output format's ending.
std::string output_name_for(const std::string &input_name);

// None when an output may be given this name; else an output failure saying why not, as a
// phrase fit to follow it.
Failure check_output_name(const std::string &name);

// "PNG or GIF" (joined with "or") or "PNG and GIF" (with "and"): the formats read, for messages.
std::string input_formats_text(const char *conjunction);

// ".png, .gif or .webp": the endings of the formats read, or (written) of the outputs.
std::string endings_text(bool written, const char *conjunction);

} // namespace lumnex_io

#endif
