/*
 * Builds PNG files piece by piece, runs the lumnex program as a child process, and computes pixels
 * through the library for comparison. A picture goes from raw samples through zlib into a list of
 * chunks, which can be altered before it is turned into bytes. Running goes through one
 * fork-and-exec helper that sends standard error to a file; the wait step reads that file into the
 * result and deletes it. A process begun with start therefore needs a later wait_for with the same
 * pid and file name.
 */
#include "hostile_support.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace hostile {

namespace {

// PNG integers are big-endian, so the top byte goes first: 256 becomes 00 00 01 00.
void put_be32(Bytes &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// A stateless hash: the same three numbers give the same result on every run, and unsigned
// arithmetic makes the overflow in the products well defined.
uint32_t mix(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// Runs deflate over size bytes until it has consumed them and emitted all it may for flush.
void deflate_into(z_stream &stream, const uint8_t *data, size_t size, int flush, Bytes &out)
{
    stream.next_in = const_cast<Bytef *>(data);
    // zlib counts input in a uInt, so size must fit in one.
    stream.avail_in = static_cast<uInt>(size);
    uint8_t buffer[1 << 16];
    int status;
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, flush);
        // A full buffer may mean that more output is waiting inside the stream, so the loop calls
        // again. With Z_FINISH it goes on until zlib reports the end of the stream.
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

// libpng requires that an error handler does not return. The message is stored first, then the
// jump lands at the setjmp in read_png.
void on_png_error(png_structp png, png_const_charp message)
{
    auto *error = static_cast<std::string *>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

// Warnings are dropped, so a file that merely draws one still counts as decoded.
void on_png_warning(png_structp, png_const_charp) {}

// Holds nothing with a destructor across setjmp: the caller owns every object.
bool read_png(std::FILE *file, std::string *error, Rgba *image)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    png_infop info = png_create_info_struct(png);
    // A libpng error in any later step comes back here with a nonzero value. The image may be
    // partly filled by then, so it means nothing when the result is false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    image->width = png_get_image_width(png, info);
    image->height = png_get_image_height(png, info);
    // These transforms bring the supported colour types to 8-bit RGBA, with alpha 255 where the
    // file has none. They must be set before png_read_update_info, which works out the row layout
    // that the four-byte pixel buffer relies on.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // This is 1 for a plain image and 7 for an interlaced one. Later passes go over the same rows
    // and fill in more pixels, so the buffer must be kept between them.
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image->pixels.assign(size_t{4} * image->width * image->height, 0);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < image->height; ++y)
            png_read_row(png, image->pixels.data() + size_t{4} * image->width * y, nullptr);
    // Reads on through IEND, so a file cut off after its last pixel still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Starts argv[0], looked up in PATH, with no input and with output sent to the named files; an
// empty name discards that stream. Returns without waiting, so the caller must reap the pid.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out, const std::string &errors)
{
    // execvp wants writable, null-terminated pointers. They point into this copy, which must stay
    // unchanged until the exec.
    std::vector<std::string> storage = argv;
    std::vector<char *> pointers;
    for (std::string &arg : storage)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in_fd = open("/dev/null", O_RDONLY);
        int out_fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = open(errors.empty() ? "/dev/null" : errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0)
            _exit(127);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execvp(pointers[0], pointers.data());
        // Reached when the exec fails. The parent sees an ordinary exit with 127, and _exit keeps
        // the child from flushing stdio buffers copied from the parent.
        _exit(127);
    }
    return pid;
}

// An empty TMPDIR counts as unset.
std::string temp_root()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string errors_file()
{
    std::string name = temp_root() + "/lumnex-hostile-errors-XXXXXX";
    // mkstemp creates the file and writes its unique name over the X's. The descriptor is not
    // needed, since the child opens the file by name.
    int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    return name;
}

} // namespace

Bytes signature()
{
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

Bytes serialise(const Chunk &chunk)
{
    Bytes out;
    // The length counts the data alone; an empty IEND still takes 12 bytes with its length, type
    // and CRC.
    put_be32(out, static_cast<uint32_t>(chunk.data.size()));
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    // The CRC covers type and data but not the length, hence the skip of four bytes. For bad_crc
    // its lowest bit is flipped, which guarantees a mismatch.
    uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4));
    put_be32(out, static_cast<uint32_t>(crc) ^ (chunk.bad_crc ? 1u : 0u));
    return out;
}

