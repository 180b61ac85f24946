// --scale through the real binary: a still's pixels at each factor are the library's at that
// factor, with the grid and edge asked for; an animation's frames, stored as changed rectangles
// widened by what the factor reads, composite to the magnified canvases; --max-pixels counts the
// output at the chosen factor; and the bytes are the same whatever -j and the kernel path.
#include "imageio/apng_reader.h"
#include "support/animations.h"
#include "support/png_files.h"

#include <lumnex/lumnex.h>

#include <gtest/gtest.h>
#include <png.h>

#include <random>
#include <string>
#include <vector>

namespace lumnex_test {
namespace {

// The library's factors (LUMNEX_FACTORS) but the default one.
const std::vector<int> kFactors = [] {
    std::vector<int> factors;
    for (const int factor : {
#define LUMNEX_FACTOR(f, how, from) f,
             LUMNEX_FACTORS(LUMNEX_FACTOR)
#undef LUMNEX_FACTOR
         })
        if (factor != LUMNEX_SCALE)
            factors.push_back(factor);
    return factors;
}();

TEST(Scale, StillIsTheLibrarysMagnificationAtThatFactor)
{
    ScratchFolder dir;
    // 21x15 in 7x5 cells: odd sizes, and cells that would bleed into each other at any factor.
    const PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true, 21, 15, 29);
    write_png(dir / "in.png", recipe);
    const Rgba source = expected_rgba(recipe);
    for (const int factor : kFactors) {
        SCOPED_TRACE("--scale " + std::to_string(factor));
        const std::string out = dir / ("out" + std::to_string(factor) + ".png");
        RunResult run =
            run_lumnex({"--scale", std::to_string(factor), "--grid", "7x5", "--edge", "wrap", dir / "in.png", out});
        ASSERT_EQ(0, run.exit_code) << run.errors;
        const Decoded got = decode_png(out);
        ASSERT_TRUE(got.ok);
        EXPECT_TRUE(got.image == magnify(source, LUMNEX_EDGE_WRAP, LUMNEX_ALPHA_AWARE, factor, 7, 5));
    }
    RunResult plain = run_lumnex({"--scale", "3", "--alpha", "plain", dir / "in.png", dir / "plain.png"});
    ASSERT_EQ(0, plain.exit_code) << plain.errors;
    EXPECT_TRUE(decode_png(dir / "plain.png").image == magnify(source, LUMNEX_EDGE_CLAMP, LUMNEX_ALPHA_PLAIN, 3));
}

TEST(Scale, RefusesOtherFactors)
{
    ScratchFolder dir;
    write_png(dir / "in.png", make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 4, 4, 1));
    for (const char *value : {"1", "5", "32", "0", "04", "x", ""}) {
        RunResult run = run_lumnex({"--scale", value, dir / "in.png", dir / "out.png"});
        EXPECT_EQ(2, run.exit_code) << value;
        EXPECT_NE(std::string::npos, run.errors.find("--scale needs 2, 3, 4, 8 or 16")) << run.errors;
        EXPECT_FALSE(file_exists(dir / "out.png"));
    }
}

TEST(Scale, MaxPixelsCountsTheOutputAtTheFactor)
{
    ScratchFolder dir;
    write_png(dir / "in.png", make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 10, 10, 1));
    // 40x40 at 4x, 80x80 at 8x.
    EXPECT_EQ(0, run_lumnex({"--max-pixels", "1600", dir / "in.png", dir / "four.png"}).exit_code);
    RunResult eight = run_lumnex({"--scale", "8", "--max-pixels", "1600", dir / "in.png", dir / "eight.png"});
    EXPECT_TRUE(refused_in_one_line(eight, dir / "in.png", "output would be 80x80 = 6400 pixels"));
    EXPECT_EQ(0, run_lumnex({"--scale", "2", "--max-pixels", "400", dir / "in.png", dir / "two.png"}).exit_code);
}

// The composited canvases of an APNG, frame by frame.
std::vector<Rgba> canvases(const Bytes &apng)
{
    lumnex_io::ApngReader reader(apng.data(), apng.size());
    const lumnex_io::Failure structure = reader.read_structure();
    EXPECT_TRUE(structure.ok()) << structure.message;
    std::vector<Rgba> out;
    lumnex_io::FrameTiming timing;
    lumnex_io::Failure read;
    for (uint32_t i = 0; i < reader.info().frames && (read = reader.next_image(timing)).ok(); ++i) {
        const lumnex_io::Canvas &canvas = reader.canvas();
        Rgba image;
        image.width = canvas.width();
        image.height = canvas.height();
        image.pixels.assign(canvas.pixels(), canvas.pixels() + canvas.stride() * canvas.height());
        out.push_back(image);
    }
    EXPECT_EQ(reader.info().frames, out.size()) << read.message;
    return out;
}

