// Writes the fuzzers' seed corpus: make_seeds DIR fills DIR/fuzz_png, DIR/fuzz_magnify and DIR/fuzz_netpbm
// (emptied first, so the corpus is always exactly what this program writes).
//
// fuzz_png: a PNG of every colour type and bit depth, at tiny, odd and one-pixel-wide sizes,
// interlaced and not, with tRNS for palette, grey and RGB, with the colour chunks the program
// carries over, at and just over the fuzzer's output limit; a few with an appended option byte
// (see fuzz_png.cpp); and a few made wrong on purpose (animated, an unknown critical chunk,
// cut short, a bad CRC, absurd dimensions), so that every error path starts out reached.
// fuzz_magnify: inputs in fuzz_magnify.cpp's layout: one pixel, one row, one column, a sprite
// on a transparent background, stripes and diagonals from few colours, and plain noise.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct SeedImage {
    int colour_type;
    int depth;
    uint32_t width, height;
    bool interlaced = false;
    bool trns = false;
    bool colour_chunks = false;
    bool icc = false;
};

[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "make_seeds: %s\n", message.c_str());
    std::exit(1);
}

int channels(int colour_type)
{
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// Pixel-art-like content: a few flat regions, a diagonal edge and a sprinkle of noise, so that
// the magnifier meets alike and differing neighbours.
uint32_t sample(uint32_t x, uint32_t y, int channel, int max_value)
{
    uint32_t region = (x / 3 + y / 2 + (x > y ? 1u : 0u)) % 4;
    uint32_t noise = (x * 73856093u ^ y * 19349663u ^ static_cast<uint32_t>(channel) * 83492791u) % 11;
    uint32_t value = (region * 85u + static_cast<uint32_t>(channel) * 40u + (noise == 0 ? 30u : 0u)) % 256u;
    return value * static_cast<uint32_t>(max_value) / 255u;
}

void on_error(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "make_seeds: libpng: %s\n", message);
    png_longjmp(png, 1);
}

void append(png_structp png, png_bytep data, size_t size)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void no_flush(png_structp) {}

// The smallest ICC profile libpng accepts for RGB data: a header and no tags.
Bytes tiny_icc_profile()
{
    Bytes p(132, 0);
    auto put32 = [&p](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put32(0, 132);
    put32(8, 0x02100000); // version 2.1
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], "RGB ", 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    put32(68, 0x0000F6D6); // the D50 illuminant
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    return p;
}

