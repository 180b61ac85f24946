/*
 * One table describes every image format, and the functions below answer from it: which reader
 * fits a file's first bytes, which format a name's ending means, what to call an output and which
 * names to refuse. Content and name are judged separately: sniff_format looks only at bytes,
 * format_of_name only at the ending. The table's order matters, since searches take the first
 * entry that fits, the front entry also claims files too short to identify, and the messages list
 * formats in that order. Returned references and pointers lead into this constant table, so they
 * stay valid while the program runs.
 */
#include "file_formats.h"

#include "gif_reader.h"
#include "image_output.h"
#include "netpbm.h"
#include "png_bytes.h"
#include "png_reader.h"
#include "webp_reader.h"

#include <algorithm>
#include <cctype>

namespace lumnex_io {

namespace {

// These wrappers give the reader classes one common signature, so that the table can hold them
// beside make_netpbm_reader.
std::unique_ptr<ImageReader> png_reader(InputFile &input) { return std::make_unique<PngReader>(input); }
std::unique_ptr<ImageReader> gif_reader(InputFile &input) { return std::make_unique<GifReader>(input.whole()); }
std::unique_ptr<ImageReader> webp_reader(InputFile &input) { return std::make_unique<WebpReader>(input.whole()); }

// A GIF holds at most 256 colours a frame, and the magnifier's blends make new ones: written as
// a GIF, the output would have to be quantised, which loses what it is for.
const std::vector<FileFormat> formats = {
    {FormatId::png,
     "PNG",
     {".png"},
     {".png"},
     {std::string(reinterpret_cast<const char *>(png_signature), sizeof png_signature)},
     png_reader,
     make_png_output,
     nullptr,
     "every kind, still or animated (APNG), in; a still or animated PNG out"},
    {FormatId::webp,
     "WebP",
     {".webp"},
     {".webp"},
     {"RIFF????WEBP"},
     webp_reader,
     make_webp_output,
     nullptr,
     "still or animated, lossless or lossy, in; a lossless WebP out"},
    {FormatId::gif,
     "GIF",
     {".gif"},
     {},
     {"GIF87a", "GIF89a"},
     gif_reader,
     nullptr,
     "GIF output is not supported, since the magnified frames have more colours than a GIF can hold; name it .png "
     "for an animated PNG or .webp for an animated WebP",
     "still or animated in; not written: the magnified frames have more colours than a GIF holds"},
    // PAM, and PPM and PGM, the binary netpbm formats; the magic number and the whitespace after it.
    {FormatId::netpbm,
     "netpbm",
     {".pam", ".ppm", ".pgm"},
     {".pam", ".ppm"},
     {"P7\n", "P6 ", "P6\t", "P6\n", "P6\r", "P5 ", "P5\t", "P5\n", "P5\r"},
     make_netpbm_reader,
     make_netpbm_output,
     nullptr,
     "PAM (GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA), PPM and PGM, 8 or 16 bits, in; a PAM out, or a PPM "
     "for .ppm (a still; a PPM has no alpha)"},
};

// Ignores case, so "A.PNG" ends with ".png". The length check keeps the start of the compared
// range inside name, and the casts are needed because tolower is undefined for negative char
// values.
bool ends_with(const std::string &name, const char *ending)
{
    const std::string tail(ending);
    if (name.size() < tail.size())
        return false;
    return std::equal(
        tail.begin(), tail.end(), name.end() - static_cast<std::ptrdiff_t>(tail.size()), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
}

bool matches(const std::string &signature, const uint8_t *head, size_t got)
{
    // The cast matters where char is signed: PNG's first byte, 0x89, would otherwise compare as a
    // negative number and never match.
    for (size_t i = 0; i < std::min(got, signature.size()); ++i)
        if (signature[i] != '?' && static_cast<uint8_t>(signature[i]) != head[i])
            return false;
    return true;
}

// "A, B or C".
std::string joined(const std::vector<const char *> &words, const char *conjunction)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += i + 1 == words.size() ? std::string(" ") + conjunction + " " : ", ";
        text += words[i];
    }
    return text;
}

// The first written format in the table, used when an input's own format can't be written. At
// least one entry must be written, as the search result is dereferenced unchecked.
const FileFormat &output_format()
{
    return *std::find_if(formats.begin(), formats.end(), [](const FileFormat &f) { return f.written(); });
}

} // namespace

