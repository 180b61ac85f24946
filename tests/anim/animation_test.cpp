// The lumnex program on animations, through the real binary: what pillow_oracle_test.py cannot
// see. The output's frames are stored as the changed rectangle, widened by what the magnifier
// reads, and nothing more; the bytes do not depend on the threads, on interlacing, or on
// whether the input came through a pipe; metadata is carried as for stills; --max-pixels counts
// one frame and --max-total-pixels every frame; GIF loop counts
// become plays as browsers read them; the command line finds GIFs in folders, names their
// outputs .png and refuses a .gif output name; the bundled animated sample is current; and a
// long animation is magnified in little more memory than one frame.
#include "imageio/apng_reader.h"
#include "imageio/deflate_engine.h"
#include "support/animations.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace lumnex_test {
namespace {

constexpr uint32_t clear = 0x00000000u, red = 0xe03030ffu, green = 0x30c040ffu;

Frame frame_at(uint32_t x, uint32_t y, Rgba image, uint8_t dispose = 0, uint8_t blend = 0)
{
    Frame f;
    f.x = x;
    f.y = y;
    f.image = std::move(image);
    f.dispose = dispose;
    f.blend = blend;
    return f;
}

std::vector<FrameControl> controls_of(const std::string &path)
{
    Png png = read_chunks(read_bytes(path));
    EXPECT_FALSE(png.chunks.empty()) << path << " is not a whole PNG";
    return frame_controls(png);
}

struct Stored {
    uint32_t x, y, width, height; // in output pixels
};

struct RectangleCase {
    const char *name;
    std::vector<std::string> options;
    uint32_t canvas_width, canvas_height;
    std::vector<Frame> frames_after_the_first; // the first is the whole canvas, green
    std::vector<Stored> expected;              // for the frames after the first
    friend void PrintTo(const RectangleCase &c, std::ostream *out) { *out << c.name; }
};

const RectangleCase rectangle_cases[] = {
    // A 2x2 sprite appears, then moves right by 2 as the first is cleared: each change grown by
    // one source pixel (the neighbours each output block is made from) on every side.
    {"clamp_in_the_middle",
     {},
     24,
     16,
     {frame_at(10, 6, filled(2, 2, red), 1), frame_at(12, 6, filled(2, 2, red))},
     {{36, 20, 16, 16}, {36, 20, 24, 16}}},
    // At the left border with wrap, the column at the right border reads it too: whole rows.
    {"wrap_at_the_left_border", {"--edge", "wrap"}, 24, 16, {frame_at(0, 6, filled(2, 2, red))}, {{0, 20, 96, 16}}},
    // Clamped inside 8x8 cells, a change at a cell's right edge reaches no further.
    {"grid_cell_edge", {"--grid", "8x8"}, 24, 16, {frame_at(6, 2, filled(2, 2, red))}, {{20, 4, 12, 16}}},
    // With wrap in cells, a change at a cell's border wraps inside that cell only.
    {"grid_cell_edge_wrapped",
     {"--grid", "8x8", "--edge", "wrap"},
     24,
     16,
     {frame_at(8, 10, filled(1, 1, red))},
     {{32, 36, 32, 12}}},
    // A frame that changes nothing still needs a rectangle: one block at the corner.
    {"nothing_changed", {}, 24, 16, {frame_at(3, 3, filled(2, 2, clear), 0, 1)}, {{0, 0, 4, 4}}},
};

class StoredRectangle : public ::testing::TestWithParam<RectangleCase> {};

TEST_P(StoredRectangle, IsTheChangeWidenedByWhatTheMagnifierReads)
{
    const RectangleCase &c = GetParam();
    ApngRecipe recipe;
    recipe.width = c.canvas_width;
    recipe.height = c.canvas_height;
    recipe.frames.push_back(frame_at(0, 0, filled(c.canvas_width, c.canvas_height, green)));
    recipe.frames.insert(recipe.frames.end(), c.frames_after_the_first.begin(), c.frames_after_the_first.end());
    ScratchFolder dir;
    write_file(dir / "in.png", make_apng(recipe));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {dir / "in.png", dir / "out.png"});
    RunResult run = run_lumnex(args);
    ASSERT_EQ(0, run.exit_code) << run.errors;

