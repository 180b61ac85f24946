// The program under valgrind's leak checker, on a batch of good files and on a batch of bad
// ones, and on animations and WebPs good and bad: libpng reports errors by longjmp, giflib and
// libwebp by status codes after allocating, and the failure paths are where memory is lost if it is lost anywhere.
// And the program's work counted in instructions by callgrind, which is the same count run to
// run however busy the machine is, where a time would not be.
// Skipped when valgrind is not installed, and in sanitizer builds, whose programs valgrind
// cannot run (LeakSanitizer checks those).
#include "support/animations.h"
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace lumnex_test {
namespace {

std::vector<std::string> valgrind(const std::string &error_exit_code)
{
    return {"valgrind", "-q", "--leak-check=full", "--error-exitcode=" + error_exit_code,
            "--suppressions=" LUMNEX_VALGRIND_SUPPRESSIONS};
}

class UnderValgrind : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (sanitized_build)
            GTEST_SKIP() << "a sanitizer build: valgrind cannot run it, and LeakSanitizer checks it";
        if (!command_works({"valgrind", "--version"}))
            GTEST_SKIP() << "valgrind is not installed";
        std::filesystem::create_directories(dir / "in");
    }
    std::string put(const std::string &name, const Bytes &bytes)
    {
        write_file(dir / ("in/" + name), bytes);
        return dir / ("in/" + name);
    }
    ScratchFolder dir;
};

TEST_F(UnderValgrind, GoodBatchHasNoErrorsAndNoLeaks)
{
    Bytes palette = {0, 0, 0, 255, 0, 0, 0, 255, 0};
    Bytes indices = {0, 1, 2, 1, 0, 2, 2, 1, 0, 1, 1, 0};
    std::vector<std::string> args = {"-j",
                                     "2",
                                     "-o",
                                     dir / "out",
                                     put("sprite.png", sprite_png().bytes()),
                                     put("noise.png", noise_rgb_png(40, 30, 3).bytes()),
                                     put("palette.png", make_png(4, 3, 3, indices, palette).bytes())};
    RunResult result = run_lumnex(args, RunOptions().through(valgrind("1")));
    EXPECT_EQ(0, result.exit_code) << result.errors;
    EXPECT_EQ("", result.errors);
}

// valgrind's processor has no AVX-512, so the deflate engines that choose their routines by the
// processor's features (ISA-L) run other code than natively here: the bytes must not change.
TEST_F(UnderValgrind, EveryCompressionLevelWritesTheNativeBytesWithoutLeaks)
{
    // Three bands of 54 source rows.
    const std::string input = dir / "in/tall.png";
    write_png(input, make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 300, 130, 5));
    for (const char *level : {"fast", "default", "best"}) {
        SCOPED_TRACE(level);
        const std::string native = dir / (std::string(level) + "-native.png");
        const std::string checked = dir / (std::string(level) + "-valgrind.png");
        ASSERT_EQ(0, run_lumnex({"-j", "2", "--compression", level, input, native}).exit_code);
        RunResult result =
            run_lumnex({"-j", "2", "--compression", level, input, checked}, RunOptions().through(valgrind("1")));
        EXPECT_EQ(0, result.exit_code) << result.errors;
        EXPECT_EQ("", result.errors);
        EXPECT_TRUE(read_file(native) == read_file(checked));
    }
}