// Writes the chunks in list order without checking them, so a missing, repeated or misplaced chunk
// reaches the file as it stands.
Bytes Png::bytes() const
{
    Bytes out = signature();
    for (const Chunk &chunk : chunks) {
        Bytes part = serialise(chunk);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Gives the first match, or -1, which must be checked before it is used as an index.
int Png::find(const std::string &type) const
{
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type)
            return static_cast<int>(i);
    return -1;
}

// The fields come to 13 bytes and are not validated, so impossible sizes or depths can be written
// too.
Bytes ihdr_data(uint32_t width, uint32_t height, int bit_depth, int colour_type, bool interlaced)
{
    Bytes out;
    put_be32(out, width);
    put_be32(out, height);
    out.push_back(static_cast<uint8_t>(bit_depth));
    out.push_back(static_cast<uint8_t>(colour_type));
    out.push_back(0); // deflate
    out.push_back(0); // adaptive filters
    out.push_back(interlaced ? 1 : 0);
    return out;
}

Bytes zlib_compress(const Bytes &raw)
{
    z_stream stream{};
    deflateInit(&stream, 6);
    Bytes out;
    deflate_into(stream, raw.data(), raw.size(), Z_FINISH, out);
    deflateEnd(&stream);
    return out;
}

// Takes 8-bit samples, row after row without padding; samples must hold width * height * channels
// bytes.
Png make_png(uint32_t width, uint32_t height, int colour_type, const Bytes &samples, const Bytes &palette)
{
    const size_t channels = colour_type == 2 ? 3 : colour_type == 6 ? 4 : 1;
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        // Filter type 0, meaning unfiltered, opens every row. A 12x9 RGBA picture thus has rows of
        // 1 + 48 bytes, 441 in all before compression.
        raw.push_back(0);
        auto row = samples.begin() + static_cast<std::ptrdiff_t>(y * width * channels);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(width * channels));
    }
    Png png;
    png.chunks.push_back({"IHDR", ihdr_data(width, height, 8, colour_type)});
    if (!palette.empty())
        png.chunks.push_back({"PLTE", palette});
    png.chunks.push_back({"IDAT", zlib_compress(raw)});
    png.chunks.push_back({"IEND", {}});
    return png;
}

Png sprite_png()
{
    const uint32_t w = 12, h = 9;
    Bytes samples;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            bool inside = (x >= 3 && x < 9 && y >= 2 && y < 7) || (x + y) % 7 == 0;
            // Blocks of 2x3 pixels take the shades 0, 100 and 200: at x=8, y=3 the sum 4 + 1
            // leaves 2, giving 200. Transparent pixels carry these colours as well.
            uint8_t shade = static_cast<uint8_t>((x / 2 + y / 3) % 3 * 100);
            samples.push_back(shade);
            samples.push_back(static_cast<uint8_t>(200 - shade));
            samples.push_back(60);
            samples.push_back(inside ? 255 : 0);
        }
    return make_png(w, h, 6, samples);
}

// Hashing the byte index leaves deflate little to gain, so the file stays close to its raw size,
// and one seed always gives the same picture.
Png noise_rgb_png(uint32_t width, uint32_t height, uint32_t seed)
{
    Bytes samples(size_t{3} * width * height);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(mix(static_cast<uint32_t>(i), seed, 7));
    return make_png(width, height, 2, samples);
}

Bytes flat_rgba_png(uint32_t width, uint32_t height)
{
    // Byte 0 stays zero as the filter type, so the pixels start at index 1. One row is fed again
    // and again, which keeps memory to that row plus the compressed output.
    Bytes row(1 + size_t{4} * width);
    for (size_t i = 1; i < row.size(); i += 4)
        row[i] = 40, row[i + 1] = 80, row[i + 2] = 120, row[i + 3] = 255;
    z_stream stream{};
    deflateInit(&stream, 1);
    Bytes idat;
    for (uint32_t y = 0; y < height; ++y)
        deflate_into(stream, row.data(), row.size(), Z_NO_FLUSH, idat);
    deflate_into(stream, nullptr, 0, Z_FINISH, idat);
    deflateEnd(&stream);
    Png png;
    png.chunks.push_back({"IHDR", ihdr_data(width, height, 8, 6)});
    png.chunks.push_back({"IDAT", std::move(idat)});
    png.chunks.push_back({"IEND", {}});
    return png.bytes();
}

Bytes zero_zlib_stream(uint64_t raw_size)
{
    const size_t block = size_t{1} << 20;
    const Bytes zeros(block, 0);
    // The splicing below needs at least two whole blocks, one to open the stream and one to
    // repeat.
    if (raw_size < 2 * block)
        return zlib_compress(Bytes(static_cast<size_t>(raw_size), 0));
    z_stream stream{};
    deflateInit(&stream, 9);
    // A full flush resets the compressor, so the second megabyte's output refers to nothing
    // before it and may be repeated as often as wanted.
    Bytes first, repeated, tail;
    // This first piece carries the zlib header, so it can appear just once. Each flush also ends
    // on a byte boundary, which lets the pieces be joined as plain bytes.
    deflate_into(stream, zeros.data(), block, Z_FULL_FLUSH, first);
    deflate_into(stream, zeros.data(), block, Z_FULL_FLUSH, repeated);
    deflate_into(stream, zeros.data(), static_cast<size_t>(raw_size % block), Z_FINISH, tail);
    deflateEnd(&stream);
    Bytes out = first;
    // Starts at 1 because the first block is already in. For 5 MiB and 10 bytes that is the first
    // block, four repeats and a tail of 10.
    for (uint64_t i = 1; i < raw_size / block; ++i)
        out.insert(out.end(), repeated.begin(), repeated.end());
    out.insert(out.end(), tail.begin(), tail.end());
    // The trailer must be the Adler-32 of all the zeros: over n zero bytes, A stays 1 and B
    // adds A once a byte.
    out.resize(out.size() - 4);
    // B goes in the high half, A in the low. For 3 MiB, 3145728 % 65521 is 720, so the trailer is
    // 02 D0 00 01.
    put_be32(out, static_cast<uint32_t>(raw_size % 65521) << 16 | 1u);
    return out;
}