    std::vector<FrameControl> controls = controls_of(dir / "out.png");
    ASSERT_EQ(c.expected.size() + 1, controls.size());
    EXPECT_EQ(0u, controls[0].x);
    EXPECT_EQ(0u, controls[0].y);
    EXPECT_EQ(4 * c.canvas_width, controls[0].width);
    EXPECT_EQ(4 * c.canvas_height, controls[0].height);
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const FrameControl &got = controls[i + 1];
        const Stored &want = c.expected[i];
        EXPECT_EQ((std::vector<uint32_t>{want.x, want.y, want.width, want.height}),
                  (std::vector<uint32_t>{got.x, got.y, got.width, got.height}))
            << "frame " << i + 2;
    }
    for (const FrameControl &control : controls) {
        EXPECT_EQ(0, control.dispose); // none: each frame leaves the canvas for the next
        EXPECT_EQ(0, control.blend);   // source: the stored pixels replace what was there
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredRectangle, ::testing::ValuesIn(rectangle_cases), CaseName());

// A sprite walking across a background, as an APNG (all ops) and as a GIF.
ApngRecipe walking_apng(uint32_t width, uint32_t height, uint32_t frames)
{
    const Bytes colours = eight_colours();
    ApngRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.frames.push_back(
        frame_at(0, 0, through_palette(background_indices(width, height), width, height, colours, 0)));
    for (uint32_t i = 1; i < frames; ++i)
        recipe.frames.push_back(frame_at((3 * i) % (width - 6), (2 * i) % (height - 5),
                                         through_palette(sprite_indices(i), 6, 5, colours, 0),
                                         static_cast<uint8_t>(i % 3), static_cast<uint8_t>(i % 2)));
    return recipe;
}

GifRecipe walking_gif(uint32_t width, uint32_t height, uint32_t frames)
{
    GifRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.global_palette = eight_colours();
    GifFrame background;
    background.width = width;
    background.height = height;
    background.indices = background_indices(width, height);
    background.transparent = 0;
    recipe.frames.push_back(background);
    for (uint32_t i = 1; i < frames; ++i) {
        GifFrame sprite;
        sprite.x = (3 * i) % (width - 6);
        sprite.y = (2 * i) % (height - 5);
        sprite.width = 6;
        sprite.height = 5;
        sprite.indices = sprite_indices(i);
        sprite.transparent = 0;
        sprite.disposal = 1 + static_cast<int>(i % 3);
        recipe.frames.push_back(sprite);
    }
    return recipe;
}

TEST(SameBytes, WhateverTheInterlacing)
{
    ScratchFolder dir;
    ApngRecipe apng = walking_apng(21, 13, 5);
    write_file(dir / "plain.png", make_apng(apng));
    apng.interlaced = true;
    write_file(dir / "interlaced.png", make_apng(apng));
    GifRecipe gif = walking_gif(21, 13, 5);
    write_file(dir / "plain.gif", make_gif(gif));
    for (GifFrame &frame : gif.frames)
        frame.interlaced = true;
    write_file(dir / "interlaced.gif", make_gif(gif));
    for (const char *kind : {"png", "gif"}) {
        const std::string plain = dir / (std::string("plain.") + kind);
        const std::string interlaced = dir / (std::string("interlaced.") + kind);
        ASSERT_EQ(0, run_lumnex({plain, dir / "from-plain.png", "--overwrite"}).exit_code);
        ASSERT_EQ(0, run_lumnex({interlaced, dir / "from-interlaced.png", "--overwrite"}).exit_code);
        EXPECT_EQ(read_bytes(dir / "from-plain.png"), read_bytes(dir / "from-interlaced.png")) << kind;
    }
}

TEST(SameBytes, FromAPipe)
{
    ScratchFolder dir;
    write_file(dir / "in.png", make_apng(walking_apng(21, 13, 4)));
    write_file(dir / "in.gif", make_gif(walking_gif(21, 13, 4)));
    for (const char *name : {"in.png", "in.gif"}) {
        ASSERT_EQ(0, run_lumnex({dir / name, dir / "from-file.png", "--overwrite"}).exit_code);
        RunResult piped = run_lumnex({"-", "-"}, RunOptions().stdin_from(dir / name).stdout_to(dir / "from-pipe.png"));
        ASSERT_EQ(0, piped.exit_code) << piped.errors;
        EXPECT_EQ(read_bytes(dir / "from-file.png"), read_bytes(dir / "from-pipe.png")) << name;
    }
}