TEST_F(UnderValgrind, FailingBatchHasNoErrorsAndNoLeaks)
{
    Png sprite = sprite_png();
    Bytes good = sprite.bytes();
    Png bad_crc = sprite;
    bad_crc.chunks[1].bad_crc = true;
    Png bad_zlib = sprite;
    bad_zlib.chunks[1].data[5] ^= 0xFF;
    Png huge = sprite;
    huge.chunks[0].data = ihdr_data(1000000, 1000000, 8, 6);
    Png unknown = sprite;
    unknown.chunks.insert(unknown.chunks.begin() + 1, Chunk{"QuXt", {1}});
    std::vector<std::string> args = {"-o",
                                     dir / "out",
                                     put("good.png", good),
                                     put("truncated.png", Bytes(good.begin(), good.begin() + 60)),
                                     put("crc.png", bad_crc.bytes()),
                                     put("zlib.png", bad_zlib.bytes()),
                                     put("huge.png", huge.bytes()),
                                     put("unknown.png", unknown.bytes())};
    // The program's own status for a failed file is 1, so valgrind's is another number.
    RunResult result = run_lumnex(args, RunOptions().through(valgrind("99")));
    EXPECT_EQ(1, result.exit_code) << result.errors;
    EXPECT_EQ(std::string::npos, result.errors.find("==")) << result.errors;
    EXPECT_EQ(6u, result.error_lines().size()) << result.errors; // five files and the count
}

// Frames with every op, then files that fail in the middle of their frames, after the output
// has been opened: a frame's image data corrupt, a GIF cut inside its LZW data.
TEST_F(UnderValgrind, AnimationsHaveNoErrorsAndNoLeaks)
{
    const Bytes colours = eight_colours();
    ApngRecipe apng;
    apng.width = 12;
    apng.height = 9;
    apng.frames.resize(4);
    apng.frames[0].image = through_palette(background_indices(12, 9), 12, 9, colours, 0);
    for (uint8_t i = 1; i < 4; ++i) {
        apng.frames[i].x = i;
        apng.frames[i].y = i;
        apng.frames[i].image = through_palette(sprite_indices(i), 6, 5, colours, 0);
        apng.frames[i].dispose = i % 3;
        apng.frames[i].blend = i % 2;
    }
    GifRecipe gif;
    gif.width = 12;
    gif.height = 9;
    gif.global_palette = colours;
    gif.frames.resize(4);
    gif.frames[0].width = 12;
    gif.frames[0].height = 9;
    gif.frames[0].indices = background_indices(12, 9);
    for (int i = 1; i < 4; ++i) {
        GifFrame &frame = gif.frames[static_cast<size_t>(i)];
        frame.x = frame.y = static_cast<uint32_t>(i);
        frame.width = 6;
        frame.height = 5;
        frame.indices = sprite_indices(static_cast<uint32_t>(i));
        frame.transparent = 0;
        frame.disposal = i;
        frame.interlaced = i == 2;
    }
    Png corrupt = apng_chunks(apng);
    Bytes &data = corrupt.chunks[static_cast<size_t>(find_chunk(corrupt, "fdAT", 2))].data;
    for (size_t i = 8; i + 4 < data.size(); i += 3)
        data[i] ^= 0xA5;
    const Bytes good_gif = make_gif(gif);
    std::vector<std::string> args = {
        "-o",
        dir / "out",
        put("walk.png", make_apng(apng)),
        put("hop.gif", good_gif),
        put("corrupt.png", corrupt.bytes()),
        put("cut.gif", Bytes(good_gif.begin(), good_gif.begin() + gif_image_offsets(good_gif)[3] + 14))};
    RunResult result = run_lumnex(args, RunOptions().through(valgrind("99")));
    EXPECT_EQ(1, result.exit_code) << result.errors;
    EXPECT_EQ(std::string::npos, result.errors.find("==")) << result.errors;
    EXPECT_EQ(3u, result.error_lines().size()) << result.errors; // two files and the count
}

