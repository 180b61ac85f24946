// lumnex_animation_fixtures DIR: writes the animations that pillow_oracle_test.py feeds to the
// program, each made to exercise a set of the formats' rules (see the comment on each): every
// dispose and blend op of APNG and every GIF disposal, transparency, frames that move and frames
// at the canvas's borders, local colour tables, interlaced GIF frames, zero delays, loop counts;
// and WebPs, lossless and lossy, still and animated, made by libwebp's encoder.
#include "support/animations.h"
#include "support/png_files.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace lumnex_test;

namespace {

const Bytes colours = eight_colours();

Rgba background(uint32_t width, uint32_t height, int transparent)
{
    return through_palette(background_indices(width, height), width, height, colours, transparent);
}

Rgba sprite(uint32_t step, int transparent = 0)
{
    return through_palette(sprite_indices(step), 6, 5, colours, transparent);
}

Frame frame(uint32_t x, uint32_t y, Rgba image, uint16_t delay, uint8_t dispose, uint8_t blend)
{
    Frame f;
    f.x = x;
    f.y = y;
    f.image = std::move(image);
    f.delay_num = delay;
    f.dispose = dispose;
    f.blend = blend;
    return f;
}

// A patch of partly transparent pixels, for source frames (which replace alpha and all).
Rgba translucent_patch(uint32_t width, uint32_t height)
{
    Rgba patch = filled(width, height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t red = x * 30 % 256, alpha = (x * 37 + y * 59) % 3 == 0 ? 0 : 60 + 40 * ((x + y) % 5);
            put(patch, x, y, red << 24 | 0x40u << 16 | 0x80u << 8 | alpha);
        }
    return patch;
}

enum : uint8_t { none = 0, background_op = 1, previous = 2 };
enum : uint8_t { source = 0, over = 1 };

// Every op, sprites moving across a canvas with holes, touching each border; a frame that
// changes nothing; delays of 0 and a denominator of 0. Over frames use alpha 0 and 255 only.
ApngRecipe every_op()
{
    ApngRecipe r;
    r.width = 20;
    r.height = 14;
    r.plays = 3;
    r.frames.push_back(frame(0, 0, background(20, 14, 0), 10, none, source));
    r.frames.push_back(frame(2, 3, sprite(1), 5, none, over));
    r.frames.push_back(frame(5, 4, sprite(2), 0, background_op, over));
    Frame odd_delay = frame(8, 5, sprite(3), 7, previous, over);
    odd_delay.delay_den = 0;
    r.frames.push_back(odd_delay);
    r.frames.push_back(frame(1, 1, translucent_patch(8, 6), 9, previous, source));
    r.frames.push_back(frame(0, 0, filled(2, 2, 0), 3, none, over)); // changes nothing
    r.frames.push_back(frame(14, 9, sprite(4), 12, background_op, over));
    r.frames.push_back(frame(0, 0, sprite(5), 4, none, source));
    return r;
}

// The IDAT image outside the animation; the first frame replaces the whole canvas.
ApngRecipe hidden_default()
{
    ApngRecipe r;
    r.width = 16;
    r.height = 12;
    r.default_is_frame = false;
    r.default_image = background(16, 12, -1);
    r.frames.push_back(frame(0, 0, background(16, 12, 0), 10, none, source));
    r.frames.push_back(frame(3, 2, sprite(1), 10, background_op, over));
    r.frames.push_back(frame(9, 6, sprite(2), 10, previous, over));
    r.frames.push_back(frame(4, 4, sprite(3), 10, none, over));
    return r;
}

// Palette and tRNS. (Pillow 9.4 cannot read interlaced frames after the first, so interlaced
// APNG frames are compared with plain ones by animation_test.cpp instead.)
ApngRecipe palette()
{
    ApngRecipe r;
    r.width = 18;
    r.height = 13;
    r.format = Format::palette8;
    r.plays = 1;
    r.frames.push_back(frame(0, 0, background(18, 13, 0), 10, none, source));
    r.frames.push_back(frame(4, 3, sprite(1), 20, none, over));
    r.frames.push_back(frame(9, 6, sprite(2), 20, background_op, source));
    r.frames.push_back(frame(12, 8, sprite(3), 20, previous, over));
    r.frames.push_back(frame(1, 7, sprite(4), 20, none, over));
    return r;
}

// RGB without alpha: nothing ever shows through, so the output has no alpha either.
ApngRecipe opaque_rgb()
{
    ApngRecipe r;
    r.width = 15;
    r.height = 10;
    r.format = Format::rgb8;
    r.frames.push_back(frame(0, 0, background(15, 10, -1), 10, none, source));
    r.frames.push_back(frame(2, 2, sprite(1, -1), 10, none, source));
    r.frames.push_back(frame(6, 4, sprite(2, -1), 10, previous, over));
    r.frames.push_back(frame(9, 5, sprite(3, -1), 10, none, source));
    return r;
}

// 16 bits a sample: only the high byte counts.
ApngRecipe sixteen_bits()
{
    ApngRecipe r;
    r.width = 12;
    r.height = 9;
    r.format = Format::rgba16;
    r.frames.push_back(frame(0, 0, background(12, 9, 0), 10, none, source));
    r.frames.push_back(frame(3, 2, sprite(1), 10, none, over));
    r.frames.push_back(frame(2, 1, translucent_patch(7, 6), 10, background_op, source));
    r.frames.push_back(frame(6, 4, sprite(2), 10, none, over));
    return r;
}

// Partly transparent red drawn over opaque blue (left half) and half-transparent blue (right):
// over frames with alpha between 0 and 255, whose results pillow_oracle_test.py knows.
ApngRecipe translucent_over()
{
    ApngRecipe r;
    r.width = 8;
    r.height = 6;
    Rgba blue = filled(8, 6, 0x0000ffffu);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 4; x < 8; ++x)
            put(blue, x, y, 0x0000ff80u);
    r.frames.push_back(frame(0, 0, blue, 10, none, source));
    r.frames.push_back(frame(0, 0, filled(8, 6, 0xff000080u), 10, none, over));
    return r;
}