// Ignores case and splits the alternatives at '|', one match being enough. Empty alternatives are
// skipped, so an empty list matches nothing.
bool mentions(const std::string &text, const std::string &alternatives)
{
    auto lower = [](std::string s) {
        for (char &ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    const std::string haystack = lower(text);
    std::istringstream in(lower(alternatives));
    for (std::string word; std::getline(in, word, '|');)
        if (!word.empty() && haystack.find(word) != std::string::npos)
            return true;
    return false;
}

void write_file(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened reads as empty, just like one that has no bytes.
Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ScratchFolder::ScratchFolder()
{
    std::string name = temp_root() + "/lumnex-hostile-XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        ADD_FAILURE() << "cannot create a scratch folder in " << temp_root();
    // mkdtemp makes the folder private to its owner; this lets a run under another user enter and
    // read it, though not write.
    chmod(name.c_str(), 0755);
    path_ = name;
}

ScratchFolder::~ScratchFolder()
{
    // The error_code form is used because an exception leaving a destructor would end the test
    // program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// A missing root gives an empty snapshot, and an error in stepping ends the walk with what was
// gathered. Permissions and times are not recorded, so comparing snapshots does not show changes
// to them.
Snapshot snapshot(const std::string &root)
{
    Snapshot result;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            result[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            result[name] = "/";
        else {
            Bytes content = read_file(it->path().string());
            result[name] = std::string(content.begin(), content.end());
        }
    }
    return result;
}

std::string describe(const Snapshot &snapshot)
{
    std::string text;
    for (const auto &[name, content] : snapshot)
        text += "  " + name + (content == "/" ? "/" : " (" + std::to_string(content.size()) + " bytes)") + "\n";
    return text.empty() ? "  (empty)\n" : text;
}

// A final newline adds no extra line, but blank lines inside the text are kept and counted.
std::vector<std::string> RunResult::error_lines() const
{
    std::vector<std::string> lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string lumnex_binary()
{
    return LUMNEX_CLI_BINARY;
}

// Returns while the program is still running, so that a signal can be sent to it.
int start(const std::vector<std::string> &args, const std::string &errors)
{
    std::vector<std::string> argv = {lumnex_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, "", errors);
}

RunResult wait_for(int pid, const std::string &errors)
{
    RunResult result;
    int status = 0;
    rusage usage{};
    // wait4 also reports resource use for this child and the descendants it waited for, unlike a
    // total over all children of the test.
    if (wait4(pid, &status, 0, &usage) == pid) {
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.peak_rss_kib = usage.ru_maxrss;
    }
    Bytes text = read_file(errors);
    result.errors.assign(text.begin(), text.end());
    unlink(errors.c_str());
    return result;
}

// The wrapper comes before the binary and its arguments, so it must end by running the arguments
// that follow it.
RunResult run(const std::vector<std::string> &args, const std::vector<std::string> &wrapper,
              const std::string &stdout_file)
{
    std::vector<std::string> argv = wrapper;
    argv.push_back(lumnex_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    std::string errors = errors_file();
    return wait_for(spawn(argv, stdout_file, errors), errors);
}

// Only exit status 0 counts as working; a command that is not found exits with 127 and gives
// false.
bool command_works(const std::vector<std::string> &argv)
{
    int status = 0;
    pid_t pid = spawn(argv, "", "");
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Decoded decode_png(const std::string &path)
{
    Decoded decoded;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        decoded.error = "cannot open";
        return decoded;
    }
    // read_png returns here on success and on a libpng error alike, so the file is closed either
    // way.
    decoded.ok = read_png(file, &decoded.error, &decoded.image);
    std::fclose(file);
    return decoded;
}

Rgba magnify_like_the_tool(const Rgba &image)
{
    Rgba out;
    out.width = 4 * image.width;
    out.height = 4 * image.height;
    out.pixels.assign(size_t{4} * out.width * out.height, 0);
    lumnex_options options;
    // Must come before the assignments, which change three fields and leave the others at the
    // library's defaults.
    lumnex_options_init(&options);
    options.layout = LUMNEX_LAYOUT_RGBA8;
    options.alpha = LUMNEX_ALPHA_AWARE;
    options.threads = 0;
    // Strides are in bytes, four per pixel. A 12x9 image has a stride of 48 and becomes 48x36 with
    // a stride of 192 and 6912 bytes.
    int status = lumnex_magnify(image.pixels.data(), 4 * int64_t{image.width}, out.pixels.data(),
                                4 * int64_t{out.width}, out.pixels.size(), static_cast<int32_t>(image.width),
                                static_cast<int32_t>(image.height), &options);
    EXPECT_EQ(LUMNEX_OK, status) << lumnex_strerror(status);
    return out;
}

} // namespace hostile
