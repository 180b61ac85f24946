// inputs.cpp: the benchmark images, drawn from fixed seeds.
#include "inputs.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

namespace lumnex_bench {

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        // The state only steps by an odd constant, so it takes all 2^64 values before repeating;
        // the lines below scramble a copy and leave the state alone.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be positive. The remainder favours small values slightly, which is negligible for the
    // small n used here.
    int below(int n) { return int(next() % uint64_t(n)); }

private:
    uint64_t state_;
};

// Channels are clamped, not wrapped, because callers pass values outside 0-255: the highlight
// shade and the gradient's noise both overshoot.
uint32_t argb(int a, int r, int g, int b)
{
    const auto byte = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

void fill_rgba(Input &in)
{
    in.rgba.resize(in.argb.size() * 4);
    for (std::size_t i = 0; i < in.argb.size(); ++i) {
        const uint32_t c = in.argb[i];
        in.rgba[4 * i + 0] = (unsigned char)(c >> 16);
        in.rgba[4 * i + 1] = (unsigned char)(c >> 8);
        in.rgba[4 * i + 2] = (unsigned char)c;
        in.rgba[4 * i + 3] = (unsigned char)(c >> 24);
    }
}

// Ten hues, four shades each (outline, shadow, base, highlight): 40 colours and transparency.
uint32_t sprite_colour(int hue, int shade)
{
    static const int base[10][3] = {{200, 40, 40},  {40, 160, 60},  {50, 80, 200},   {220, 180, 40}, {150, 60, 170},
                                    {40, 170, 170}, {230, 120, 40}, {120, 120, 120}, {140, 90, 50},  {230, 150, 170}};
    static const int scale[4] = {30, 70, 100, 135}; // percent of the base colour
    const int *c = base[hue];
    const int s = scale[shade];
    // The highlight is scaled up and then lifted by 30 so that dark channels brighten visibly too.
    // Hue 0 as highlight is 200 * 135 / 100 + 30 = 300, clamped to 255, and 40 * 135 / 100 + 30 =
    // 84; as outline it is 60, 12, 12.
    return argb(255, c[0] * s / 100 + (shade == 3) * 30, c[1] * s / 100 + (shade == 3) * 30,
                c[2] * s / 100 + (shade == 3) * 30);
}

// One sprite in a cell of side 32: a filled shape with a one-pixel outline, a dithered shadow
// on its lower right and a highlight on its upper left.
void draw_sprite(std::vector<uint32_t> &px, int width, int cx0, int cy0, Random &rnd)
{
    // The draws come in a fixed order from the generator shared by the whole sheet, so adding or
    // reordering one changes this sprite and the ones after it.
    const int kind = rnd.below(4);
    const int hue = rnd.below(10);
    // Radii run from 6 to 14. Around the centre at 15.5 the widest shape covers pixels 2 to 29 of
    // the cell, so sprites never touch their neighbours.
    const double rx = 6 + rnd.below(9), ry = 6 + rnd.below(9);
    const double cx = cx0 + 15.5, cy = cy0 + 15.5;
    const auto inside = [&](int x, int y) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        switch (kind) {
        case 0: return dx * dx + dy * dy <= 1.0;                                        // ellipse
        case 1: return std::fabs(dx) + std::fabs(dy) <= 1.0;                            // diamond
        case 2: return std::fabs(dx) <= 1.0 && std::fabs(dy) <= 1.0;                    // box
        default: return std::pow(std::fabs(dx), 3) + std::pow(std::fabs(dy), 3) <= 1.0; // squircle
        }
    };
    for (int y = cy0; y < cy0 + 32; ++y) {
        for (int x = cx0; x < cx0 + 32; ++x) {
            if (!inside(x, y))
                continue;
            // A pixel is outline when one of its four direct neighbours lies outside the shape;
            // diagonal neighbours do not count.
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            // u + v grows from the upper left to the lower right, in units of the radii, and so
            // picks the shade. The outline is tested first and wins over the shading.
            const double u = (x - cx) / rx, v = (y - cy) / ry;
            int shade = 2;
            if (edge)
                shade = 0;
            else if (u + v > 0.9)
                shade = 1;
            else if (u + v > 0.4)
                shade = ((x + y) & 1) ? 1 : 2; // checkerboard dither into the shadow
            else if (u + v < -0.9 && u * u + v * v < 0.8)
                shade = 3;
            px[std::size_t(y) * width + x] = sprite_colour(hue, shade);
        }
    }
}

Input sprites(int side)
{
    // Zero is alpha 0, so whatever no sprite covers stays transparent.
    Input in{"sprites", side, side, std::vector<uint32_t>(std::size_t(side) * side, 0), {}};
    Random rnd(20240601);
    // Only whole cells are drawn: side 512 gives 16 x 16 cells, side 64 gives 2 x 2.
    for (int cy = 0; cy + 32 <= side; cy += 32)
        for (int cx = 0; cx + 32 <= side; cx += 32)
            if (rnd.below(8) != 0) // a few cells stay empty, as in real sheets
                draw_sprite(in.argb, side, cx, cy, rnd);
    return in;
}

Input flat(int side) { return {"flat", side, side, std::vector<uint32_t>(std::size_t(side) * side, 0xFF3C8C5Au), {}}; }