GifFrame gif_frame(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Bytes indices, int transparent,
                   int disposal, uint16_t delay)
{
    GifFrame f;
    f.x = x;
    f.y = y;
    f.width = width;
    f.height = height;
    f.indices = std::move(indices);
    f.transparent = transparent;
    f.disposal = disposal;
    f.delay = delay;
    return f;
}

// Every disposal; transparency; a local colour table; an interlaced frame; an opaque frame; a
// zero delay; frames at the borders; a loop count. Disposal 0 only on the first frame and
// disposal 2 only with a transparent index, where every reader agrees on what they mean.
GifRecipe every_disposal()
{
    GifRecipe r;
    r.width = 24;
    r.height = 16;
    r.global_palette = colours;
    r.loop = 2;
    r.frames.push_back(gif_frame(0, 0, 24, 16, background_indices(24, 16), 0, 0, 10));
    GifFrame local = gif_frame(3, 2, 6, 5, sprite_indices(1), 0, 1, 5);
    for (size_t i = colours.size(); i >= 3; i -= 3)
        local.local_palette.insert(local.local_palette.end(), colours.begin() + static_cast<std::ptrdiff_t>(i - 3),
                                   colours.begin() + static_cast<std::ptrdiff_t>(i));
    r.frames.push_back(local);
    r.frames.push_back(gif_frame(7, 5, 6, 5, sprite_indices(2), 0, 2, 0));
    GifFrame interlaced = gif_frame(10, 6, 6, 5, sprite_indices(3), 0, 3, 8);
    interlaced.interlaced = true;
    r.frames.push_back(interlaced);
    r.frames.push_back(gif_frame(14, 8, 9, 7, background_indices(9, 7), -1, 1, 6));
    r.frames.push_back(gif_frame(18, 11, 6, 5, sprite_indices(4), 0, 2, 3));
    r.frames.push_back(gif_frame(0, 0, 6, 5, sprite_indices(5), 0, 1, 4));
    return r;
}

