#include "quoted_name.h"

#include <cstdint>
#include <cstdio>

namespace lumnex_cli {

namespace {

// Characters that never need quoting, as coreutils' shell-escape style has them.
bool plain(unsigned char c, size_t position)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '@':
    case ']':
    case '_': return true;
    case '#':
    case '~': // special only where a shell word starts
        return position != 0;
    default: return false;
    }
}

// The length of the valid UTF-8 sequence of a printable character (U+00A0 on) at text[at],
// or 0: ASCII, C1 controls, overlong or broken sequences and surrogates are not taken.
size_t printable_utf8_length(const std::string &text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead >= 0xF5 || length == 0 || at + length > text.size())
        return 0;
    uint32_t code = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code < 0xA0)
        return 0;
    return length;
}

std::string escaped(unsigned char c)
{
    switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        return octal;
    }
    }
}

} // namespace

std::string quoted_name(const std::string &name)
{
    if (name.empty())
        return "''";
    bool needs_quotes = false, has_single_quote = false, needs_escapes = false, special_in_double = false;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            size_t length = printable_utf8_length(name, i);
            needs_escapes |= length == 0;
            needs_quotes |= length == 0;
            i += length == 0 ? 1 : length;
            continue;
        }
        if (!plain(c, i))
            needs_quotes = true;
        if (c < 0x20 || c == 0x7F)
            needs_escapes = true;
        has_single_quote |= c == '\'';
        special_in_double |= c == '"' || c == '$' || c == '`' || c == '\\' || c == '!';
        ++i;
    }
    // "{" or "}" alone would start or end a shell group.
    if (name == "{" || name == "}")
        needs_quotes = true;
    if (!needs_quotes)
        return name;
    if (has_single_quote && !needs_escapes && !special_in_double)
        return "\"" + name + "\"";

    std::string out = "'";
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        size_t length = c >= 0x80 ? printable_utf8_length(name, i) : (c < 0x20 || c == 0x7F ? 0 : 1);
        if (length == 0) {
            out += "'$'" + escaped(c) + "''";
            ++i;
        } else if (c == '\'') {
            out += "'\\''";
            ++i;
        } else {
            out.append(name, i, length);
            i += length;
        }
    }
    out += "'";
    // Empty quotes left at either end by an escape there say nothing.
    if (out.compare(0, 3, "''$") == 0)
        out.erase(0, 2);
    if (out.size() > 2 && out.compare(out.size() - 2, 2, "''") == 0 && out[out.size() - 3] != '\\')
        out.erase(out.size() - 2);
    return out;
}

} // namespace lumnex_cli
