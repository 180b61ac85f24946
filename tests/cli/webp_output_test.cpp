// WebP outputs through the real program, decoded by libwebp itself: the pixels are the PNG
// output's, the bytes do not depend on how the program runs, and a picture WebP cannot hold is
// one clear line with nothing left behind.
#include "support/animations.h"
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <string>
#include <vector>

namespace lumnex_test {
namespace {

// Every frame libwebp's animation decoder shows (a still is one), RGBA, with its end time.
struct WebpFrames {
    // True once as many frames were decoded as the file declares; it stays false when no decoder
    // could be made or a frame failed, so callers check it before they index frames.
    bool ok = false;
    // Taken from the container's animation flag, not from the frame count, so a one-frame
    // animation is still told apart from a still.
    bool animated = false;
    std::vector<Rgba> frames;
    // Milliseconds counted from the start of the animation, not each frame's own duration:
    // durations of 100 and 150 are stored as 100 and 250.
    std::vector<int> end_ms;
};

// Two libwebp readers go over the same bytes: the animation decoder for composited canvases and
// times, the demuxer for the flag the decoder's info does not carry.
WebpFrames decode_webp(const std::string &path)
{
    WebpFrames result;
    const Bytes bytes = read_bytes(path);
    // This only points into bytes and copies nothing, so bytes has to outlive both the demuxer and
    // the decoder.
    const WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr)
        return result;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    WebPDemuxer *demux = WebPDemux(&data);
    result.animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
    WebPDemuxDelete(demux);
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t *pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp))
            break;
        Rgba frame;
        frame.width = info.canvas_width;
        frame.height = info.canvas_height;
        // The buffer belongs to the decoder, which reuses it for the next frame, so the pixels are
        // copied out here. Each one is a full canvas at four bytes a pixel, however small the
        // stored rectangle was.
        frame.pixels.assign(pixels, pixels + size_t{4} * frame.width * frame.height);
        result.frames.push_back(std::move(frame));
        result.end_ms.push_back(timestamp);
    }
    // A failed frame leaves the loop early, and the short count then makes the result not ok.
    result.ok = result.frames.size() == info.frame_count;
    WebPAnimDecoderDelete(decoder);
    return result;
}

// A sheet with alpha 0 pixels of many colours beside opaque and translucent ones.
PngRecipe transparent_sheet()
{
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 300, 260, 17);
    // Index 3 is the first pixel's alpha and the step of 20 samples is five pixels, so every fifth
    // pixel turns clear while its red, green and blue keep their values. 300 is a multiple of 5,
    // which lines the clear pixels up in columns.
    for (size_t i = 3; i < recipe.samples.size(); i += 4 * 5)
        recipe.samples[i] = 0;
    return recipe;
}

// The PNG written with the same arguments is the reference, so this checks that the two formats
// agree, not that the magnification itself is right.
TEST(WebpOutput, StillDecodesToThePngOutputEvenUnderFullTransparency)
{
    ScratchFolder dir;
    write_png(dir / "in.png", transparent_sheet());
    write_png(dir / "opaque.png", make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 41, 23, 5));
    // In plain mode the colour under alpha 0 is blended like any other, and must survive.
    const std::vector<std::vector<std::string>> cases = {
        {"in.png"}, {"in.png", "--alpha", "plain"}, {"opaque.png", "--edge", "wrap"}};
    for (const std::vector<std::string> &c : cases) {
        const std::string name = c[0];
        // The first string of a case is the input's name and the rest are flags. The input goes in
        // front and the output last, giving for example in.png --alpha plain --overwrite out.webp.
        // The cases share their output names, hence --overwrite.
        std::vector<std::string> args(c.begin() + 1, c.end());
        args.insert(args.begin(), dir / name);
        args.push_back("--overwrite");
        std::vector<std::string> to_png = args, to_webp = args;
        to_png.push_back(dir / "out.png");
        to_webp.push_back(dir / "out.webp");
        ASSERT_EQ(0, run_lumnex(to_png).exit_code);
        RunResult run = run_lumnex(to_webp);
        ASSERT_EQ(0, run.exit_code) << run.errors;
        const WebpFrames webp = decode_webp(dir / "out.webp");
        ASSERT_TRUE(webp.ok) << name;
        EXPECT_FALSE(webp.animated) << name;
        ASSERT_EQ(1u, webp.frames.size());
        // The size of the case tells the two in.png runs apart in a failure: 1 without flags, 3
        // with --alpha plain.
        EXPECT_TRUE(decode_png(dir / "out.png").image == webp.frames[0]) << name << " " << c.size();
    }
}