// No transparency anywhere and no loop extension: an RGB output played once.
GifRecipe opaque_once()
{
    GifRecipe r;
    r.width = 20;
    r.height = 12;
    r.global_palette = colours;
    r.frames.push_back(gif_frame(0, 0, 20, 12, background_indices(20, 12), -1, 0, 10));
    r.frames.push_back(gif_frame(2, 1, 6, 5, sprite_indices(1), -1, 1, 10));
    r.frames.push_back(gif_frame(8, 4, 6, 5, sprite_indices(2), -1, 3, 10));
    GifFrame interlaced = gif_frame(13, 6, 6, 5, sprite_indices(3), -1, 1, 10);
    interlaced.interlaced = true;
    r.frames.push_back(interlaced);
    return r;
}

// A logical screen smaller than the first frame, which then sets the canvas.
GifRecipe small_screen()
{
    GifRecipe r;
    r.width = 4;
    r.height = 3;
    r.global_palette = colours;
    r.loop = 0;
    r.frames.push_back(gif_frame(0, 0, 14, 10, background_indices(14, 10), 0, 0, 10));
    r.frames.push_back(gif_frame(5, 3, 6, 5, sprite_indices(1), 0, 2, 10));
    r.frames.push_back(gif_frame(8, 5, 6, 5, sprite_indices(2), 0, 1, 10));
    return r;
}

// One frame: a still PNG.
GifRecipe single_frame()
{
    GifRecipe r;
    r.width = 12;
    r.height = 10;
    r.global_palette = colours;
    r.frames.push_back(gif_frame(0, 0, 12, 10, background_indices(12, 10), 0, 0, 10));
    return r;
}

bool write(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The canvases of a sprite that walks over a background with transparent holes, through a hole
// cut in it (a frame that must replace, not blend), to the bottom-right border. The WebP
// encoder picks blends, disposals and rectangles from them.
std::vector<Rgba> walking_canvases()
{
    const Rgba ground = background(24, 16, 0);
    std::vector<Rgba> canvases = {ground};
    const uint32_t places[][2] = {{2, 1}, {9, 5}, {9, 5}, {18, 11}};
    for (uint32_t step = 0; step < 4; ++step) {
        Rgba canvas = ground;
        paste(canvas, sprite(step + 1), places[step][0], places[step][1]);
        if (step == 1)
            paste(canvas, filled(5, 4, 0x00000000), 1, 10);
        canvases.push_back(canvas);
    }
    return canvases;
}

const std::vector<int> walking_delays = {100, 50, 70, 30, 120};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumnex_animation_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/apng_every_op.png", make_apng(every_op())) &&
              write(dir + "/apng_hidden_default.png", make_apng(hidden_default())) &&
              write(dir + "/apng_palette.png", make_apng(palette())) &&
              write(dir + "/apng_opaque_rgb.png", make_apng(opaque_rgb())) &&
              write(dir + "/apng_16_bits.png", make_apng(sixteen_bits())) &&
              write(dir + "/apng_translucent_over.png", make_apng(translucent_over())) &&
              write(dir + "/gif_every_disposal.gif", make_gif(every_disposal())) &&
              write(dir + "/gif_opaque_once.gif", make_gif(opaque_once())) &&
              write(dir + "/gif_small_screen.gif", make_gif(small_screen())) &&
              write(dir + "/gif_single_frame.gif", make_gif(single_frame())) &&
              write(dir + "/webp_walking.webp", make_webp(walking_canvases(), walking_delays, 3)) &&
              write(dir + "/webp_walking_lossy.webp", make_webp(walking_canvases(), walking_delays, 0, false, 60)) &&
              write(dir + "/webp_lossy_still.webp", make_webp({background(24, 16, -1)}, {0}, 0, false, 60)) &&
              write(dir + "/webp_lossless_still.webp", make_webp({background(24, 16, 0)}, {0}));
    if (!ok) {
        std::fprintf(stderr, "lumnex_animation_fixtures: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