// Frames of several bands each, so that the band pipeline runs on several threads; the label
// "threads" puts this under ThreadSanitizer too.
TEST(SameBytesParallel, WhateverTheThreads)
{
    ScratchFolder dir;
    write_file(dir / "in.png", make_apng(walking_apng(256, 150, 4)));
    write_file(dir / "in.gif", make_gif(walking_gif(256, 150, 4)));
    for (const char *name : {"in.png", "in.gif"}) {
        ASSERT_EQ(0, run_lumnex({"-j", "1", dir / name, dir / "one.png", "--overwrite"}).exit_code);
        RunResult many = run_lumnex({"-j", "8", dir / name, dir / "eight.png", "--overwrite"});
        ASSERT_EQ(0, many.exit_code) << many.errors;
        EXPECT_EQ(read_bytes(dir / "one.png"), read_bytes(dir / "eight.png")) << name;
    }
}

// As for a still: pHYs as it was, the text chunks byte for byte, those after the frames too.
TEST(Metadata, IsCarriedOverAsForAStill)
{
    Png png = apng_chunks(walking_apng(12, 10, 3));
    const Bytes resolution = {0, 0, 0x0b, 0x13, 0, 0, 0x0b, 0x13, 1};
    const Bytes early = {'T', 'i', 't', 'l', 'e', 0, 's', 'l', 'i', 'm', 'e'};
    const Bytes late = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'l', 'a', 't', 'e'};
    png.chunks.insert(png.chunks.begin() + 1, Chunk{"pHYs", resolution});
    png.chunks.insert(png.chunks.begin() + 2, Chunk{"tEXt", early});
    png.chunks.insert(png.chunks.end() - 1, Chunk{"tEXt", late});
    ScratchFolder dir;
    write_file(dir / "in.png", png.bytes());
    RunResult run = run_lumnex({dir / "in.png", dir / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;

    Png out = read_chunks(read_bytes(dir / "out.png"));
    int phys = find_chunk(out, "pHYs"), first = find_chunk(out, "tEXt"), second = find_chunk(out, "tEXt", 1);
    ASSERT_GE(phys, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(resolution, out.chunks[static_cast<size_t>(phys)].data);
    EXPECT_EQ(early, out.chunks[static_cast<size_t>(first)].data);
    EXPECT_EQ(late, out.chunks[static_cast<size_t>(second)].data);
    EXPECT_LT(second, find_chunk(out, "IDAT"));
}

// --max-pixels bounds what one frame holds, as for a still; --max-total-pixels the work of all
// the frames, the image outside the animation included.
TEST(MaxPixels, CountsOneFrameAndMaxTotalPixelsEveryFrame)
{
    ScratchFolder dir;
    ApngRecipe recipe = walking_apng(16, 16, 3); // 3 frames of 64x64 output: 12288 pixels
    write_file(dir / "in.png", make_apng(recipe));
    EXPECT_EQ(
        0,
        run_lumnex({"--max-pixels", "4096", "--max-total-pixels", "12288", dir / "in.png", dir / "out.png"}).exit_code);
    RunResult frame_over = run_lumnex({"--max-pixels", "4095", dir / "in.png", dir / "refused.png"});
    EXPECT_EQ(1, frame_over.exit_code);
    EXPECT_EQ("lumnex: " + (dir / "in.png") +
                  ": output frames would be 64x64 = 4096 pixels each, more than the limit of 4095 (--max-pixels)\n",
              frame_over.errors);
    RunResult total_over = run_lumnex({"--max-total-pixels", "12287", dir / "in.png", dir / "refused.png"});
    EXPECT_EQ(1, total_over.exit_code);
    EXPECT_EQ("lumnex: " + (dir / "in.png") +
                  ": output would be 3 frames of 64x64, 12288 pixels in all, more than the limit of 12287 "
                  "(--max-total-pixels)\n",
              total_over.errors);
    EXPECT_FALSE(file_exists(dir / "refused.png"));

    // The image outside the animation is magnified too, and counts.
    recipe.default_is_frame = false;
    recipe.default_image = filled(16, 16, red);
    write_file(dir / "hidden.png", make_apng(recipe));
    EXPECT_EQ(1, run_lumnex({"--max-total-pixels", "12288", dir / "hidden.png", dir / "hidden-out.png"}).exit_code);
    EXPECT_EQ(0, run_lumnex({"--max-total-pixels", "16384", dir / "hidden.png", dir / "hidden-out.png"}).exit_code);
}

struct LoopCase {
    const char *name;
    int loop;       // the NETSCAPE2.0 count; -1 none
    uint32_t plays; // APNG's num_plays
    friend void PrintTo(const LoopCase &c, std::ostream *out) { *out << c.name; }
};

// As browsers play them: n repeats after the first play.
const LoopCase loop_cases[] = {
    {"no_loop_extension", -1, 1},
    {"zero_for_ever", 0, 0},
    {"one_repeat", 1, 2},
    {"largest", 65535, 65536},
};

class GifLoopCount : public ::testing::TestWithParam<LoopCase> {};

TEST_P(GifLoopCount, BecomesThePlaysOfTheOutput)
{
    const LoopCase &c = GetParam();
    GifRecipe recipe = walking_gif(12, 10, 2);
    recipe.loop = c.loop;
    ScratchFolder dir;
    write_file(dir / "in.gif", make_gif(recipe));
    ASSERT_EQ(0, run_lumnex({dir / "in.gif", dir / "out.png"}).exit_code);
    Png png = read_chunks(read_bytes(dir / "out.png"));
    int actl = find_chunk(png, "acTL");
    ASSERT_GE(actl, 0);
    const Bytes &data = png.chunks[static_cast<size_t>(actl)].data;
    EXPECT_EQ(2u, be32(data.data()));
    EXPECT_EQ(c.plays, be32(data.data() + 4));
}

INSTANTIATE_TEST_SUITE_P(Cases, GifLoopCount, ::testing::ValuesIn(loop_cases), CaseName());

TEST(CommandLine, RefusesAGifOutputNameAndSaysWhatToUse)
{
    ScratchFolder dir;
    write_file(dir / "in.gif", make_gif(walking_gif(12, 10, 2)));
    RunResult run = run_lumnex({dir / "in.gif", dir / "out.gif"});
    EXPECT_EQ(2, run.exit_code);
    EXPECT_EQ("lumnex: " + (dir / "out.gif") +
                  ": GIF output is not supported, since the magnified frames have more colours than a GIF can "
                  "hold; name it .png for an animated PNG or .webp for an animated WebP\n",
              run.errors);
    EXPECT_FALSE(file_exists(dir / "out.gif"));
}

TEST(CommandLine, FindsGifsInFoldersAndNamesTheirOutputsPng)
{
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "in/sub");
    write_file(dir / "in/walk.gif", make_gif(walking_gif(12, 10, 3)));
    write_file(dir / "in/sub/IDLE.GIF", make_gif(walking_gif(12, 10, 2)));
    write_file(dir / "in/sub/tile.png", make_apng(walking_apng(12, 10, 2)));
    write_file(dir / "in/notes.txt", std::string("not an image"));
    // Both would be written to twin.png: the second in name order is refused.
    write_file(dir / "in/twin.gif", make_gif(walking_gif(12, 10, 2)));
    write_file(dir / "in/twin.png", make_apng(walking_apng(12, 10, 2)));

    RunResult run = run_lumnex({"-v", "-r", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ((std::vector<std::string>{"sub", "twin.png", "walk.png"}), list_folder(dir / "out"));
    EXPECT_EQ((std::vector<std::string>{"IDLE.png", "tile.png"}), list_folder(dir / "out/sub"));
    EXPECT_NE(std::string::npos, run.errors.find(dir / "in/walk.gif" + " -> " + dir / "out/walk.png" +
                                                 " (12x10 -> 48x40, RGBA, 3 frames)"))
        << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("lumnex: " + (dir / "in/twin.png") + ": would be written to " +
                                                 (dir / "out/twin.png") + ", as is " + (dir / "in/twin.gif")))
        << run.errors;
}

// Every frame of two APNG files, as the program's own reader composites them, and their timing.
std::string frames_compared(const std::string &a, const std::string &b)
{
    const Bytes first = read_bytes(a), second = read_bytes(b);
    lumnex_io::ApngReader x(first.data(), first.size()), y(second.data(), second.size());
    const lumnex_io::Failure read_x = x.read_structure(), read_y = y.read_structure();
    if (!read_x.ok() || !read_y.ok())
        return "unreadable: " + read_x.message + read_y.message;
    if (x.info().frames != y.info().frames || x.info().plays != y.info().plays || x.info().width != y.info().width)
        return "different frames, plays or size";
    for (uint32_t i = 0; i < x.info().frames; ++i) {
        lumnex_io::FrameTiming tx, ty;
        if (!x.next_image(tx).ok() || !y.next_image(ty).ok())
            return "frame " + std::to_string(i + 1) + " unreadable";
        if (!x.canvas().same_pixels(y.canvas()) || tx.delay_num != ty.delay_num || tx.delay_den != ty.delay_den)
            return "frame " + std::to_string(i + 1) + " differs";
    }
    return "";
}

// The animated sample is what its ASCII-art source says, and the magnified one beside it (and
// in the README's picture) is what the program makes of it today.
TEST(SlimeAsset, IsItsAsciiArtAndItsMagnificationIsCurrent)
{
    const std::string assets = LUMNEX_ASSETS_DIR;
    ScratchFolder dir;
    const std::string command =
        std::string(LUMNEX_SAMPLE_PNG_BINARY) + " " + assets + "/slime.txt " + (dir / "slime.png");
    ASSERT_EQ(0, std::system(command.c_str()));
    EXPECT_EQ("", frames_compared(dir / "slime.png", assets + "/slime.png"));
    ASSERT_EQ(0, run_lumnex({assets + "/slime.png", dir / "slime-4x.png"}).exit_code);
    EXPECT_EQ("", frames_compared(dir / "slime-4x.png", assets + "/slime-4x.png"))
        << "regenerate it: lumnex --overwrite assets/slime.png assets/slime-4x.png, then "
           "docs/make_animation_picture.sh";
}

// The bytes too: nothing in the file that the program does not write (skipped by a build with
// another deflate engine than the default).
TEST(SlimeAsset, MagnificationIsTheProgramsOutputByteForByte)
{
    // The bytes are the deflate engine's: the samples are the default build's, igzip's.
    const std::string engine = lumnex_io::deflate_engine_name(lumnex_io::Compression::standard);
    if (engine != "ISA-L igzip")
        GTEST_SKIP() << "the bundled samples were compressed by igzip; this build uses " << engine;
    const std::string assets = LUMNEX_ASSETS_DIR;
    ScratchFolder dir;
    ASSERT_EQ(0, run_lumnex({assets + "/slime.png", dir / "slime-4x.png"}).exit_code);
    EXPECT_TRUE(read_bytes(dir / "slime-4x.png") == read_bytes(assets + "/slime-4x.png"))
        << "regenerate it: lumnex --overwrite assets/slime.png assets/slime-4x.png, then "
           "docs/make_animation_picture.sh";
}

// An animation of many small frames, each one band, at the best level: its frames are made on
// several threads at once (before, every frame was made in turn on one thread, best's libdeflate
// taking 50 to 80 times the default level's time), and the file is the one a single thread writes.
TEST(ParallelFrames, SmallFramesAtTheBestLevelAreEncodedOnSeveralThreads)
{
    if (!command_works({"strace", "-f", "-qq", "-o", "/dev/null", "true"}))
        GTEST_SKIP() << "strace does not run here";
    const uint32_t side = 32, frames = 24;
    ScratchFolder dir;
    write_file(dir / "small.png", make_apng(moving_checks(side, frames)));
    const std::string calls = dir / "calls.txt";
    // LeakSanitizer cannot run under ptrace: the leak checks are the untraced runs'.
    const char *asan = std::getenv("ASAN_OPTIONS");
    RunResult traced =
        run_lumnex({"-j", "4", "-q", "--compression", "best", dir / "small.png", dir / "threads.png"},
                   RunOptions()
                       .through({"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", calls})
                       .with("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"));
    ASSERT_EQ(0, traced.exit_code) << traced.errors;
    const std::string trace = read_file(calls);
    size_t started = 0;
    for (size_t at = trace.find("clone"); at != std::string::npos; at = trace.find("clone", at + 1))
        ++started;
    EXPECT_GE(started, std::max(2u, std::min(4u, cpus_in_affinity_mask()))) << trace;

    RunResult alone = run_lumnex({"-j", "1", "-q", "--compression", "best", dir / "small.png", dir / "alone.png"});
    ASSERT_EQ(0, alone.exit_code) << alone.errors;
    EXPECT_TRUE(read_bytes(dir / "threads.png") == read_bytes(dir / "alone.png"));
    EXPECT_EQ("", frames_compared(dir / "threads.png", dir / "alone.png"));
    EXPECT_EQ(frames, frame_controls(read_chunks(read_bytes(dir / "threads.png"))).size());
}

// 200 frames of 256x256, every frame changing everywhere (the worst case for the stored
// rectangles): the whole output is 200 frames of 4 MiB, and the program holds one at a time.
TEST(Memory, LongAnimationStaysNearOneFrame)
{
    if (sanitized_build)
        GTEST_SKIP() << "peak memory under a sanitizer measures the sanitizer";
    const uint32_t side = 256, frames = 200;
    ScratchFolder dir;
    size_t file_size = 0;
    {
        // Made and dropped before the run: a child's peak counts what the test holds when it forks.
        const Bytes file = make_apng(moving_checks(side, frames));
        file_size = file.size();
        write_file(dir / "long.png", file);
    }
    RunResult run = run_lumnex({dir / "long.png", "-"}); // standard output goes to /dev/null
    ASSERT_EQ(0, run.exit_code) << run.errors;

    const long frame_kib = 16L * side * side * 4 / 1024; // 4 MiB of magnified RGBA
    const long file_kib = static_cast<long>(file_size / 1024);
    std::cout << "[ peak     ] " << run.peak_rss_kib / 1024 << " MiB for " << frames << " frames of "
              << frame_kib / 1024 << " MiB magnified, input file " << file_kib << " KiB\n";
    // The input file, a few canvases and the bands in flight: far below the 800 MiB of all the
    // magnified frames, and within a few frames of one.
    EXPECT_LT(run.peak_rss_kib, file_kib + 8 * frame_kib);
}

// Files much larger than their canvas: the input's bytes are read where they lie, a window at a
// time, so neither several such files under --max-memory nor one through a pipe hold them. Each
// run is measured against the same run on a short twin of the same canvas and frames, whose peak
// holds the same frames, bands and program: only the file's size differs.
enum class Large { apng_noise, gif_noise, apng_tiny_chunks };

struct LargeInputCase {
    const char *name;
    Large kind;
    bool four_at_once; // with -j 4 and a budget that holds them; else one through a pipe
    friend void PrintTo(const LargeInputCase &c, std::ostream *out) { *out << c.name; }
};

const LargeInputCase large_input_cases[] = {
    {"apng_four_at_once", Large::apng_noise, true},          {"gif_four_at_once", Large::gif_noise, true},
    {"apng_through_a_pipe", Large::apng_noise, false},       {"gif_through_a_pipe", Large::gif_noise, false},
    {"apng_of_tiny_chunks", Large::apng_tiny_chunks, false},
};

// One 128x128 frame of noise, which no compressor shrinks, shown again and again: about 8 MiB
// of file for many frames, little work, since a frame that changes nothing is one block. Its
// short twin has the same frames after the first, each stored as the one pixel it does not
// change, so both runs keep the same frames in flight for as long and, with four at once,
// overlap alike: only the bytes differ. (Against two frames, four short files sometimes ran
// one after another and peaked 4 MiB lower than four that overlap.) Or two frames of a walking
// sprite among half a million empty private chunks, the first frame's data cut into IDAT
// chunks of one byte: about 8 MiB of chunks that a reader must not list.
Bytes large_animation(Large kind, bool long_one)
{
    if (kind == Large::apng_tiny_chunks) {
        // Put together as bytes: a list of half a million chunks would stay in the test's
        // memory, which a child's peak counts.
        const Png png = apng_chunks(walking_apng(16, 16, 2));
        const size_t idat = static_cast<size_t>(png.find("IDAT"));
        Bytes file = signature();
        auto append = [&file](const Chunk &chunk) {
            const Bytes bytes = serialise(chunk);
            file.insert(file.end(), bytes.begin(), bytes.end());
        };
        for (size_t i = 0; i < idat; ++i)
            append(png.chunks[i]);
        for (int i = 0; i < (long_one ? 500000 : 2); ++i)
            append(Chunk{"prVt", {}, false});
        const Bytes &data = png.chunks[idat].data;
        const size_t step = long_one ? 1 : data.size();
        for (size_t at = 0; at < data.size(); at += step)
            append(Chunk{"IDAT",
                         Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                               data.begin() + static_cast<std::ptrdiff_t>(std::min(at + step, data.size()))),
                         false});
        for (size_t i = idat + 1; i < png.chunks.size(); ++i)
            append(png.chunks[i]);
        return file;
    }
    const bool gif = kind == Large::gif_noise;
    const uint32_t side = 128;
    uint32_t state = 12345;
    auto noise = [&state] { return state = state * 1664525u + 1013904223u; };
    if (gif) {
        GifRecipe recipe;
        recipe.width = recipe.height = side;
        for (int i = 0; i < 256 * 3; ++i)
            recipe.global_palette.push_back(static_cast<uint8_t>(i * 7));
        GifFrame frame;
        frame.width = frame.height = side;
        for (uint32_t p = 0; p < side * side; ++p)
            frame.indices.push_back(static_cast<uint8_t>(noise() >> 24));
        GifFrame pixel = frame;
        pixel.width = pixel.height = 1;
        pixel.indices.resize(1);
        recipe.frames.assign(340, long_one ? frame : pixel);
        recipe.frames.front() = frame;
        return make_gif(recipe);
    }
    ApngRecipe recipe;
    recipe.width = recipe.height = side;
    Rgba image = filled(side, side, 0);
    for (uint8_t &byte : image.pixels)
        byte = static_cast<uint8_t>(noise() >> 24);
    Rgba pixel = filled(1, 1, 0);
    pixel.pixels.assign(image.pixels.begin(), image.pixels.begin() + 4);
    recipe.frames.assign(128, frame_at(0, 0, long_one ? image : pixel));
    recipe.frames.front() = frame_at(0, 0, image);
    return make_apng(recipe);
}

class LargeInput : public ::testing::TestWithParam<LargeInputCase> {};

TEST_P(LargeInput, IsNotHeldInMemory)
{
    if (sanitized_build)
        GTEST_SKIP() << "peak memory under a sanitizer measures the sanitizer";
    const LargeInputCase &c = GetParam();
    ScratchFolder dir;
    const std::string extension = c.kind == Large::gif_noise ? ".gif" : ".png";
    long file_kib = 0;
    {
        // Made and dropped before the runs: a child's peak counts what the test holds when it forks.
        const Bytes long_file = large_animation(c.kind, true);
        file_kib = static_cast<long>(long_file.size() / 1024);
        write_file(dir / ("long" + extension), long_file);
        write_file(dir / ("short" + extension), large_animation(c.kind, false));
    }
    auto run = [&](const std::string &kind) {
        const std::string input = dir / (kind + extension);
        if (!c.four_at_once)
            return run_lumnex({"-", dir / (kind + "-out.png")},
                              RunOptions().through({"bash", "-c", "cat \"$0\" | \"$@\"", input}));
        std::vector<std::string> args = {"-q", "-j", "4", "--max-memory", "64M", "-o", dir / (kind + "-out")};
        for (int i = 0; i < 4; ++i) {
            const std::string copy = dir / (kind + std::to_string(i) + extension);
            std::filesystem::copy_file(input, copy);
            args.push_back(copy);
        }
        return run_lumnex(args);
    };
    const RunResult short_run = run("short"), long_run = run("long");
    ASSERT_EQ(0, short_run.exit_code) << short_run.errors;
    ASSERT_EQ(0, long_run.exit_code) << long_run.errors;
    std::cout << "[ peak     ] " << long_run.peak_rss_kib / 1024 << " MiB for " << (c.four_at_once ? "four" : "one")
              << " of " << file_kib / 1024 << " MiB, " << short_run.peak_rss_kib / 1024 << " MiB for their short twins\n";
    EXPECT_LT(long_run.peak_rss_kib, short_run.peak_rss_kib + file_kib / 2);
}

INSTANTIATE_TEST_SUITE_P(Memory, LargeInput, ::testing::ValuesIn(large_input_cases), CaseName());

} // namespace
} // namespace lumnex_test