Input noise4(int side)
{
    static const uint32_t colours[4] = {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF0000FFu};
    Input in{"noise4", side, side, std::vector<uint32_t>(std::size_t(side) * side), {}};
    Random rnd(4);
    for (auto &p : in.argb)
        p = colours[rnd.next() & 3];
    return in;
}

Input gradient(int side)
{
    Input in{"gradient", side, side, std::vector<uint32_t>(std::size_t(side) * side), {}};
    Random rnd(12345);
    // Twelve uniform draws summed: close to a normal distribution with sigma 12.
    const auto noise = [&rnd]() {
        int sum = 0;
        for (int i = 0; i < 12; ++i)
            sum += int(rnd.next() % 1001);
        // The sum has mean 6000 and a standard deviation near 1000, so 7000 becomes 12. The
        // extremes 0 and 12000 become -72 and 72.
        return (sum - 6000) * 12 / 1000;
    };
    const double two_pi = 6.283185307179586;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Red rises from 0 to 255 across the columns and green down the rows. side must be at
            // least 2, or the division is by zero.
            const int r = x * 255 / (side - 1), g = y * 255 / (side - 1);
            // Blue follows the diagonal, with two full sine periods across one side.
            const int b = int(127.5 + 127.5 * std::sin(two_pi * 2.0 * (x + y) / side));
            in.argb[std::size_t(y) * side + x] = argb(255, r + noise(), g + noise(), b + noise());
        }
    }
    return in;
}

Input tiled(int sheet_side, int times)
{
    const Input sheet = sprites(sheet_side);
    const int side = sheet_side * times;
    Input in{"tiled", side, side, std::vector<uint32_t>(std::size_t(side) * side), {}};
    // The remainders repeat the sheet: with a 512 sheet, column 1000 reads sheet column 488.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            in.argb[std::size_t(y) * side + x] = sheet.argb[std::size_t(y % sheet_side) * sheet_side + x % sheet_side];
    return in;
}

// The inputs read from files, by name.
std::map<std::string, Input> &png_inputs()
{
    static std::map<std::string, Input> inputs;
    return inputs;
}

// This list sets the order of the benchmarks; add_png_input appends to it.
std::vector<std::string> &names()
{
    static std::vector<std::string> list = {"sprites", "flat", "noise4", "gradient", "tiled"};
    return list;
}

Input make(const std::string &name, bool smoke)
{
    // Files are looked up first, so a PNG that shares a built-in name is the one returned.
    const auto file = png_inputs().find(name);
    if (file != png_inputs().end())
        return file->second;
    if (name == "sprites")
        return sprites(smoke ? 64 : 512);
    if (name == "flat")
        return flat(smoke ? 64 : 512);
    if (name == "noise4")
        return noise4(smoke ? 64 : 512);
    if (name == "gradient")
        return gradient(smoke ? 64 : 1024);
    if (name == "tiled")
        return smoke ? tiled(64, 4) : tiled(512, 8);
    throw std::invalid_argument("no benchmark input named " + name);
}

} // namespace

const Input &input(const std::string &name, bool smoke)
{
    // Made on first use and kept: the 4096x4096 tiling takes a moment and 64 MiB.
    static std::map<std::string, std::unique_ptr<Input>> made;
    // Smoke and full versions get separate keys. The Input sits behind a pointer that is never
    // replaced once set, so returned references stay valid while later inputs are added. If make
    // throws, the slot stays null and the next call tries again.
    auto &slot = made[name + (smoke ? "/smoke" : "")];
    if (!slot) {
        slot = std::make_unique<Input>(make(name, smoke));
        // The generators and the PNG reader leave rgba empty; it is filled here, once per cached
        // input.
        fill_rgba(*slot);
    }
    return *slot;
}

// Files must be added before their name is first passed to input(), which keeps what it has
// already made.
bool add_png_input(const std::string &path, bool tile_to_4096)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        std::fprintf(stderr, "lumnex_bench: %s: %s\n", path.c_str(), image.message);
        return false;
    }
    // B, G, R, A bytes: the ARGB word on little-endian machines, which the benchmarks run on.
    image.format = PNG_FORMAT_BGRA;
    // The header has been read by now, so the dimensions are known. The zero row stride passed
    // below means tightly packed rows.
    std::vector<uint32_t> px(std::size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
        std::fprintf(stderr, "lumnex_bench: %s: %s\n", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    // Without a slash, find_last_of returns npos and adding 1 wraps to 0, which keeps the whole
    // path. Likewise a name without ".png" is kept whole.
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind(".png"));
    Input in{name, int(image.width), int(image.height), std::move(px), {}};
    if (tile_to_4096) {
        constexpr int kSide = 4096;
        Input tiled{name + "_4096", kSide, kSide, std::vector<uint32_t>(std::size_t(kSide) * kSide), {}};
        // Smaller images repeat and larger ones are cut: at width 1000, column 4095 reads column
        // 95.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                tiled.argb[std::size_t(y) * kSide + x] = in.argb[std::size_t(y % in.height) * in.width + x % in.width];
        in = std::move(tiled);
    }
    // The name is copied into the list before the next line moves the Input away.
    names().push_back(in.name);
    png_inputs()[in.name] = std::move(in);
    return true;
}

const std::vector<std::string> &input_names() { return names(); }

} // namespace lumnex_bench
