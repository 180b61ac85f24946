/*
 * Turns argv into a CliOptions value and builds the texts for --help and --version.
 * parse_command_line works in two stages: a getopt_long loop checks and stores each option's value
 * through the small parsers, then the rules that span several options and the operands are
 * applied, with check_forms deciding between the IN OUT form and the -o form. The first problem
 * met ends the parse as a one-line message in usage_error. The factor list in kFactors serves the
 * --scale check, its error message and the help page, so these agree. Parsing uses getopt's global
 * variables, so two threads must not parse at once.
 */
#include "cli_options.h"

#include "imageio/file_formats.h"
#include "quoted_name.h"

#include <lumnex/lumnex.h>

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace lumnex_cli {

namespace {

// The values start at 1000, above every character code, so the switch in parse_command_line can
// tell a long-only option from a short option's letter and from the ':' that getopt_long returns
// for a lacking value.
enum LongOnly {
    opt_files_from = 1000,
    opt_shard,
    opt_edge,
    opt_alpha,
    opt_grid,
    opt_scale,
    opt_overwrite,
    opt_skip_existing,
    opt_max_pixels,
    opt_max_total_pixels,
    opt_max_memory,
    opt_version,
    opt_compression,
};

// The factors --scale takes, the library's list (LUMNEX_FACTORS, lumnex.h).
constexpr uint32_t kFactors[] = {
#define LUMNEX_FACTOR(f, how, from) f,
    LUMNEX_FACTORS(LUMNEX_FACTOR)
#undef LUMNEX_FACTOR
};

// The factors, but for the default one when not with_default, as words: "2, 3 or 4", or with
// between "|": "2|3|4".
std::string factor_words(bool with_default, const char *between = nullptr)
{
    // The wanted factors are collected first because the joining word depends on how many there
    // are, which is not known while some may still be dropped.
    std::vector<uint32_t> named;
    for (const uint32_t factor : kFactors)
        if (with_default || factor != LUMNEX_SCALE)
            named.push_back(factor);
    std::string words;
    for (size_t i = 0; i < named.size(); ++i) {
        // Nothing goes before the first word. With three factors and no given separator, i = 1
        // gets a comma because 2 < 3, and i = 2, the last, gets "or".
        if (i > 0)
            words += between != nullptr ? between : i + 1 < named.size() ? ", " : " or ";
        words += std::to_string(named[i]);
    }
    return words;
}

// Each row's third member is null, so getopt_long returns the fourth. A row with a letter
// therefore reaches the same switch case as its short option, and --null arrives as '0'. The row
// of zeros ends the table and must stay last. getopt_long also takes unambiguous abbreviations of
// these names, so a new name can make a shortened one ambiguous.
const option long_options[] = {
    {"output-dir", required_argument, nullptr, 'o'},
    {"recursive", no_argument, nullptr, 'r'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"files-from", required_argument, nullptr, opt_files_from},
    {"null", no_argument, nullptr, '0'},
    {"shard", required_argument, nullptr, opt_shard},
    {"edge", required_argument, nullptr, opt_edge},
    {"alpha", required_argument, nullptr, opt_alpha},
    {"grid", required_argument, nullptr, opt_grid},
    {"scale", required_argument, nullptr, opt_scale},
    {"overwrite", no_argument, nullptr, opt_overwrite},
    {"skip-existing", no_argument, nullptr, opt_skip_existing},
    {"max-pixels", required_argument, nullptr, opt_max_pixels},
    {"max-total-pixels", required_argument, nullptr, opt_max_total_pixels},
    {"max-memory", required_argument, nullptr, opt_max_memory},
    {"version", no_argument, nullptr, opt_version},
    {"compression", required_argument, nullptr, opt_compression},
    {nullptr, 0, nullptr, 0},
};

// Decimal digits only, 1 or more, no sign, no overflow.
bool parse_count(const std::string &text, uint64_t max, uint64_t &value)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Longer text is refused even
    // when the extra digits are leading zeros.
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t result = 0;
    for (char c : text) {
        // isdigit is undefined for a negative value other than EOF, and a char from a non-ASCII
        // argument may be negative, hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests for overflow before multiplying, as the product itself could wrap. With max 4096
        // and the text "4097", result is 409 at the last digit and (4096 - 7) / 10 is 408, so it
        // is refused; for "4096" the limit is 409 and it passes. max must be at least 9, or max -
        // digit would wrap; the smallest one passed here is 4096.
        if (result > (max - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    // Zero counts as a failure, however it is written ("0", "000"), so callers may take a parsed
    // value to be at least 1.
    if (result == 0)
        return false;
    // The caller's variable is written on success alone; after a failure it still holds what it
    // held before.
    value = result;
    return true;
}

// A count of bytes with an optional binary suffix K, M, G or T ("512M"), as sort -S takes it.
bool parse_size(const std::string &text, uint64_t &value)
{
    const std::string suffixes = "KMGT";
    // Empty text is caught first because back() on an empty string is undefined. The upper-casing
    // makes "512m" equal to "512M".
    size_t at = text.empty() ? std::string::npos
                             : suffixes.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text.back()))));
    // The place in the suffix list gives the power of two: K at 0 shifts by 10, M by 20, G by 30
    // and T by 40. Reordering the list would change the sizes.
    const unsigned shift = at == std::string::npos ? 0 : 10 * static_cast<unsigned>(at + 1);
    uint64_t count = 0;
    // Lowering the limit by the same shift keeps count << shift within 64 bits. "512M" is parsed
    // as 512 with a shift of 20 and gives 536870912. A suffix on its own leaves no digits, which
    // parse_count refuses.
    if (!parse_count(at == std::string::npos ? text : text.substr(0, text.size() - 1), UINT64_MAX >> shift, count))
        return false;
    value = count << shift;
    return true;
}