// WebP in and out through libwebp's decoders and encoders, then WebPs that fail after the
// output has been opened (a frame's data corrupt) or before (cut short).
TEST_F(UnderValgrind, WebpHasNoErrorsAndNoLeaks)
{
    const Bytes colours = eight_colours();
    const Rgba ground = through_palette(background_indices(12, 9), 12, 9, colours, 0);
    std::vector<Rgba> canvases = {ground, ground, ground};
    paste(canvases[1], through_palette(sprite_indices(1), 6, 5, colours, 0), 1, 1);
    paste(canvases[2], through_palette(sprite_indices(2), 6, 5, colours, 0), 5, 3);
    const Bytes walk = make_webp(canvases, {100, 60, 80});
    Bytes corrupt = walk;
    for (const WebpChunk &chunk : webp_chunks(corrupt))
        if (chunk.fourcc == "VP8L")
            for (size_t i = chunk.at + 8 + 5; i < chunk.at + 8 + chunk.size; ++i)
                corrupt[i] = 0xFF;
    std::vector<std::string> args = {"-o",
                                     dir / "out",
                                     put("walk.webp", walk),
                                     put("still.webp", make_webp({ground}, {0}, 0, false)),
                                     put("corrupt.webp", corrupt),
                                     put("cut.webp", Bytes(walk.begin(), walk.end() - 20))};
    RunResult result = run_lumnex(args, RunOptions().through(valgrind("99")));
    EXPECT_EQ(1, result.exit_code) << result.errors;
    EXPECT_EQ(std::string::npos, result.errors.find("==")) << result.errors;
    EXPECT_EQ(3u, result.error_lines().size()) << result.errors; // two files and the count
    EXPECT_TRUE(file_exists(dir / "out/walk.webp"));
    EXPECT_TRUE(file_exists(dir / "out/still.webp"));
}

// The program's instructions under callgrind, and the size of what it wrote, magnifying input
// at level on one thread.
std::pair<double, size_t> work(const ScratchFolder &dir, const std::string &input, const std::string &level)
{
    const std::string counts = dir / (level + ".callgrind"), output = dir / (level + ".png");
    RunResult run = run_lumnex({"-j", "1", "--compression", level, input, output},
                               RunOptions().through({"valgrind", "-q", "--tool=callgrind",
                                                     "--callgrind-out-file=" + counts}));
    EXPECT_EQ(0, run.exit_code) << run.errors;
    std::istringstream lines(read_file(counts));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("summary: ", 0) == 0)
            return std::make_pair(std::stod(line.substr(9)), read_bytes(output).size());
    ADD_FAILURE() << "no summary in " << counts;
    return std::make_pair(0.0, size_t{0});
}

// The best level on an animation costs a small multiple of the default level's work, counted
// in instructions under callgrind (the same count run to run, however busy the machine): on 12
// frames of 64x64 changing everywhere it was 87 times the default's, a still's effort spent on
// every frame, and is now about 6 times. The file is still smaller than the default's.
TEST_F(UnderValgrind, BestLevelOnAnAnimationCostsASmallMultipleOfTheDefault)
{
    const std::string input = put("checks.png", make_apng(moving_checks(64, 12)));
    const auto standard = work(dir, input, "default"), best = work(dir, input, "best");
    std::cout << "[ work     ] best " << best.first / standard.first << " times the default level's, "
              << best.second << " against " << standard.second << " bytes\n";
    EXPECT_LT(best.first, 16 * standard.first);
    EXPECT_LT(best.second, standard.second);
}

// The same for a small still full of detail, one band whose segment comes out far larger than
// zlib's second opinions ever beat: their eight trials made the best level 90 times the
// default's work, and now that they are left out it is about 30 times, for the same bytes.
TEST_F(UnderValgrind, BestLevelOnASmallDetailedStillCostsAFewTimesTheDefault)
{
    const std::string input = put("noise.png", noise_rgb_png(100, 80, 3).bytes());
    const auto standard = work(dir, input, "default"), best = work(dir, input, "best");
    std::cout << "[ work     ] best " << best.first / standard.first << " times the default level's, "
              << best.second << " against " << standard.second << " bytes\n";
    EXPECT_LT(best.first, 40 * standard.first);
    EXPECT_LT(best.second, standard.second);
}

} // namespace
} // namespace lumnex_test
