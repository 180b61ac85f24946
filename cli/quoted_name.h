// quoted_name.h: a file name made safe to print in a one-line message.
//
// Quoted the way GNU coreutils quote names in their messages (the shell-escape style): a name
// of letters, digits, "%+,-./:@_]" and UTF-8 text (with "#" and "~" anywhere but first) is
// shown as it is; any other name is quoted for the shell, in single quotes, or in double quotes
// when it holds a single quote and nothing that double quotes would change. Bytes that a
// terminal would act on or that are not valid UTF-8 (newline, tab, escape, other control
// characters, DEL, C1 controls, broken sequences) are written as $'\n' or $'\ooo' between the
// quotes, so the line stays one line, shows no raw control characters, and can be pasted back
// into a shell to name the same file. Valid UTF-8 text is shown as it is.
#ifndef LUMNEX_CLI_QUOTED_NAME_H
#define LUMNEX_CLI_QUOTED_NAME_H

#include <string>

namespace lumnex_cli {

std::string quoted_name(const std::string &name);

} // namespace lumnex_cli

#endif