// "AxB" (separator 'x' or 'X' for --grid, '/' for --shard) into two counts.
bool parse_pair(const std::string &text, const char *separators, uint32_t &first, uint32_t &second)
{
    // Splits at the first separator. A second one stays in the right-hand part and fails the digit
    // test there, so "1/2/3" is refused.
    size_t at = text.find_first_of(separators);
    uint64_t a = 0, b = 0;
    // The npos test has to come first, since at + 1 would otherwise wrap to 0. A separator at
    // either end leaves an empty half, and parse_count refuses that, as it does a zero half.
    if (at == std::string::npos || !parse_count(text.substr(0, at), UINT32_MAX, a) ||
        !parse_count(text.substr(at + 1), UINT32_MAX, b))
        return false;
    // Both halves are at most UINT32_MAX by now, so the casts lose nothing, and neither output is
    // touched unless both halves are good.
    first = static_cast<uint32_t>(a);
    second = static_cast<uint32_t>(b);
    return true;
}

// Returns the first broken rule about how the options and operands combine, or an empty string
// when the form is good. It needs the finished option loop and the complete operand list, with OUT
// still the last entry of inputs.
std::string check_forms(const CliOptions &o)
{
    // An empty output_dir selects the IN OUT form. The options that only make sense for many files
    // are refused here before the operands are counted, so the message names the option rather
    // than the count.
    if (o.output_dir.empty()) {
        if (o.recursive)
            return "-r needs -o DIR";
        if (!o.files_from.empty())
            return "--files-from needs -o DIR";
        // A shard count of 1 is also the default, so --shard 1/1 passes here as if it had not been
        // given.
        if (o.shard_count != 1)
            return "--shard needs -o DIR";
        // OUT has not been split off yet, so 2 means one input and one output.
        if (o.inputs.size() != 2)
            return o.inputs.empty()       ? "no input given (usage: lumnex IN.png OUT.png, or lumnex -o DIR IN...)"
                   : o.inputs.size() == 1 ? "no output given (usage: lumnex IN.png OUT.png, or lumnex -o DIR IN...)"
                                          : "several inputs need -o DIR";
        return "";
    }
    if (o.output_dir == "-")
        return "-o needs a folder, not standard output";
    if (o.null_separated && o.files_from.empty())
        return "-0 needs --files-from";
    if (std::count(o.files_from.begin(), o.files_from.end(), "-") > 1)
        return "--files-from - can be given once: standard input is read only once";
    // A list is enough without any IN on the command line, so only the lack of both is an error.
    // Whether the lists hold any names is not known here.
    if (o.inputs.empty() && o.files_from.empty())
        return "no input given";
    // Outputs in this form are named after their inputs, and standard input has no name to use.
    for (const std::string &input : o.inputs)
        if (input == "-")
            return "standard input (-) can only be used as lumnex - OUT.png";
    return "";
}

} // namespace