// One manner of running the program; the name serves both as the output's file name and as the
// label in failures.
struct Way {
    const char *name;
    std::vector<std::string> flags;
    std::vector<std::string> environment;
};

TEST(WebpOutput, SameBytesWhateverTheThreadsAndKernelPath)
{
    ScratchFolder dir;
    write_png(dir / "still.png", transparent_sheet());
    GifRecipe walk;
    walk.width = 40;
    walk.height = 30;
    walk.global_palette = eight_colours();
    walk.loop = 3;
    for (uint32_t step = 0; step < 4; ++step) {
        GifFrame frame;
        // Steps 1 to 3 put the 6x5 sprite at (9,7), (16,11) and (23,15), all inside the 40x30
        // canvas.
        frame.x = 2 + 7 * step;
        frame.y = 3 + 4 * step;
        frame.width = 6;
        frame.height = 5;
        frame.indices = sprite_indices(step);
        frame.delay = static_cast<uint16_t>(5 + 10 * step);
        if (step == 0) {
            // Starting afresh also drops the position and the delay of 5 set above, so the first
            // end time expected below rests on GifFrame's default delay.
            frame = GifFrame();
            frame.width = walk.width;
            frame.height = walk.height;
            frame.indices = background_indices(walk.width, walk.height);
        }
        walk.frames.push_back(frame);
    }
    write_file(dir / "walk.gif", make_gif(walk));
    const std::vector<Way> ways = {
        {"j1", {"-j", "1"}, {}},
        {"j7", {"-j", "7"}, {}},
        {"scalar", {"-j", "3"}, {"LUMNEX_SIMD=scalar"}},
        {"sse2", {}, {"LUMNEX_SIMD=sse2"}},
        {"avx2", {"-j", "1"}, {"LUMNEX_SIMD=avx2"}},
    };
    // The order matters: both inputs write to the same names, so after the loop j1.webp holds the
    // animation, which the checks below read.
    for (const char *input : {"still.png", "walk.gif"}) {
        std::string reference;
        for (const Way &way : ways) {
            const std::string out = dir / (std::string(way.name) + ".webp");
            std::vector<std::string> args = way.flags;
            args.insert(args.end(), {dir / input, out, "--overwrite"});
            RunOptions options;
            options.environment = way.environment;
            RunResult run = run_lumnex(args, options);
            ASSERT_EQ(0, run.exit_code) << way.name << ": " << run.errors;
            // The first way's bytes become the reference, and each input starts with an empty one.
            if (reference.empty())
                reference = read_file(out);
            else
                EXPECT_TRUE(reference == read_file(out)) << input << ", " << way.name << " wrote other bytes";
        }
    }
    // The animation keeps its frames, their end times (hundredths become milliseconds) and plays.
    const WebpFrames walked = decode_webp(dir / "j1.webp");
    ASSERT_TRUE(walked.ok);
    EXPECT_TRUE(walked.animated);
    // Running sums: the last three delays of 15, 25 and 35 hundredths add 150, 250 and 350 ms to
    // the first frame's 100.
    EXPECT_EQ((std::vector<int>{100, 250, 500, 850}), walked.end_ms);
    EXPECT_EQ(160u, walked.frames[0].width);
    const Bytes bytes = read_bytes(dir / "j1.webp");
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer *demux = WebPDemux(&data);
    EXPECT_EQ(4u, WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT)); // a GIF's 3 repeats are 4 plays
    WebPDemuxDelete(demux);
}