const std::vector<FileFormat> &file_formats() { return formats; }

// Every FormatId needs an entry in the table: the result is dereferenced without a check for the
// end.
const FileFormat &file_format(FormatId id)
{
    return *std::find_if(formats.begin(), formats.end(), [id](const FileFormat &f) { return f.id == id; });
}

// The number of leading bytes that lets sniff_format test every signature in full; at present 12,
// from WebP's.
size_t longest_signature()
{
    size_t longest = 0;
    for (const FileFormat &format : formats)
        for (const std::string &signature : format.signatures)
            longest = std::max(longest, signature.size());
    return longest;
}

const FileFormat *sniff_format(const uint8_t *head, size_t got)
{
    for (const FileFormat &format : formats)
        for (const std::string &signature : format.signatures)
            if (format.read() && got >= signature.size() && matches(signature, head, got))
                return &format;
    // No signature matched in full. A head that stops inside the front entry's signature still
    // counts as that format, so a file cut after three bytes of PNG's signature, or an empty one,
    // gets PNG rather than nullptr; a cut "GIF8" gets nullptr.
    const FileFormat &first = formats.front();
    for (const std::string &signature : first.signatures)
        if (got < signature.size() && matches(signature, head, got))
            return &first;
    return nullptr;
}

const FileFormat *format_of_name(const std::string &name)
{
    for (const FileFormat &format : formats)
        for (const char *ending : format.endings)
            if (ends_with(name, ending))
                return &format;
    return nullptr;
}

bool is_input_name(const std::string &name)
{
    const FileFormat *format = format_of_name(name);
    return format != nullptr && format->read();
}

// An unknown ending is kept and extended, "a.txt" to "a.txt.png"; a writable one leaves the name
// unchanged; one that is only read is replaced, "a.pgm" to "a.pam" and "A.GIF" to "A.png".
std::string output_name_for(const std::string &input_name)
{
    const FileFormat *format = format_of_name(input_name);
    if (format == nullptr || !format->read())
        return input_name + output_format().written_endings.front();
    if (!written_ending_of(input_name).empty())
        return input_name;
    // Read but not written under this ending: the format's own written ending, else the output's.
    const char *output_ending =
        format->written() ? format->written_endings.front() : output_format().written_endings.front();
    for (const char *ending : format->endings)
        if (ends_with(input_name, ending))
            return input_name.substr(0, input_name.size() - std::string(ending).size()) + output_ending;
    return input_name + output_ending;
}

// Gives the ending as the table spells it, whatever the case in name, or an empty string when the
// name can't be written, as for ".pgm", whose format is written only under other endings.
std::string written_ending_of(const std::string &name)
{
    const FileFormat *format = format_of_name(name);
    if (format != nullptr)
        for (const char *ending : format->written_endings)
            if (ends_with(name, ending))
                return ending;
    return "";
}

Failure check_output_name(const std::string &name)
{
    const FileFormat *format = format_of_name(name);
    if (!written_ending_of(name).empty())
        return Failure{};
    // A format with its own explanation, such as GIF, gives that instead of the general list.
    if (format != nullptr && !format->written() && format->not_written_because != nullptr)
        return failure_of(FailureCode::output, format->not_written_because);
    std::vector<const char *> names;
    for (const FileFormat &output : formats)
        if (output.written())
            names.push_back(output.name);
    return failure_of(FailureCode::output, "only " + joined(names, "and") +
                                               " output is supported (the name must end in " +
                                               endings_text(true, "or") + ")");
}

std::string endings_text(bool written, const char *conjunction)
{
    std::vector<const char *> endings;
    for (const FileFormat &format : formats)
        if (written ? format.written() : format.read()) {
            const std::vector<const char *> &own = written ? format.written_endings : format.endings;
            endings.insert(endings.end(), own.begin(), own.end());
        }
    return joined(endings, conjunction);
}

std::string input_formats_text(const char *conjunction)
{
    std::vector<const char *> names;
    for (const FileFormat &format : formats)
        if (format.read())
            names.push_back(format.name);
    return joined(names, conjunction);
}

} // namespace lumnex_io