// Reads options first, then operands, and stops at the first error. Values that fail their check
// produce a message holding the text as typed; the checks across options wait until the loop has
// ended, so the order of the options does not affect them.
ParsedCommandLine parse_command_line(int argc, char **argv)
{
    ParsedCommandLine parsed;
    CliOptions &o = parsed.options;
    // Returns a copy of parsed with the message set. The options read before the error are still
    // in it, so a caller must test usage_error before using them.
    auto usage = [&parsed](std::string message) {
        parsed.usage_error = std::move(message);
        return parsed;
    };

    // o.existing keeps just the later of the two options, so giving both can be noticed only
    // through these flags.
    bool saw_overwrite = false, saw_skip_existing = false;
    // Stops getopt_long from printing its own messages, as errors are handed back to the caller as
    // text.
    opterr = 0;
    optind = 1;
    for (;;) {
        int index = 0;
        // The leading ':' makes a lacking value come back as ':' instead of '?', which gives it a
        // message of its own. GNU getopt_long moves operands behind the options as it goes, unless
        // POSIXLY_CORRECT is set, so options may follow file names.
        int c = getopt_long(argc, argv, ":o:rj:qvh0", long_options, &index);
        if (c == -1)
            break;
        // optarg is null for an option that takes no value, and a std::string must not be built
        // from null.
        std::string value = optarg != nullptr ? optarg : "";
        uint64_t number = 0;
        switch (c) {
        case 'o': o.output_dir = value; break;
        case 'r': o.recursive = true; break;
        case 'j':
            // parse_count refuses 0, so jobs stays 0 only when -j was not given, which is how the
            // default is marked.
            if (!parse_count(value, 4096, number))
                return usage("-j needs a number of files from 1 to 4096, not '" + value + "'");
            o.jobs = static_cast<unsigned>(number);
            break;
        case 'q': o.quiet = true; break;
        case 'v': o.verbose = true; break;
        // Help and version return at once: later arguments are not looked at and no operand is
        // needed. An error earlier on the command line still comes first.
        case 'h': o.action = Action::help; return parsed;
        case opt_version: o.action = Action::version; return parsed;
        case opt_files_from: o.files_from.push_back(value); break;
        case '0': o.null_separated = true; break;
        case opt_shard:
            // parse_pair already refuses a zero on either side, so only the upper bound of K is
            // left to test: "3/2" parses but is refused because 3 > 2.
            if (!parse_pair(value, "/", o.shard_index, o.shard_count) || o.shard_index > o.shard_count)
                return usage("--shard needs K/N with 1 <= K <= N, not '" + value + "'");
            break;
        case opt_edge:
            if (value == "clamp")
                o.magnify.edge = LUMNEX_EDGE_CLAMP;
            else if (value == "wrap")
                o.magnify.edge = LUMNEX_EDGE_WRAP;
            else
                return usage("--edge needs clamp or wrap, not '" + value + "'");
            break;
        case opt_alpha:
            if (value == "aware")
                o.magnify.alpha = LUMNEX_ALPHA_AWARE;
            else if (value == "plain")
                o.magnify.alpha = LUMNEX_ALPHA_PLAIN;
            else
                return usage("--alpha needs aware or plain, not '" + value + "'");
            break;
        case opt_grid:
            if (!parse_pair(value, "xX", o.magnify.cell_width, o.magnify.cell_height) || o.magnify.cell_width == 0 ||
                o.magnify.cell_height == 0)
                return usage("--grid needs WxH, the size of one cell in pixels, not '" + value + "'");
            break;
        case opt_compression:
            if (value == "fast")
                o.magnify.compression = lumnex_io::Compression::fast;
            else if (value == "default")
                o.magnify.compression = lumnex_io::Compression::standard;
            else if (value == "best")
                o.magnify.compression = lumnex_io::Compression::best;
            else
                return usage("--compression needs fast, default or best, not '" + value + "'");
            break;
        case opt_scale: {
            // Compares text, not numbers, so a factor must be spelled exactly as to_string writes
            // it; "04" and "4x" are refused.
            const uint32_t *factor = std::find_if(std::begin(kFactors), std::end(kFactors),
                                                  [&](uint32_t f) { return value == std::to_string(f); });
            // This test must come before *factor is read, since the end pointer points at no
            // element.
            if (factor == std::end(kFactors))
                return usage("--scale needs " + factor_words(true) + ", not '" + value + "'");
            o.magnify.scale = *factor;
            break;
        }
        case opt_overwrite:
            o.existing = ExistingOutput::overwrite;
            saw_overwrite = true;
            break;
        case opt_skip_existing:
            o.existing = ExistingOutput::skip;
            saw_skip_existing = true;
            break;
        case opt_max_memory:
            // Writes straight into the option, which is fine because parse_size leaves it alone on
            // failure.
            if (!parse_size(value, o.max_memory))
                return usage("--max-memory needs a size in bytes, optionally with K, M, G or T (as 512M), not '" +
                             value + "'");
            break;
        case opt_max_pixels:
            if (!parse_count(value, std::numeric_limits<uint64_t>::max(), number))
                return usage("--max-pixels needs a positive number of output pixels, not '" + value + "'");
            o.magnify.max_output_pixels = number;
            break;
        case opt_max_total_pixels:
            if (!parse_count(value, std::numeric_limits<uint64_t>::max(), number))
                return usage("--max-total-pixels needs a positive number of output pixels, not '" + value + "'");
            o.magnify.max_total_output_pixels = number;
            break;
        // The option lacking its value is the last word, and optind has already moved past it, so
        // optind - 1 finds it. For bundled letters such as -rj the whole word is shown.
        case ':': return usage(std::string(argv[optind - 1]) + " needs a value");
        default:
            // optopt holds the letter of an unknown short option, which may stand inside a bundle,
            // so it is named by itself. For an unknown long name optopt is 0, and the word is
            // taken from argv instead.
            if (optopt != 0)
                return usage(std::string("unknown option -") + static_cast<char>(optopt) + " (see lumnex --help)");
            return usage(std::string("unknown option ") + argv[optind - 1] + " (see lumnex --help)");
        }
    }
    if (saw_overwrite && saw_skip_existing)
        return usage("--overwrite and --skip-existing cannot be used together");
    if (o.quiet && o.verbose)
        return usage("-q and -v cannot be used together");

    // From optind on, only operands are left, in the order given.
    for (int i = optind; i < argc; ++i)
        o.inputs.emplace_back(argv[i]);
    // Has to run before OUT is taken off inputs, because check_forms counts it among them.
    std::string form_problem = check_forms(o);
    if (!form_problem.empty())
        return usage(form_problem);
    if (o.output_dir.empty()) {
        // check_forms has made sure of exactly two entries, so back() is valid and one input
        // remains after the pop.
        o.single_output = o.inputs.back();
        o.inputs.pop_back();
        // Standard output has no file name to check, so "-" skips the test. For a real name, a
        // refusal is reported as a usage error before any file is touched.
        const lumnex_io::Failure refused =
            o.single_output == "-" ? lumnex_io::Failure{} : lumnex_io::check_output_name(o.single_output);
        if (!refused.ok())
            return usage(quoted_name(o.single_output) + ": " + refused.message);
    }
    return parsed;
}

