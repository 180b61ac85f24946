// The hostile-input catalogue for animations, run as the PNG one is (catalogue_test.cpp): each
// damaged or malicious APNG, GIF or WebP goes through the real binary as `lumnex IN OUT/result.png`,
// into an output folder that already holds files of its own. A refused input gives exit status
// 1 and exactly one line, "lumnex: IN: <reason>", the reason saying what is wrong, and leaves
// the folder exactly as it was; inputs that could make a careless reader allocate or decode
// gigabytes are refused in little memory. An accepted one gives a valid PNG, checked for what
// the case is about.
//
// The choices shown here: frame counts, sequence numbers and frame rectangles are checked
// against the APNG rules and a file that breaks them is refused, not half shown; a GIF frame
// beyond the logical screen is clipped to it (the first frame may grow the screen); a GIF that
// lacks only its trailer byte is read whole; zero delays stay zero. Through a pipe, a stream
// that stops being valid after a good start is refused there, before the rest is read. A WebP whose RIFF size or chunks disagree with its
// bytes is refused, as is a frame libwebp cannot decode.
#include "support/animations.h"
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <filesystem>
#include <functional>
#include <string>

namespace lumnex_test {
namespace {

ApngRecipe small_apng()
{
    const Bytes colours = eight_colours();
    ApngRecipe recipe;
    recipe.width = 10;
    recipe.height = 8;
    Frame background;
    background.image = through_palette(background_indices(10, 8), 10, 8, colours, 0);
    recipe.frames.push_back(background);
    for (uint32_t i = 1; i <= 2; ++i) {
        Frame sprite;
        sprite.x = 2 * i;
        sprite.y = i;
        sprite.image = through_palette(sprite_indices(i), 6, 5, colours, 0);
        sprite.blend = 1;
        sprite.dispose = static_cast<uint8_t>(i);
        recipe.frames.push_back(sprite);
    }
    return recipe;
}

// The recipe's chunks, changed by edit; sequence numbers counted afresh unless told not to.
Bytes apng_with(const std::function<void(Png &)> &edit, bool renumber = true)
{
    Png png = apng_chunks(small_apng());
    edit(png);
    uint32_t sequence = 0;
    for (Chunk &chunk : png.chunks)
        if (renumber && (chunk.type == "fcTL" || chunk.type == "fdAT"))
            set_be32(chunk.data, 0, sequence++);
    return png.bytes();
}

Chunk &nth(Png &png, const char *type, int n) { return png.chunks[static_cast<size_t>(find_chunk(png, type, n))]; }

GifRecipe small_gif()
{
    GifRecipe recipe;
    recipe.width = 10;
    recipe.height = 8;
    recipe.global_palette = eight_colours();
    recipe.loop = 0;
    GifFrame background;
    background.width = 10;
    background.height = 8;
    background.indices = background_indices(10, 8);
    background.transparent = 0;
    recipe.frames.push_back(background);
    for (uint32_t i = 1; i <= 2; ++i) {
        GifFrame sprite;
        sprite.x = 2 * i;
        sprite.y = i;
        sprite.width = 6;
        sprite.height = 5;
        sprite.indices = sprite_indices(i);
        sprite.transparent = 0;
        sprite.disposal = 1 + static_cast<int>(i);
        recipe.frames.push_back(sprite);
    }
    return recipe;
}

Bytes gif_with(const std::function<void(GifRecipe &)> &edit)
{
    GifRecipe recipe = small_gif();
    edit(recipe);
    return make_gif(recipe);
}

// The small GIF with the bytes of one image descriptor changed: little-endian fields at
// +1 x, +3 y, +5 width, +7 height.
Bytes gif_descriptor_with(size_t image, size_t field, uint16_t value)
{
    Bytes gif = make_gif(small_gif());
    const size_t at = gif_image_offsets(gif).at(image) + field;
    gif[at] = static_cast<uint8_t>(value);
    gif[at + 1] = static_cast<uint8_t>(value >> 8);
    return gif;
}

// The global colour table cut to its first 2^(bits) entries, the header saying so: the
// pixels' indices stay as they were.
Bytes gif_with_global_table_bits(int bits)
{
    Bytes gif = make_gif(small_gif());
    const size_t entries = size_t{2} << (gif[10] & 7);
    const size_t kept = bits == 0 ? 0 : size_t{1} << bits;
    gif.erase(gif.begin() + static_cast<std::ptrdiff_t>(13 + 3 * kept),
              gif.begin() + static_cast<std::ptrdiff_t>(13 + 3 * entries));
    gif[10] = static_cast<uint8_t>(bits == 0 ? gif[10] & 0x70 : (gif[10] & 0xF8) | (bits - 1));
    return gif;
}

// Three canvases of 10x8 (a sprite walking over a background with holes), as libwebp stores them.
Bytes small_webp(bool lossless = true)
{
    const Bytes colours = eight_colours();
    const Rgba ground = through_palette(background_indices(10, 8), 10, 8, colours, 0);
    std::vector<Rgba> canvases = {ground, ground, ground};
    paste(canvases[1], through_palette(sprite_indices(1), 6, 5, colours, 0), 2, 1);
    paste(canvases[2], through_palette(sprite_indices(2), 6, 5, colours, 0), 4, 2);
    return make_webp(canvases, {100, 50, 70}, 0, lossless);
}

WebpChunk webp_chunk(const Bytes &webp, const char *fourcc, int n = 0)
{
    for (const WebpChunk &chunk : webp_chunks(webp))
        if (chunk.fourcc == fourcc && n-- == 0)
            return chunk;
    ADD_FAILURE() << "no " << fourcc << " chunk";
    return WebpChunk{};
}

// The small WebP with the RIFF header's size set to the file's own plus extra.
Bytes webp_riff_size_off_by(int64_t extra)
{
    Bytes webp = small_webp();
    set_le(webp, 4, static_cast<uint32_t>(static_cast<int64_t>(webp.size()) - 8 + extra), 4);
    return webp;
}

std::vector<FrameControl> controls_of(const Bytes &output) { return frame_controls(read_chunks(output)); }

struct Expectation {
    uint32_t frames = 0;                // fcTL chunks; 0 for a still
    uint32_t width = 0, height = 0;     // the output's
    int delay_num = -1, delay_den = -1; // of every frame, when not -1
};

struct AnimationCase {
    const char *name;
    const char *extension;
    std::function<Bytes()> make;
    // Words of which the reason must contain one, ignoring case, separated by '|'; empty for an
    // input that must be accepted, giving what accepted says.
    const char *reason;
    Expectation accepted{};
    long max_peak_rss_kib = 0; // 0: no bound
    friend void PrintTo(const AnimationCase &c, std::ostream *out) { *out << c.name; }
};

// Refused before any image is decoded, in little more than the program itself.
constexpr long small_rss_kib = 32 * 1024;

const AnimationCase cases[] = {
    // --- APNG: frame counts that lie
    {"apng_count_says_more", "png",
     [] { return apng_with([](Png &png) { set_be32(nth(png, "acTL", 0).data, 0, 5); }); }, "declares 5 frames"},
    {"apng_count_says_fewer", "png",
     [] { return apng_with([](Png &png) { set_be32(nth(png, "acTL", 0).data, 0, 2); }); }, "declares 2 frames"},
    {"apng_count_absurd",
     "png",
     [] { return apng_with([](Png &png) { set_be32(nth(png, "acTL", 0).data, 0, 0x7fffffff); }); },
     "declares 2147483647 frames",
     {},
     small_rss_kib},
    {"apng_count_zero", "png", [] { return apng_with([](Png &png) { set_be32(nth(png, "acTL", 0).data, 0, 0); }); },
     "declares 0 frames"},
    {"apng_two_actl", "png",
     [] { return apng_with([](Png &png) { png.chunks.insert(png.chunks.begin() + 1, nth(png, "acTL", 0)); }); },
     "two acTL"},
    // --- APNG: frames outside the canvas
    {"apng_frame_past_the_right_edge", "png",
     [] { return apng_with([](Png &png) { set_be32(nth(png, "fcTL", 2).data, 12, 5); }); }, "outside the 10x8 canvas"},
    {"apng_frame_offset_that_overflows", "png",
     [] { return apng_with([](Png &png) { set_be32(nth(png, "fcTL", 1).data, 16, 0xfffffffe); }); }, "outside"},
    {"apng_frame_of_no_pixels", "png",
     [] { return apng_with([](Png &png) { set_be32(nth(png, "fcTL", 1).data, 4, 0); }); }, "no pixels"},
    {"apng_default_frame_smaller_than_the_canvas", "png",
     [] { return apng_with([](Png &png) { set_be32(nth(png, "fcTL", 0).data, 4, 9); }); }, "not the whole"},
    // --- APNG: sequence numbers
    {"apng_sequence_out_of_order", "png",
     [] {
         return apng_with([](Png &png) { std::swap(nth(png, "fcTL", 1).data[3], nth(png, "fcTL", 2).data[3]); }, false);
     },
     "sequence"},
    {"apng_frames_out_of_order", "png",
     [] {
         // Frame 3's fcTL and fdAT moved before frame 2's, their numbers as they were.
         return apng_with(
             [](Png &png) {
                 const size_t second = static_cast<size_t>(find_chunk(png, "fcTL", 1));
                 const size_t third = static_cast<size_t>(find_chunk(png, "fcTL", 2));
                 std::rotate(png.chunks.begin() + static_cast<std::ptrdiff_t>(second),
                             png.chunks.begin() + static_cast<std::ptrdiff_t>(third),
                             png.chunks.begin() + static_cast<std::ptrdiff_t>(third + 2));
             },
             false);
     },
     "sequence"},
    {"apng_sequence_gap", "png",
     [] { return apng_with([](Png &png) { set_be32(nth(png, "fdAT", 1).data, 0, 9); }, false); }, "sequence"},
    {"apng_sequence_not_from_zero", "png",
     [] {
         return apng_with(
             [](Png &png) {
                 for (Chunk &chunk : png.chunks)
                     if (chunk.type == "fcTL" || chunk.type == "fdAT")
                         set_be32(chunk.data, 0, be32(chunk.data.data()) + 1);
             },
             false);
     },
     "sequence"},
    // --- APNG: frames and chunks that are wrong
    {"apng_frame_without_data", "png",
     [] { return apng_with([](Png &png) { png.chunks.erase(png.chunks.begin() + find_chunk(png, "fdAT", 0)); }); },
     "no image data"},
    {"apng_fdat_outside_a_frame", "png",
     [] {
         return apng_with([](Png &png) {
             png.chunks.insert(png.chunks.begin() + find_chunk(png, "IDAT") + 1, nth(png, "fdAT", 0));
         });
     },
     "outside any frame"},
    {"apng_unknown_dispose_op", "png", [] { return apng_with([](Png &png) { nth(png, "fcTL", 1).data[24] = 3; }); },
     "dispose op 3"},
    {"apng_unknown_blend_op", "png", [] { return apng_with([](Png &png) { nth(png, "fcTL", 2).data[25] = 2; }); },
     "blend op 2"},
    {"apng_short_fctl", "png", [] { return apng_with([](Png &png) { nth(png, "fcTL", 1).data.pop_back(); }); },
     "fcTL chunk of 25 bytes"},
    {"apng_bad_crc_in_fdat", "png", [] { return apng_with([](Png &png) { nth(png, "fdAT", 1).bad_crc = true; }); },
     "fdAT: CRC"},
    {"apng_corrupt_frame_data", "png",
     [] {
         return apng_with([](Png &png) {
             Bytes &data = nth(png, "fdAT", 1).data;
             for (size_t i = 8; i + 4 < data.size(); i += 3)
                 data[i] ^= 0xA5;
         });
     },
     "frame 3: corrupt"},
    {"apng_truncated_in_a_frame", "png",
     [] {
         Bytes bytes = apng_with([](Png &) {});
         bytes.resize(bytes.size() - 40);
         return bytes;
     },
     "truncated"},
    // A canvas whose frames, all counted, pass the limit however small each one's data.
    {"apng_canvas_bomb",
     "png",
     [] {
         return apng_with([](Png &png) {
             png.chunks[0].data = ihdr_data(60000, 60000, 8, 6);
             set_be32(nth(png, "fcTL", 0).data, 4, 60000); // the IDAT frame is the whole canvas
             set_be32(nth(png, "fcTL", 0).data, 8, 60000);
         });
     },
     "limit",
     {},
     small_rss_kib},
    {"apng_zero_delays",
     "png",
     [] {
         return apng_with([](Png &png) {
             for (Chunk &chunk : png.chunks)
                 if (chunk.type == "fcTL")
                     chunk.data[20] = chunk.data[21] = chunk.data[22] = chunk.data[23] = 0;
         });
     },
     "",
     {3, 40, 32, 0, 0}},

    // --- GIF
    {"gif_hundred_thousand_frames_of_1x1",
     "gif",
     [] {
         GifRecipe recipe;
         recipe.width = recipe.height = 1;
         recipe.global_palette = eight_colours();
         GifFrame frame;
         frame.width = frame.height = 1;
         for (int i = 0; i < 100000; ++i) {
             frame.indices = {static_cast<uint8_t>(i % 2)};
             frame.delay = static_cast<uint16_t>(i % 3);
             // A local table each: what a reader that keeps every frame's record would keep.
             frame.local_palette = {static_cast<uint8_t>(i), 0, 0, 0, static_cast<uint8_t>(i >> 8), 0};
             recipe.frames.push_back(frame);
         }
         return make_gif(recipe);
     },
     "",
     {100000, 4, 4},
     16 * 1024},
    // LZW bombs: a few bytes of data for a frame of 65535x65535, as the first frame (which sets
    // the canvas) and as a later one, refused before a pixel is decoded.
    {"gif_lzw_bomb_first_frame",
     "gif",
     [] {
         Bytes gif = gif_descriptor_with(0, 5, 0xFFFF);
         const size_t at = gif_image_offsets(gif)[0] + 7;
         gif[at] = gif[at + 1] = 0xFF;
         return gif;
     },
     "limit",
     {},
     small_rss_kib},
    {"gif_lzw_bomb_later_frame",
     "gif",
     [] {
         Bytes gif = gif_descriptor_with(2, 5, 0xFFFF);
         const size_t at = gif_image_offsets(gif)[2] + 7;
         gif[at] = gif[at + 1] = 0xFF;
         return gif;
     },
     "larger than the canvas",
     {},
     small_rss_kib},
    {"gif_corrupt_lzw_data", "gif",
     [] {
         Bytes gif = make_gif(small_gif());
         const size_t data = gif_image_offsets(gif)[0] + 11; // the first sub-block's length
         for (size_t i = data + 1; i < data + gif[data]; ++i)
             gif[i] = 0xFF;
         return gif;
     },
     "corrupt|LZW"},
    {"gif_truncated_in_a_frame", "gif",
     [] {
         Bytes gif = make_gif(small_gif());
         gif.resize(gif_image_offsets(gif)[1] + 14);
         return gif;
     },
     "truncated"},
    {"gif_without_its_trailer",
     "gif",
     [] {
         Bytes gif = make_gif(small_gif());
         gif.pop_back();
         return gif;
     },
     "",
     {3, 40, 32}},
    {"gif_without_frames", "gif", [] { return gif_with([](GifRecipe &r) { r.frames.clear(); }); }, "without frames"},
    {"gif_without_a_colour_table", "gif", [] { return gif_with_global_table_bits(0); }, "no colour table"},
    {"gif_index_outside_its_colour_table", "gif", [] { return gif_with_global_table_bits(2); },
     "outside its colour table of 4"},
    // Clipped to the screen: partly, then wholly outside it.
    {"gif_frames_outside_the_screen",
     "gif",
     [] {
         return gif_with([](GifRecipe &r) {
             r.frames[1].x = 7;
             r.frames[2].x = 40;
             r.frames[2].y = 30;
         });
     },
     "",
     {3, 40, 32}},
    // A screen of 0x0, as some encoders write: the first frame sets the canvas.
    {"gif_screen_of_no_pixels",
     "gif",
     [] { return gif_with([](GifRecipe &r) { r.width = r.height = 0; }); },
     "",
     {3, 40, 32}},
    {"gif_zero_delays",
     "gif",
     [] {
         return gif_with([](GifRecipe &r) {
             for (GifFrame &frame : r.frames)
                 frame.delay = 0;
         });
     },
     "",
     {3, 40, 32, 0, 100}},
    {"gif_signature_then_garbage", "gif",
     [] {
         const std::string text = "GIF89a and nothing a GIF should hold after it";
         return Bytes(text.begin(), text.end());
     },
     "corrupt|truncated"},
    // --- WebP (the container's sizes, the bitstreams, the canvas)
    {"webp_cut_short", "webp",
     [] {
         Bytes webp = small_webp();
         webp.resize(webp.size() - 30);
         return webp;
     },
     "truncated"},
    {"webp_riff_size_past_the_end", "webp", [] { return webp_riff_size_off_by(100); }, "truncated"},
    {"webp_riff_size_short_of_the_chunks", "webp", [] { return webp_riff_size_off_by(-41); }, "corrupt|truncated"},
    {"webp_bad_vp8l_signature", "webp",
     [] {
         Bytes webp = small_webp();
         webp[webp_chunk(webp, "VP8L", 1).at + 8] = 0x2e;
         return webp;
     },
     "frame 2 is not a valid VP8L bitstream"},
    {"webp_corrupt_vp8l_data", "webp",
     [] {
         Bytes webp = small_webp();
         const WebpChunk chunk = webp_chunk(webp, "VP8L", 2); // the last frame's: the output is open
         for (size_t i = chunk.at + 8 + 5; i < chunk.at + 8 + chunk.size; ++i)
             webp[i] = 0xFF;
         return webp;
     },
     "frame 3 cannot be decoded"},
    {"webp_corrupt_lossy_data", "webp",
     [] {
         Bytes webp = small_webp(false);
         const WebpChunk chunk = webp_chunk(webp, "VP8 ", 0);
         for (size_t i = chunk.at + 8 + 10; i < chunk.at + 8 + chunk.size; ++i)
             webp[i] ^= 0x5A;
         return webp;
     },
     "frame 1 cannot be decoded"},
    // A canvas of 60000x60000 (VP8X holds up to 2^24 a side) over frames of a few bytes.
    {"webp_canvas_bomb",
     "webp",
     [] {
         Bytes webp = small_webp();
         const size_t at = webp_chunk(webp, "VP8X").at + 8;
         set_le(webp, at + 4, 59999, 3);
         set_le(webp, at + 7, 59999, 3);
         return webp;
     },
     "limit",
     {},
     small_rss_kib},
    {"webp_frame_outside_the_canvas", "webp",
     [] {
         Bytes webp = small_webp();
         set_le(webp, webp_chunk(webp, "ANMF", 1).at + 8, 4, 3); // x = 8: 6 pixels wide past 10
         return webp;
     },
     "lies outside the 10x8 canvas"},
    {"webp_animation_without_frames", "webp",
     [] {
         Bytes webp = small_webp();
         const WebpChunk first = webp_chunk(webp, "ANMF", 0);
         webp.resize(first.at);
         set_le(webp, 4, static_cast<uint32_t>(webp.size() - 8), 4);
         return webp;
     },
     "an animation without frames"},
    {"webp_signature_then_garbage", "webp",
     [] {
         const std::string text = std::string("RIFF\x30\0\0\0WEBP", 12) + "VP8X and then nothing a WebP holds";
         return Bytes(text.begin(), text.end());
     },
     "corrupt|truncated"},
    {"webp_zero_delays",
     "webp",
     [] {
         Bytes webp = small_webp();
         for (const WebpChunk &chunk : webp_chunks(webp))
             if (chunk.fourcc == "ANMF")
                 set_le(webp, chunk.at + 8 + 12, 0, 3);
         return webp;
     },
     "",
     {3, 40, 32, 0, 1000}},
    {"webp_lossy", "webp", [] { return small_webp(false); }, "", {3, 40, 32}},
};

class HostileAnimation : public ::testing::TestWithParam<AnimationCase> {};

TEST_P(HostileAnimation, IsRefusedCleanlyOrReadAsTheFormatSays)
{
    const AnimationCase &c = GetParam();
    ScratchFolder dir;
    const std::string input = dir / (std::string(c.name) + "." + c.extension);
    const std::string out = dir / "out";
    write_file(input, c.make());
    std::filesystem::create_directories(out + "/older");
    write_file(out + "/keep.png", sprite_png().bytes());
    write_file(out + "/older/notes.txt", std::string("kept"));
    const Snapshot before = snapshot(out);

    RunResult result = run_lumnex({input, out + "/result.png"});
    RecordProperty("stderr", result.errors);
    std::cout << "[ message  ] " << result.errors;
    if (c.max_peak_rss_kib != 0 && !sanitized_build) {
        EXPECT_LT(result.peak_rss_kib, c.max_peak_rss_kib);
    }

    if (*c.reason == '\0') {
        ASSERT_EQ(0, result.exit_code) << result.errors;
        EXPECT_EQ("", result.errors);
        const Bytes output = read_bytes(out + "/result.png");
        const Decoded decoded = decode_png_bytes(output);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(c.accepted.width, decoded.image.width);
        EXPECT_EQ(c.accepted.height, decoded.image.height);
        const std::vector<FrameControl> controls = controls_of(output);
        EXPECT_EQ(c.accepted.frames, controls.size());
        for (const FrameControl &control : controls) {
            if (c.accepted.delay_num >= 0) {
                EXPECT_EQ(c.accepted.delay_num, control.delay_num);
            }
            if (c.accepted.delay_den >= 0) {
                EXPECT_EQ(c.accepted.delay_den, control.delay_den);
            }
        }
        return;
    }
    EXPECT_TRUE(refused_in_one_line(result, input, c.reason));
    const Snapshot after = snapshot(out);
    EXPECT_TRUE(before == after) << "before:\n" << describe(before) << "after:\n" << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, HostileAnimation, ::testing::ValuesIn(cases), CaseName());

// A good start, then a gigabyte of zeros through a pipe: refused at the first byte that cannot
// belong to the file, in the memory of the start alone.
struct StreamCase {
    const char *name;
    std::function<Bytes()> start;
    const char *reason;
    friend void PrintTo(const StreamCase &c, std::ostream *out) { *out << c.name; }
};

Bytes apng_up_to(const char *last_type, int n)
{
    Png png = apng_chunks(small_apng());
    png.chunks.resize(static_cast<size_t>(find_chunk(png, last_type, n)) + 1);
    return png.bytes();
}

Bytes gif_up_to_image(size_t n)
{
    const Bytes gif = make_gif(small_gif());
    return Bytes(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(gif_image_offsets(gif)[n]));
}

// The small WebP up to the end of its n-th ANMF chunk, its RIFF header claiming all but 4 GiB.
Bytes webp_up_to_frame(int n)
{
    Bytes webp = small_webp();
    const WebpChunk frame = webp_chunk(webp, "ANMF", n);
    webp.resize(frame.at + 8 + frame.size + (frame.size & 1));
    set_le(webp, 4, 0xFFFFFFF0u, 4);
    return webp;
}

const StreamCase stream_cases[] = {
    {"webp_after_its_first_frame", [] { return webp_up_to_frame(0); }, "does not start a chunk"},
    {"webp_riff_header_alone_claiming_4_gib", [] { return Bytes{'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0xFF, 'W', 'E', 'B', 'P'}; },
     "corrupt WebP"},
    {"apng_after_actl", [] { return apng_up_to("acTL", 0); }, "invalid chunk type"},
    {"apng_after_the_first_frame", [] { return apng_up_to("fdAT", 0); }, "invalid chunk type"},
    {"gif_after_its_header", [] { return gif_up_to_image(0); }, "block of unknown type"},
    {"gif_after_the_first_frame", [] { return gif_up_to_image(1); }, "block of unknown type"},
};

class EndlessStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EndlessStream, OfZerosAfterAGoodStartIsRefusedWhereItGoesWrong)
{
    ScratchFolder dir;
    write_file(dir / "start", GetParam().start());
    const std::vector<std::string> stream = {"bash", "-c", "{ cat \"$0\"; head -c 1073741824 /dev/zero; } | \"$@\"",
                                             dir / "start"};
    RunResult result = run_lumnex({"-", dir / "out.png"}, RunOptions().through(stream));
    EXPECT_TRUE(refused_in_one_line(result, "standard input", GetParam().reason));
    EXPECT_FALSE(file_exists(dir / "out.png"));
    if (!sanitized_build) {
        EXPECT_LT(result.peak_rss_kib, 64 * 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, EndlessStream, ::testing::ValuesIn(stream_cases), CaseName());

// A whole WebP, then a gigabyte of zeros: read no further than its RIFF size, as a file.
TEST(EndlessStreamAfterAWholeWebp, IsReadToTheRiffSizeAlone)
{
    ScratchFolder dir;
    write_file(dir / "start", small_webp());
    const std::vector<std::string> stream = {"bash", "-c", "{ cat \"$0\"; head -c 1073741824 /dev/zero; } | \"$@\"",
                                             dir / "start"};
    RunResult piped = run_lumnex({"-", dir / "piped.png"}, RunOptions().through(stream));
    ASSERT_EQ(0, piped.exit_code) << piped.errors;
    ASSERT_EQ(0, run_lumnex({dir / "start", dir / "file.png"}).exit_code);
    EXPECT_EQ(read_bytes(dir / "file.png"), read_bytes(dir / "piped.png"));
    if (!sanitized_build) {
        EXPECT_LT(piped.peak_rss_kib, 64 * 1024);
    }
}

// An animation of n frames of 1x1 on a 1x1 canvas, two colours in turn, each its own lossless
// bitstream, the chunks laid out here: libwebp's encoder and muxer take time in the square of
// the frames to make it.
Bytes many_frame_webp(uint32_t n)
{
    Bytes frames[2];
    for (int i = 0; i < 2; ++i) {
        const uint8_t pixel[4] = {static_cast<uint8_t>(200 * i), 90, static_cast<uint8_t>(255 - 100 * i), 255};
        uint8_t *encoded = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(pixel, 1, 1, 4, &encoded);
        frames[i].assign(encoded + 12, encoded + size); // the VP8L chunk, past the RIFF header
        WebPFree(encoded);
    }
    Bytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02};
    webp.resize(webp.size() + 9, 0); // reserved, and a canvas of 1x1
    const Bytes anim = {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    webp.insert(webp.end(), anim.begin(), anim.end());
    for (uint32_t i = 0; i < n; ++i) {
        const Bytes &frame = frames[i % 2];
        const size_t at = webp.size();
        webp.insert(webp.end(), {'A', 'N', 'M', 'F', 0, 0, 0, 0});
        webp.resize(webp.size() + 16, 0); // at 0,0, 1x1 (stored as 0), 10 ms, blended
        set_le(webp, at + 8 + 12, 10, 3);
        webp.insert(webp.end(), frame.begin(), frame.end());
        set_le(webp, at + 4, static_cast<uint32_t>(webp.size() - at - 8), 4);
    }
    set_le(webp, 4, static_cast<uint32_t>(webp.size() - 8), 4);
    return webp;
}

// Many tiny frames take time in proportion to their number: the CPU time allowed is 120 us a
// frame, the bound the APNG and GIF paths meet (time in the square of the frames took 15 s for
// these).
TEST(ManyWebpFrames, TakeTimeInProportionToTheirNumber)
{
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer's time is its own";
    const uint32_t frames = 100000;
    ScratchFolder dir;
    write_file(dir / "many.webp", many_frame_webp(frames));
    const std::string seconds = std::to_string(frames * 120 / 1000000);
    RunResult run = run_lumnex({dir / "many.webp", dir / "out.png"},
                               RunOptions().through({"sh", "-c", "ulimit -t " + seconds + " && exec \"$@\"", "sh"}));
    ASSERT_EQ(0, run.exit_code) << "signal " << run.signal << ": " << run.errors;
    EXPECT_EQ(frames, controls_of(read_bytes(dir / "out.png")).size());
}

} // namespace
} // namespace lumnex_test