// Holds nothing with a destructor across setjmp: the rows are the caller's.
bool encode(const SeedImage &s, png_bytepp rows, Bytes &out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int max_value = (1 << s.depth) - 1;
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        const int entries = max_value + 1 < 7 ? max_value + 1 : 7;
        for (int i = 0; i < entries; ++i)
            palette[i] = png_color{static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 30),
                                   static_cast<png_byte>(i * 90 % 256)};
        png_set_PLTE(png, info, palette, entries);
        if (s.trns) {
            png_byte alpha[3] = {0, 128, 255};
            png_set_tRNS(png, info, alpha, entries < 3 ? entries : 3, nullptr);
        }
    } else if (s.trns) {
        png_color_16 key{};
        key.gray = static_cast<png_uint_16>(sample(0, 0, 0, max_value));
        key.red = static_cast<png_uint_16>(sample(0, 0, 0, max_value));
        key.green = static_cast<png_uint_16>(sample(0, 0, 1, max_value));
        key.blue = static_cast<png_uint_16>(sample(0, 0, 2, max_value));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (s.colour_chunks) {
        png_set_gAMA_fixed(png, info, 45455);
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    }
    Bytes profile = tiny_icc_profile();
    if (s.icc)
        png_set_iCCP(png, info, "tiny", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                     static_cast<png_uint_32>(profile.size()));
    else if (s.colour_chunks)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

Bytes make_png(const SeedImage &s)
{
    const int max_value =
        s.colour_type == PNG_COLOR_TYPE_PALETTE ? std::min(6, (1 << s.depth) - 1) : (1 << s.depth) - 1;
    const int c = channels(s.colour_type);
    const size_t row_bytes = (size_t{s.width} * static_cast<size_t>(c * s.depth) + 7) / 8;
    std::vector<Bytes> rows(s.height, Bytes(row_bytes, 0));
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            for (int ch = 0; ch < c; ++ch) {
                uint32_t v = sample(x, y, ch, max_value);
                const size_t sample_index = size_t{x} * static_cast<size_t>(c) + static_cast<size_t>(ch);
                const size_t bit = sample_index * static_cast<size_t>(s.depth);
                if (s.depth == 16) {
                    rows[y][bit / 8] = static_cast<uint8_t>(v >> 8);
                    rows[y][bit / 8 + 1] = static_cast<uint8_t>(v);
                } else {
                    // Samples are packed from the most significant bit down.
                    rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
                }
            }
    std::vector<png_bytep> pointers;
    for (Bytes &row : rows)
        pointers.push_back(row.data());
    Bytes out;
    if (!encode(s, pointers.data(), out))
        die("cannot encode a seed");
    return out;
}

uint32_t be32(const Bytes &b, size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void put_be32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Bytes chunk(const char *type, const Bytes &data)
{
    Bytes out(8);
    put_be32(out, 0, static_cast<uint32_t>(data.size()));
    std::memcpy(&out[4], type, 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, &out[4], static_cast<uInt>(4 + data.size()));
    out.resize(out.size() + 4);
    put_be32(out, out.size() - 4, static_cast<uint32_t>(crc));
    return out;
}

// Where the chunk after IHDR starts: the signature (8) and IHDR (8 + 13 + 4).
constexpr size_t after_ihdr = 33;

Bytes with_chunk_after_ihdr(Bytes png, const Bytes &chunk_bytes)
{
    png.insert(png.begin() + after_ihdr, chunk_bytes.begin(), chunk_bytes.end());
    return png;
}

Bytes with_size(Bytes png, uint32_t width, uint32_t height)
{
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    put_be32(png, 29, static_cast<uint32_t>(crc32(0, &png[12], 17)));
    return png;
}

void write(const fs::path &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        die("cannot write " + path.string());
}

void write_png_seeds(const fs::path &dir)
{
    struct Kind {
        int colour_type;
        int depth;
    };
    const Kind kinds[] = {
        {PNG_COLOR_TYPE_GRAY, 1},        {PNG_COLOR_TYPE_GRAY, 2},      {PNG_COLOR_TYPE_GRAY, 4},
        {PNG_COLOR_TYPE_GRAY, 8},        {PNG_COLOR_TYPE_GRAY, 16},     {PNG_COLOR_TYPE_RGB, 8},
        {PNG_COLOR_TYPE_RGB, 16},        {PNG_COLOR_TYPE_PALETTE, 1},   {PNG_COLOR_TYPE_PALETTE, 2},
        {PNG_COLOR_TYPE_PALETTE, 4},     {PNG_COLOR_TYPE_PALETTE, 8},   {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    struct Size {
        uint32_t width, height;
    };
    const Size sizes[] = {{1, 1}, {3, 2}, {7, 5}, {1, 9}, {9, 1}, {13, 11}};
    int n = 0;
    for (const Kind &k : kinds)
        for (int variant = 0; variant < 2; ++variant) {
            const Size &size = sizes[static_cast<size_t>(n) % (sizeof sizes / sizeof sizes[0])];
            SeedImage s{k.colour_type, k.depth, size.width, size.height};
            s.interlaced = variant == 1;
            // tRNS where the colour type allows it: palette, grey and RGB.
            s.trns = variant == 1 && (k.colour_type & PNG_COLOR_MASK_ALPHA) == 0;
            s.colour_chunks = n % 5 == 0;
            s.icc = n % 7 == 3 && (k.colour_type & PNG_COLOR_MASK_COLOR) != 0;
            char name[64];
            std::snprintf(name, sizeof name, "type%d_depth%d_%ux%u%s%s.png", k.colour_type, k.depth, s.width, s.height,
                          s.interlaced ? "_interlaced" : "", s.trns ? "_trns" : "");
            write(dir / name, make_png(s));
            ++n;
        }

    const Bytes sprite = make_png(SeedImage{PNG_COLOR_TYPE_RGB_ALPHA, 8, 16, 12});
    // Two appended bytes pick the options: wrap, plain alpha, grids of 2x3 and 5x1 cells, and
    // several threads on an image wide enough for bands compressed in parallel.
    const struct {
        const char *name;
        const Bytes &png;
        uint8_t threads, options; // before the XOR with 0x60 and 0x82 that fuzz_png applies
    } optioned[] = {{"options_wrap.png", sprite, 0, 0x01},
                    {"options_plain.png", sprite, 0, 0x02},
                    {"options_grid_2x3.png", sprite, 0, 5 << 2 | 6 << 5},
                    {"options_grid_5x1.png", sprite, 0, 7 << 2 | 4 << 5}};
    for (const auto &o : optioned) {
        Bytes png = o.png;
        png.push_back(static_cast<uint8_t>(o.threads ^ 0x60));
        png.push_back(static_cast<uint8_t>(o.options ^ 0x82));
        write(dir / o.name, png);
    }
    // 4096 wide: bands of four rows, so six rows make two bands and eight (at the limit for
    // several threads) make two full ones.
    const struct {
        const char *name;
        uint32_t height;
        uint8_t threads; // 1 + the bits fuzz_png reads
    } parallel[] = {{"options_threads_2_4096x6.png", 6, 1}, {"options_threads_4_4096x8.png", 8, 3}};
    for (const auto &p : parallel) {
        Bytes png = make_png(SeedImage{PNG_COLOR_TYPE_PALETTE, 2, 4096, p.height});
        png.push_back(static_cast<uint8_t>(p.threads ^ 0x60));
        png.push_back(0x82);
        write(dir / p.name, png);
    }
    write(dir / "at_the_limit_64x64.png", make_png(SeedImage{PNG_COLOR_TYPE_PALETTE, 4, 64, 64}));
    write(dir / "over_the_limit_65x64.png", make_png(SeedImage{PNG_COLOR_TYPE_PALETTE, 4, 65, 64}));

    Bytes actl(8, 0);
    put_be32(actl, 0, 1); // one frame
    write(dir / "wrong_animated.png", with_chunk_after_ihdr(sprite, chunk("acTL", actl)));
    write(dir / "wrong_unknown_critical_chunk.png", with_chunk_after_ihdr(sprite, chunk("QuXt", {1, 2, 3})));
    write(dir / "wrong_huge.png", with_size(sprite, 1000000, 1000000));
    write(dir / "wrong_zero_width.png", with_size(sprite, 0, 12));
    Bytes cut = sprite;
    cut.resize(cut.size() / 2);
    write(dir / "wrong_truncated.png", cut);
    Bytes bad_crc = sprite;
    bad_crc[after_ihdr - 1] ^= 1;
    write(dir / "wrong_ihdr_crc.png", bad_crc);
    // An IDAT whose zlib stream is damaged but whose CRC is right, so zlib sees the damage.
    Bytes bad_zlib = sprite;
    size_t idat = after_ihdr;
    while (std::memcmp(&bad_zlib[idat + 4], "IDAT", 4) != 0)
        idat += 12 + be32(bad_zlib, idat);
    bad_zlib[idat + 8 + 4] ^= 0xFF;
    uint32_t length = be32(bad_zlib, idat);
    put_be32(bad_zlib, idat + 8 + length, static_cast<uint32_t>(crc32(0, &bad_zlib[idat + 4], length + 4)));
    write(dir / "wrong_zlib.png", bad_zlib);
}

// fuzz_magnify's layout: width-1, height-1, flags, source and destination padding, split row,
// then (palette mode, flag 4) a colour count and big-endian ARGB colours and one index a pixel.
Bytes magnify_seed(uint8_t width, uint8_t height, uint8_t flags, const std::vector<uint32_t> &palette,
                   const std::vector<uint8_t> &pixels)
{
    Bytes b = {static_cast<uint8_t>(width - 1), static_cast<uint8_t>(height - 1), flags, 3, 7,
               static_cast<uint8_t>(height / 2)};
    if ((flags & 4) != 0) {
        b.push_back(static_cast<uint8_t>(palette.size() - 1));
        for (uint32_t colour : palette)
            for (int shift = 24; shift >= 0; shift -= 8)
                b.push_back(static_cast<uint8_t>(colour >> shift));
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

void write_magnify_seeds(const fs::path &dir)
{
    const std::vector<uint32_t> sprite_colours = {0x00FF00FF, 0xFF202020, 0xFFE0C080, 0xFF3060F0, 0x80FFFFFF};
    // clang-format off
    const char *sprite[] = {
        "....11....",
        "...1221...",
        "..122221..",
        ".12233221.",
        ".12233221.",
        "..124421..",
        "...1221...",
        "....11....",
    };
    // clang-format on
    std::vector<uint8_t> sprite_pixels;
    for (const char *row : sprite)
        for (const char *p = row; *p != '\0'; ++p)
            sprite_pixels.push_back(*p == '.' ? 0 : static_cast<uint8_t>(*p - '0'));
    // Flags: bit 4 wrap and bit 5 aware for the RGBA8 check, bits 0-1 threads, bit 3 one alpha.
    write(dir / "sprite_aware.bin", magnify_seed(10, 8, 4 | 32 | 2, sprite_colours, sprite_pixels));
    write(dir / "sprite_wrap.bin", magnify_seed(10, 8, 4 | 16 | 1, sprite_colours, sprite_pixels));
    write(dir / "sprite_one_alpha.bin", magnify_seed(10, 8, 4 | 8 | 32, sprite_colours, sprite_pixels));
    // Bits 6-7: the factors 2, 3, and 16 with 8.
    write(dir / "sprite_factor2.bin", magnify_seed(10, 8, 4 | 32 | 64, sprite_colours, sprite_pixels));
    write(dir / "sprite_factor3_wrap.bin", magnify_seed(10, 8, 4 | 16 | 32 | 128 | 2, sprite_colours, sprite_pixels));
    write(dir / "sprite_factor16_8.bin", magnify_seed(10, 8, 4 | 16 | 32 | 192 | 1, sprite_colours, sprite_pixels));

    std::vector<uint8_t> stripes, diagonal, checker;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 11; ++x) {
            stripes.push_back(static_cast<uint8_t>(x / 2 % 2));
            diagonal.push_back(static_cast<uint8_t>((x + y) % 3 == 0 ? 1 : 0));
            checker.push_back(static_cast<uint8_t>((x + y) % 2));
        }
    const std::vector<uint32_t> two = {0xFF000000, 0xFFFFFFFF};
    const std::vector<uint32_t> near = {0xFF808080, 0xFF848480, 0xFF80A080}; // alike and not
    write(dir / "stripes.bin", magnify_seed(11, 9, 4, two, stripes));
    write(dir / "diagonal.bin", magnify_seed(11, 9, 4 | 3, near, diagonal));
    write(dir / "checker.bin", magnify_seed(11, 9, 4 | 16, two, checker));
    write(dir / "one_pixel.bin", magnify_seed(1, 1, 0, {}, {0x12, 0x34, 0x56, 0x78}));
    write(dir / "one_row.bin", magnify_seed(13, 1, 4, near, {0, 1, 2, 0, 0, 1, 1, 2, 2, 0, 1, 2, 0}));
    write(dir / "one_column.bin", magnify_seed(1, 13, 4 | 16, near, {0, 1, 2, 0, 0, 1, 1, 2, 2, 0, 1, 2, 0}));
    std::vector<uint8_t> noise;
    uint32_t state = 12345;
    for (int i = 0; i < 4 * 7 * 5; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<uint8_t>(state >> 16));
    }
    write(dir / "noise.bin", magnify_seed(7, 5, 2, {}, noise));
}

// fuzz_netpbm: each PAM tuple type, a PPM and a PGM, at 8 and 16 bits and an odd maxval, with a
// comment in a PNM header.
void write_netpbm_seeds(const fs::path &dir)
{
    const char *types[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    for (unsigned depth = 1; depth <= 4; ++depth)
        for (unsigned maxval : {255u, 65535u, 31u}) {
            const uint32_t width = 5, height = 3;
            std::string text = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH " + std::to_string(depth) + "\nMAXVAL " +
                               std::to_string(maxval) + "\nTUPLTYPE " + types[depth - 1] + "\nENDHDR\n";
            Bytes bytes(text.begin(), text.end());
            for (uint32_t i = 0; i < width * height * depth; ++i) {
                const unsigned sample = (i * 37 + 11) % (maxval + 1);
                if (maxval > 255)
                    bytes.push_back(static_cast<uint8_t>(sample >> 8));
                bytes.push_back(static_cast<uint8_t>(sample));
            }
            write(dir / (std::string(types[depth - 1]) + "_" + std::to_string(maxval) + ".pam"), bytes);
        }
    for (const char *magic : {"P5", "P6"}) {
        const unsigned channels = magic[1] == '5' ? 1 : 3;
        std::string text = std::string(magic) + "\n# a comment\n4 2\n255\n";
        Bytes bytes(text.begin(), text.end());
        for (unsigned i = 0; i < 4 * 2 * channels; ++i)
            bytes.push_back(static_cast<uint8_t>(i * 29));
        write(dir / (std::string(magic) + ".pnm"), bytes);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        die("usage: make_seeds DIR");
    const fs::path root(argv[1]);
    const fs::path png_dir = root / "fuzz_png", magnify_dir = root / "fuzz_magnify", netpbm_dir = root / "fuzz_netpbm";
    std::error_code error;
    for (const fs::path &dir : {png_dir, magnify_dir, netpbm_dir}) {
        fs::remove_all(dir, error);
        if (!fs::create_directories(dir, error) && error)
            die("cannot create " + dir.string() + ": " + error.message());
    }
    write_png_seeds(png_dir);
    write_magnify_seeds(magnify_dir);
    write_netpbm_seeds(netpbm_dir);
    return 0;
}