TEST(Scale, AnimationFramesCompositeToTheMagnifiedCanvases)
{
    // Single pixels, then a sprite with every dispose and blend op, changing a background of
    // noise (where most changes reach as far as the factor lets them); one change touches the
    // left border and one lies a pixel from the top, which wrap carries across at 16x.
    const Bytes colours = eight_colours();
    const uint32_t width = 26, height = 19;
    ApngRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    Bytes noise(size_t{width} * height);
    std::mt19937 rng(7);
    for (uint8_t &index : noise)
        index = static_cast<uint8_t>(rng() % 8);
    Frame background;
    background.image = through_palette(noise, width, height, colours, -1);
    recipe.frames.push_back(background);
    const uint32_t places[][2] = {{9, 7}, {0, 5}, {12, 1}, {20, 13}, {4, 9}, {15, 10}};
    for (uint32_t i = 0; i < 6; ++i) {
        Frame change;
        change.x = places[i][0];
        change.y = places[i][1];
        if (i < 4) {
            change.image = filled(1, 1, 0xe03030ffu);
        } else {
            change.image = through_palette(sprite_indices(i), 6, 5, colours, 0);
            change.dispose = static_cast<uint8_t>(i % 3);
            change.blend = 1;
        }
        recipe.frames.push_back(change);
    }
    ScratchFolder dir;
    write_file(dir / "in.png", make_apng(recipe));
    const std::vector<Rgba> inputs = canvases(read_bytes(dir / "in.png"));
    for (const int factor : {3, 16})
        for (const char *edge : {"clamp", "wrap"}) {
            SCOPED_TRACE("--scale " + std::to_string(factor) + " --edge " + edge);
            const std::string out = dir / ("out" + std::to_string(factor) + edge + ".png");
            RunResult run = run_lumnex({"--scale", std::to_string(factor), "--edge", edge, dir / "in.png", out});
            ASSERT_EQ(0, run.exit_code) << run.errors;
            const std::vector<Rgba> outputs = canvases(read_bytes(out));
            ASSERT_EQ(inputs.size(), outputs.size());
            const int edge_mode = std::string(edge) == "wrap" ? LUMNEX_EDGE_WRAP : LUMNEX_EDGE_CLAMP;
            for (size_t i = 0; i < inputs.size(); ++i)
                EXPECT_TRUE(outputs[i] == magnify(inputs[i], edge_mode, LUMNEX_ALPHA_AWARE, factor)) << "frame " << i;
            const std::vector<FrameControl> controls = frame_controls(read_chunks(read_bytes(out)));
            ASSERT_EQ(inputs.size(), controls.size());
            EXPECT_EQ(factor * width, controls[0].width);
            for (const FrameControl &control : controls)
                EXPECT_TRUE(control.x % factor == 0 && control.y % factor == 0 && control.width % factor == 0 &&
                            control.height % factor == 0)
                    << "frame rectangles are whole source pixels";
        }
}

TEST(ReproducibleScale, SameBytesWhateverTheThreadsAndKernelPathAtEachFactor)
{
    ScratchFolder dir;
    // Many bands at each factor: 16x of a 120-pixel row is 7.5 KiB a row.
    write_png(dir / "in.png", make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 120, 110, 23));
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> ways = {
        {{"-j", "1"}, {}},
        {{"-j", "5"}, {}},
        {{"-j", "3"}, {"LUMNEX_SIMD=scalar"}},
        {{"-j", "2"}, {"LUMNEX_SIMD=sse2"}},
        {{"-j", "1"}, {"LUMNEX_SIMD=avx2"}},
    };
    for (const int factor : kFactors) {
        std::string reference;
        for (size_t w = 0; w < ways.size(); ++w) {
            const std::string out = dir / ("out" + std::to_string(factor) + "_" + std::to_string(w) + ".png");
            std::vector<std::string> args = ways[w].first;
            args.insert(args.end(), {"--scale", std::to_string(factor), dir / "in.png", out});
            RunOptions options;
            options.environment = ways[w].second;
            RunResult run = run_lumnex(args, options);
            ASSERT_EQ(0, run.exit_code) << run.errors;
            if (reference.empty())
                reference = read_file(out);
            else
                EXPECT_TRUE(reference == read_file(out))
                    << "--scale " << factor << ", way " << w << " wrote other bytes";
        }
    }
}

} // namespace
} // namespace lumnex_test
