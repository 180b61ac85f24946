// lumnex_man_page IN OUT: the man page, its format lists filled in from the format table
// (file_formats.h), so that the page and --help name the same formats as the engine reads.
//
// In IN, {{formats}} becomes one tagged paragraph a format (its name, endings and what is read
// and written), {{read_or}} and {{written_or}} the formats read and written ("PNG, WebP or GIF"),
// and {{read_endings}} and {{written_endings}} their endings, in bold.
#include "imageio/file_formats.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A hyphen, a backslash or a leading dot is roff's; the table's words hold none but '-'.
std::string roff(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

std::string bold_endings(bool written)
{
    std::string text = lumnex_io::endings_text(written, "or");
    std::string out, word;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != ' ' && text[at] != ',') {
            word += text[at];
            continue;
        }
        if (!word.empty())
            out += word[0] == '.' ? "\\fB" + word + "\\fR" : word;
        word.clear();
        if (at < text.size())
            out += text[at];
    }
    return out;
}

std::string formats()
{
    std::string text;
    for (const lumnex_io::FileFormat &format : lumnex_io::file_formats()) {
        text += ".TP\n.B " + std::string(format.name) + "\n";
        std::string endings;
        for (const char *ending : format.endings)
            endings += std::string(endings.empty() ? "" : ", ") + "\\fB" + ending + "\\fR";
        text += endings + ": " + roff(format.about) + ".\n";
    }
    return text;
}

std::string written_or()
{
    std::vector<std::string> names;
    for (const lumnex_io::FileFormat &format : lumnex_io::file_formats())
        if (format.written())
            names.push_back(format.name);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

void replace_all(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: lumnex_man_page IN OUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream page;
    page << in.rdbuf();
    if (!in) {
        std::cerr << "lumnex_man_page: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string text = page.str();
    replace_all(text, "{{formats}}", formats());
    replace_all(text, "{{read_or}}", lumnex_io::input_formats_text("or"));
    replace_all(text, "{{written_or}}", written_or());
    replace_all(text, "{{read_endings}}", bold_endings(false));
    replace_all(text, "{{written_endings}}", bold_endings(true));
    std::ofstream out(argv[2]);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "lumnex_man_page: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