TEST(WebpOutput, APictureTooWideForWebpIsOneLineAndLeavesNothing)
{
    ScratchFolder dir;
    // At the default factor of 4 the width becomes 16384, one pixel past WebP's limit, while the
    // height is just 4.
    write_png(dir / "wide.png", make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 4096, 1, 3));
    RunResult run = run_lumnex({dir / "wide.png", dir / "out.webp"});
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("lumnex: " + (dir / "out.webp") + ": is too large for a WebP (16384x4, at most 16383 pixels a side)\n",
              run.errors);
    // Listing the whole folder would also show a temporary or half-written file under another
    // name.
    EXPECT_EQ(std::vector<std::string>{"wide.png"}, list_folder(dir.path()));
    // The same picture as a PNG is fine.
    EXPECT_EQ(0, run_lumnex({dir / "wide.png", dir / "out.png"}).exit_code);
}

// A canvas whose magnification WebP cannot hold is refused from the header, before a canvas
// is decoded: an animation of 2x2 frames on a canvas the VP8X chunk says is side x side.
TEST(WebpOutput, ACanvasTooLargeForWebpIsRefusedBeforeItIsDecoded)
{
    if (sanitized_build)
        GTEST_SKIP() << "peak memory under a sanitizer measures the sanitizer";
    struct Case {
        uint32_t side;
        const char *scale;
    };
    for (const Case c : {Case{16383, "2"}, Case{8192, "4"}}) {
        ScratchFolder dir;
        Bytes webp = make_webp({filled(2, 2, 0x336699ffu), filled(2, 2, 0x996633ffu)}, {100, 100});
        ASSERT_EQ("VP8X", std::string(webp.begin() + 12, webp.begin() + 16));
        set_le(webp, 24, c.side - 1, 3);
        set_le(webp, 27, c.side - 1, 3);
        write_file(dir / "in.webp", webp);
        RunResult run = run_lumnex({dir / "in.webp", "--scale", c.scale, dir / "out.webp"});
        const std::string out_side = std::to_string(c.side * static_cast<uint32_t>(std::stoul(c.scale)));
        EXPECT_EQ(1, run.exit_code) << c.side;
        EXPECT_EQ("lumnex: " + (dir / "out.webp") + ": is too large for a WebP (" + out_side + "x" + out_side +
                      ", at most 16383 pixels a side)\n",
                  run.errors);
        EXPECT_LT(run.peak_rss_kib, 64 * 1024) << c.side;
        EXPECT_EQ(std::vector<std::string>{"in.webp"}, list_folder(dir.path()));
    }
}

// Frames that all show one picture: libwebp's encoder merges them into one, which it writes as
// a still; the output stays an animation with the input's plays and its whole duration.
TEST(WebpOutput, AnAnimationOfOnePictureKeepsItsPlays)
{
    ScratchFolder dir;
    ApngRecipe recipe;
    recipe.width = 5;
    recipe.height = 3;
    recipe.plays = 3;
    Frame frame;
    frame.image = filled(5, 3, 0x20c040ffu);
    put(frame.image, 1, 1, 0xff000080u);
    recipe.frames = {frame, frame, frame};
    write_file(dir / "same.png", make_apng(recipe));
    ASSERT_EQ(0, run_lumnex({dir / "same.png", dir / "same.webp"}).exit_code);
    const WebpFrames walked = decode_webp(dir / "same.webp");
    ASSERT_TRUE(walked.ok);
    EXPECT_TRUE(walked.animated);
    ASSERT_FALSE(walked.frames.empty());
    EXPECT_EQ(300, walked.end_ms.back());
    for (const Rgba &shown : walked.frames)
        EXPECT_EQ(walked.frames.front().pixels, shown.pixels);
    const Bytes bytes = read_bytes(dir / "same.webp");
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer *demux = WebPDemux(&data);
    EXPECT_EQ(3u, WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT));
    WebPDemuxDelete(demux);
}

} // namespace
} // namespace lumnex_test