// The newline is part of the text, so it can be printed as it stands.
std::string version_text() { return std::string("lumnex ") + lumnex_version() + "\n"; }

// The formats, one a line from the table (file_formats.h), their words wrapped under the column.
std::string formats_text()
{
    std::string text;
    for (const lumnex_io::FileFormat &format : lumnex_io::file_formats()) {
        std::string endings;
        for (const char *ending : format.endings)
            endings += std::string(endings.empty() ? "" : " ") + ending;
        std::string line = "  " + std::string(format.name);
        // Pads to column 10 so that the endings line up; a name that already reaches it still gets
        // one space. A three-letter name makes a line of 5 characters and gets 5 spaces.
        line += std::string(line.size() < 10 ? 10 - line.size() : 1, ' ') + endings;
        line += std::string(line.size() < 27 ? 27 - line.size() : 1, ' ');
        // The words, wrapped at 95 columns under their own column.
        std::string word, words = format.about;
        size_t column = line.size();
        // Runs one step past the last character, so that the end of the text finishes the last
        // word just as a space would.
        for (size_t at = 0; at <= words.size(); ++at) {
            if (at < words.size() && words[at] != ' ') {
                word += words[at];
                continue;
            }
            // With column at 90, a word of 6 characters would reach 96, so it starts a new line
            // indented by 27 spaces. size() counts bytes, so the columns hold for ASCII words.
            if (column + word.size() > 95) {
                line += "\n" + std::string(27, ' ');
                // A column of 27 means that no word stands on this line yet, so the first one gets
                // no space before it.
                column = 27;
            } else if (column > 27) {
                line += ' ';
                ++column;
            }
            line += word;
            column += word.size();
            word.clear();
        }
        text += line + "\n";
    }
    return text;
}

// Joins raw string pieces with the factor and format lists, which thus follow their tables. The
// other numbers are plain text: the 1G default of --max-memory, for example, must be edited by
// hand when default_max_memory changes. Line breaks and indentation are printed as written, and a
// closing parenthesis directly before a double quote would end a piece early.
std::string help_text()
{
    return R"(Usage: lumnex [OPTIONS] IN.png OUT.png
       lumnex [OPTIONS] -o DIR IN...
Magnify pixel art four times in each direction (the hq4x method), or )" +
           factor_words(false) + R"( times from
that result. The formats, read and written (OUT's ending says the output's):
)" + formats_text() +
           R"(
IN or OUT may be - for standard input or output (PNG). With -o, each IN named on the command
line is written directly into DIR under its own name (a GIF's as .png, a WebP's as .webp); with
-r a folder's files of the formats above (by their names' endings, in any case) are found at
every depth and their tree is mirrored under DIR, which is created as needed and is never
walked itself; a list's entries keep their whole path below DIR.

  -o, --output-dir DIR   write the outputs into DIR
  -r, --recursive        an IN may be a folder: magnify every file in it of a format read
      --files-from FILE  read more inputs from FILE, one path a line (- = standard input);
                         may be given several times. An entry keeps its path below DIR,
                         made plain and without a leading / or leading .. steps
  -0, --null             the lists' names end in a NUL character, not a newline, as
                         find -print0 writes them
      --shard K/N        do only slice K of N: the inputs counted from 0 in the order given
                         (a folder's files in name order) whose number modulo N is K-1, so
                         N machines given the same list share it with no overlap
  -j, --jobs N           magnify up to N files at a time (default: one per CPU this process
                         may use, after taskset, cpusets and cgroup quotas; a single file
                         uses them for its bands instead)
      --max-memory SIZE  start another file only while the decoded inputs and bands of the
                         files in progress stay under SIZE bytes (K, M, G, T suffixes;
                         default 1G); a file that alone needs more runs by itself
      --edge clamp|wrap  beyond the image's border: repeat the border pixels (clamp, the
                         default) or take the opposite border (wrap), so that a tileable
                         texture stays seamless when tiled
      --alpha aware|plain
                         aware (default): transparent pixels never mix their hidden colour
                         into the result, so sprites on transparent backgrounds keep clean
                         silhouettes without dark or coloured fringes; on an image without
                         transparency it gives exactly the plain result. plain: alpha is
                         blended like any colour and plays no part in the comparisons
      --grid WxH         the image is a sprite sheet of WxH-pixel cells: magnify each cell
                         on its own, so that no cell bleeds into its neighbours (in an
                         animation, the cells of every frame)
      --scale )" +
           factor_words(true, "|") +
           R"( the factor (default 4): 2 and 3 average the 4x result exactly by
                         area (weighing colours by alpha with --alpha aware); 16 magnifies
                         the 4x result again; 8 is the 16x result averaged by 2
      --compression fast|default|best
                         how hard to compress the output, PNG or WebP; the decoded pixels
                         are the same at every level. PNG: default is ISA-L's igzip level 2
                         (zlib's level 2 where the build has no ISA-L); fast its level 0
                         (zlib's 1), 1.2-1.4x default's size; best, for shipping assets,
                         0.3-0.8x default's size and never larger than optipng -o2 makes of
                         the default output, in a fraction of its time: a still in the
                         smallest lossless colour type (a palette of 1 to 8 bits when the
                         output has at most 256 colours, grey when it is grey, no alpha when
                         it is opaque), each band's rows filtered the way that compresses
                         smallest, and libdeflate's level 12 (11 above 16 MiB of output;
                         zlib's 9 where smaller, on small segments; an animation's frames
                         libdeflate's 9). WebP: lossless at every level, libwebp trying
                         harder at each (fast about 1.7x default's size, best about 0.95x,
                         several seconds for a large picture)
      --overwrite        replace outputs that exist already (a link's target is replaced,
                         the link kept; the file keeps its mode); an input is never replaced
      --skip-existing    leave outputs that exist already as they are, and skip their inputs
                         (without either, an existing output is an error for that file)
      --max-pixels N     refuse an input whose output would have more than N pixels at
                         the chosen scale (default 1073741824, that is 2^30: 4 GiB of
                         RGBA); for an animation, what one frame holds at once
      --max-total-pixels N
                         refuse an animation whose frames together would have more than
                         N output pixels (default 274877906944, that is 2^38)
  -q, --quiet            no progress line
  -v, --verbose          a line for every file done or skipped
      --version          print the version and exit
  -h, --help             print this help and exit

Every kind of PNG is read: palette, grey, grey+alpha, RGB and RGBA, 1 to 16 bits, interlaced.
The output is 8-bit RGBA when the input declares transparency (an alpha channel or a tRNS
chunk), else 8-bit RGB (at --compression best, the smallest type that holds the same pixels);
sRGB, gAMA, cHRM, iCCP, pHYs (unchanged) and the text chunks are carried over, other chunks
dropped (see man lumnex). An animated PNG or a GIF of several frames
becomes an animated PNG: each frame is composited as a viewer shows it and the whole picture
magnified, with the delays and loop count kept; a GIF of one frame becomes a still PNG. GIF
output is not offered: the magnified frames have more colours than a GIF holds. The bytes
written depend only on the input and the options, never on -j, the CPU count or the kernel
path. An output is written to
a temporary file beside it and renamed into place when complete, so a failure or an
interrupt never leaves a half-written file.

Exit status: 0 when every file succeeded, 1 when any failed (the others are still done; each
failure has its own line naming the file, quoted as GNU tools quote names when it holds spaces
or control characters, and with several files a last line says how many failed), 2 when the
command line is wrong or a list cannot be read.
)";
}

} // namespace lumnex_cli
