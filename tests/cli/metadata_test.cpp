// What a PNG says beside its pixels reaches the output: the colour chunks byte for byte, the
// resolution unchanged and the text chunks as they were, those from after the image data too,
// all before the output's image data; what the output cannot honour (here the palette and
// tRNS) is dropped, and so is every chunk that is not valid where it is, or that would take
// the kept metadata past its bound, the same in a still and an animation.
#include "support/animations.h"
#include "support/png_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace lumnex_test {
namespace {

struct ResolutionCase {
    const char *name;
    PngResolution resolution;
    friend void PrintTo(const ResolutionCase &c, std::ostream *out) { *out << c.name; }
};

const ResolutionCase resolution_cases[] = {
    {"dpi_300", {11811, 11811, PNG_RESOLUTION_METER}},
    {"aspect_ratio_only", {2, 3, PNG_RESOLUTION_UNKNOWN}},
};

class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolution, IsKeptAsItIs)
{
    ScratchFolder dir;
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_RGB, 8, false, false, 9, 5, 2);
    recipe.has_resolution = true;
    recipe.resolution = GetParam().resolution;
    write_png(dir / "in.png", recipe);
    RunResult run = run_lumnex({dir / "in.png", dir / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    Decoded out = decode_png(dir / "out.png");
    EXPECT_TRUE(out.has_resolution);
    EXPECT_TRUE(out.resolution == GetParam().resolution)
        << out.resolution.x << "x" << out.resolution.y << " unit " << out.resolution.unit;
}

INSTANTIATE_TEST_SUITE_P(Units, Resolution, ::testing::ValuesIn(resolution_cases), CaseName());

TEST(TextChunks, AreCarriedInOrderAndTheRestDropped)
{
    ScratchFolder dir;
    PngRecipe recipe = make_recipe(PNG_COLOR_TYPE_PALETTE, 8, false, true, 11, 7, 5);
    const std::string long_comment(5000, 'q'); // compressed in zTXt: copied, never re-encoded
    recipe.texts_before = {
        {PNG_TEXT_COMPRESSION_NONE, "Title", "Hero, 16 frames", "", ""},
        {PNG_TEXT_COMPRESSION_zTXt, "Comment", long_comment, "", ""},
    };
    recipe.texts_after = {
        {PNG_ITXT_COMPRESSION_NONE, "Description", "Held\xC3\xA9 in UTF-8", "fr", "Beschreibung"},
        {PNG_ITXT_COMPRESSION_zTXt, "Author", "Someone", "en", ""},
    };
    write_png(dir / "in.png", recipe);
    const std::vector<uint8_t> input = encode_png(recipe);

    RunResult run = run_lumnex({dir / "in.png", dir / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    Decoded out = decode_png(dir / "out.png");
    std::vector<PngText> expected = recipe.texts_before;
    expected.insert(expected.end(), recipe.texts_after.begin(), recipe.texts_after.end());
    EXPECT_TRUE(out.texts == expected) << out.texts.size() << " texts";
    // All before the image data; the palette and tRNS became RGBA.
    std::vector<std::string> types = out.chunk_types;
    types.erase(std::remove(types.begin(), types.end(), "IDAT"), types.end());
    EXPECT_EQ((std::vector<std::string>{"IHDR", "tEXt", "zTXt", "iTXt", "iTXt", "IEND"}), types);
    EXPECT_EQ(PNG_COLOR_TYPE_RGB_ALPHA, out.colour_type);
    // The compressed chunks are the input's own bytes.
    const std::string in_bytes(input.begin(), input.end()), out_bytes = read_file(dir / "out.png");
    const size_t ztxt = in_bytes.find("zTXtComment");
    ASSERT_NE(std::string::npos, ztxt);
    const size_t length = static_cast<uint8_t>(in_bytes[ztxt - 2]) << 8 | static_cast<uint8_t>(in_bytes[ztxt - 1]);
    EXPECT_NE(std::string::npos, out_bytes.find(in_bytes.substr(ztxt - 4, 12 + length)));
}

// --- Chunks placed by hand, in a still and in an animation -----------------------------------

enum class Where { still_before_image_data, still_after_image_data, animation_before_frames, between_frames };

const char *where_name(Where where)
{
    switch (where) {
    case Where::still_before_image_data: return "a still, before the image data";
    case Where::still_after_image_data: return "a still, after the image data";
    case Where::animation_before_frames: return "an animation, before its frames";
    case Where::between_frames: return "an animation, between its frames";
    }
    return "";
}

Png two_frame_animation()
{
    ApngRecipe recipe;
    recipe.width = 12;
    recipe.height = 9;
    Frame first, second;
    first.image = filled(12, 9, 0x3080C0FF);
    second.image = filled(12, 9, 0xC08030FF);
    recipe.frames = {first, second};
    return apng_chunks(recipe);
}

// The sprite as a still, or a two-frame animation, and where in it chunks go for a place.
std::pair<Png, int> file_for(Where where)
{
    const bool animated = where == Where::animation_before_frames || where == Where::between_frames;
    Png png = animated ? two_frame_animation() : sprite_png();
    const int at = where == Where::still_before_image_data   ? png.find("IDAT")
                   : where == Where::still_after_image_data  ? png.find("IEND")
                   : where == Where::animation_before_frames ? png.find("acTL")
                                                             : find_chunk(png, "fcTL", 1);
    return {std::move(png), at};
}

Bytes with_chunks(Where where, const std::vector<Chunk> &chunks)
{
    auto [png, at] = file_for(where);
    png.chunks.insert(png.chunks.begin() + at, chunks.begin(), chunks.end());
    return png.bytes();
}

// The output's chunks other than the header, the image data and the animation's own.
std::vector<Chunk> metadata_chunks_of(const std::string &path)
{
    const std::string text = read_file(path);
    std::vector<Chunk> kept;
    for (const Chunk &chunk : read_chunks(Bytes(text.begin(), text.end())).chunks)
        if (chunk.type != "IHDR" && chunk.type != "IDAT" && chunk.type != "IEND" && chunk.type != "acTL" &&
            chunk.type != "fcTL" && chunk.type != "fdAT")
            kept.push_back(chunk);
    return kept;
}

std::string describe(const std::vector<Chunk> &chunks)
{
    std::string out;
    for (const Chunk &chunk : chunks)
        out += chunk.type + "(" + std::to_string(chunk.data.size()) + " bytes) ";
    return out.empty() ? "none" : out;
}

bool same(const std::vector<Chunk> &a, const std::vector<Chunk> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Chunk &x, const Chunk &y) {
               return x.type == y.type && x.data == y.data;
           });
}

Bytes be32_of(uint32_t value)
{
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes chromaticities()
{
    Bytes out;
    for (uint32_t value : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        out = joined({out, be32_of(value)});
    return out;
}

Bytes icc_chunk(const Bytes &profile) { return joined({text("Profile"), Bytes{0, 0}, zlib_compress(profile)}); }

// Made when a case runs, as the hostile ones below: compressing at start-up would grow every
// test's process, and so every child's peak that the memory tests measure.
struct ColourCase {
    const char *name;
    std::vector<Chunk> (*make)();
    friend void PrintTo(const ColourCase &c, std::ostream *out) { *out << c.name; }
};

const ColourCase colour_cases[] = {
    {"srgb_alone",
     [] {
         return std::vector<Chunk>{{"sRGB", {1}}};
     }},
    // libpng's writer would turn the gamma into sRGB's 45455.
    {"srgb_and_gamma_1",
     [] {
         return std::vector<Chunk>{{"sRGB", {0}}, {"gAMA", be32_of(100000)}};
     }},
    {"gamma_and_chromaticities",
     [] {
         return std::vector<Chunk>{{"gAMA", be32_of(55555)}, {"cHRM", chromaticities()}};
     }},
    {"icc_profile",
     [] {
         return std::vector<Chunk>{{"iCCP", icc_chunk(tiny_rgb_icc_profile())}};
     }},
};

class ColourChunkBytes : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourChunkBytes, AreCopiedByteForByteAndNothingAdded)
{
    ScratchFolder dir;
    const std::vector<Chunk> chunks = GetParam().make();
    for (Where where : {Where::still_before_image_data, Where::animation_before_frames}) {
        write_file(dir / "in.png", with_chunks(where, chunks));
        RunResult run = run_lumnex({"--overwrite", dir / "in.png", dir / "out.png"});
        ASSERT_EQ(0, run.exit_code) << run.errors;
        const std::vector<Chunk> out = metadata_chunks_of(dir / "out.png");
        EXPECT_TRUE(same(chunks, out)) << where_name(where) << ": " << describe(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ColourChunkBytes, ::testing::ValuesIn(colour_cases), CaseName());

// --- Hostile and invalid metadata ------------------------------------------------------------

const std::vector<Where> anywhere = {Where::still_before_image_data, Where::still_after_image_data,
                                     Where::animation_before_frames, Where::between_frames};
const std::vector<Where> before_image_data = {Where::still_before_image_data, Where::animation_before_frames};
const std::vector<Where> after_image_data = {Where::still_after_image_data, Where::between_frames};

constexpr uint64_t gibibyte = uint64_t{1} << 30;

Bytes grey_profile()
{
    Bytes profile = tiny_rgb_icc_profile();
    std::copy_n("GRAY", 4, profile.begin() + 16);
    return profile;
}

Bytes cut_short(Bytes bytes, size_t by) { return Bytes(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(by)); }

// The chunks are made when a case runs: some are megabytes.
struct MetadataCase {
    const char *name;
    Chunk (*make)();
    std::vector<Where> places;
    bool kept;
    friend void PrintTo(const MetadataCase &c, std::ostream *out) { *out << c.name; }
};

// clang-format off
const MetadataCase metadata_cases[] = {
    {"resolution_in_metres", [] { return Chunk{"pHYs", joined({be32_of(2835), be32_of(2835), {1}})}; },
     before_image_data, true},
    {"resolution_unit_9", [] { return Chunk{"pHYs", joined({be32_of(2835), be32_of(2835), {9}})}; },
     before_image_data, false},
    {"resolution_past_png_numbers", [] { return Chunk{"pHYs", joined({be32_of(0xFFFFFFFF), be32_of(2835), {1}})}; },
     before_image_data, false},
    {"resolution_after_image_data", [] { return Chunk{"pHYs", joined({be32_of(2835), be32_of(2835), {1}})}; },
     after_image_data, false},
    {"srgb_intent_4", [] { return Chunk{"sRGB", {4}}; }, before_image_data, false},
    {"srgb_after_image_data", [] { return Chunk{"sRGB", {0}}; }, after_image_data, false},
    {"gamma_0", [] { return Chunk{"gAMA", be32_of(0)}; }, before_image_data, false},
    {"icc_profile_for_grey", [] { return Chunk{"iCCP", icc_chunk(grey_profile())}; }, before_image_data, false},
    {"icc_profile_bomb",
     [] { return Chunk{"iCCP", joined({text("Profile"), {0, 0}, filled_zlib_stream(gibibyte, 'a')})}; },
     before_image_data, false},
    {"text", [] { return Chunk{"tEXt", text(std::string("Comment\0Made by hand", 20))}; }, anywhere, true},
    {"empty_text", [] { return Chunk{"tEXt", {}}; }, anywhere, false},
    {"empty_icc_profile", [] { return Chunk{"iCCP", {}}; }, before_image_data, false},
    {"keyword_of_100000_bytes_without_nul", [] { return Chunk{"tEXt", text(std::string(100000, 'k'))}; },
     anywhere, false},
    {"keyword_of_80_bytes", [] { return Chunk{"tEXt", joined({text(std::string(80, 'k')), {0}, text("x")})}; },
     anywhere, false},
    {"keyword_with_leading_space", [] { return Chunk{"tEXt", text(std::string(" Comment\0x", 10))}; },
     anywhere, false},
    {"keyword_with_control_byte", [] { return Chunk{"tEXt", text(std::string("Com\nment\0x", 10))}; },
     anywhere, false},
    {"text_with_nul", [] { return Chunk{"tEXt", text(std::string("Comment\0x\0y", 11))}; }, anywhere, false},
    {"text_of_9_mib", [] { return Chunk{"tEXt", joined({text("Comment"), {0}, text(std::string(9 << 20, 'x'))})}; },
     anywhere, false},
    {"compressed_text",
     [] { return Chunk{"zTXt", joined({text("Comment"), {0, 0}, zlib_compress(text("squeezed"))})}; },
     anywhere, true},
    {"compression_method_5",
     [] { return Chunk{"zTXt", joined({text("Comment"), {0, 5}, zlib_compress(text("squeezed"))})}; },
     anywhere, false},
    {"compressed_stream_cut_short",
     [] { return Chunk{"zTXt", joined({text("Comment"), {0, 0}, cut_short(zlib_compress(Bytes(300, 'z')), 3)})}; },
     anywhere, false},
    {"compressed_text_bomb_of_1_gib",
     [] { return Chunk{"zTXt", joined({text("Comment"), {0, 0}, filled_zlib_stream(gibibyte, 'a')})}; },
     anywhere, false},
    {"international_text",
     [] { return Chunk{"iTXt", joined({text("Title"), {0, 0, 0}, text("fr"), {0}, {0}, text("\xC3\xA9t\xC3\xA9")})}; },
     anywhere, true},
    // Readers are told to ignore the method byte of uncompressed text.
    {"international_text_uncompressed_with_method_5",
     [] { return Chunk{"iTXt", joined({text("Title"), {0, 0, 5}, text("fr"), {0}, {0}, text("plain")})}; },
     anywhere, true},
    {"international_text_not_utf8",
     [] { return Chunk{"iTXt", joined({text("Title"), {0, 0, 0}, text("fr"), {0}, {0}, {0xC3, 0x28}})}; },
     anywhere, false},
    {"international_text_bomb_of_1_gib",
     [] { return Chunk{"iTXt", joined({text("Title"), {0, 1, 0}, {0}, {0}, filled_zlib_stream(gibibyte, 'a')})}; },
     anywhere, false},
};
// clang-format on

class HostileMetadata : public ::testing::TestWithParam<MetadataCase> {};

// A dropped chunk is not an error: the image is still magnified.
TEST_P(HostileMetadata, IsKeptOnlyWhenValidWhereverItIs)
{
    ScratchFolder dir;
    const MetadataCase &c = GetParam();
    const Chunk chunk = c.make();
    for (Where where : c.places) {
        write_file(dir / "in.png", with_chunks(where, {chunk}));
        RunResult run = run_lumnex({"--overwrite", dir / "in.png", dir / "out.png"});
        ASSERT_EQ(0, run.exit_code) << where_name(where) << ": " << run.errors;
        EXPECT_EQ("", run.errors) << where_name(where);
        const std::vector<Chunk> out = metadata_chunks_of(dir / "out.png");
        EXPECT_TRUE(same(c.kept ? std::vector<Chunk>{chunk} : std::vector<Chunk>{}, out))
            << where_name(where) << ": " << describe(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, HostileMetadata, ::testing::ValuesIn(metadata_cases), CaseName());

// --- The bound on kept metadata --------------------------------------------------------------

// The sprite with count tEXt chunks of two bytes (the one-letter keyword and its NUL) before or
// after the image data, or between an animation's frames, written a chunk at a time so that the
// test's own memory stays small (a child's peak counts the pages it was forked with).
void write_with_tiny_texts(const std::string &path, Where where, uint32_t count)
{
    const auto [png, at] = file_for(where);
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    const Bytes start = signature();
    std::fwrite(start.data(), 1, start.size(), file);
    for (int i = 0; i < static_cast<int>(png.chunks.size()); ++i) {
        if (i == at) {
            // The keyword cycles through the letters, so that the kept ones show their order.
            Bytes chunk = serialise({"tEXt", {'a', 0}});
            for (uint32_t n = 0; n < count; ++n) {
                chunk[8] = static_cast<uint8_t>('a' + n % 26);
                const uLong crc = crc32(0, chunk.data() + 4, 6);
                std::copy_n(be32_of(static_cast<uint32_t>(crc)).begin(), 4, chunk.begin() + 10);
                std::fwrite(chunk.data(), 1, chunk.size(), file);
            }
        }
        const Bytes bytes = serialise(png.chunks[static_cast<size_t>(i)]);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    ASSERT_EQ(0, std::fclose(file));
}

class MetadataBound : public ::testing::TestWithParam<Where> {};

TEST_P(MetadataBound, ManyTinyTextChunksAreKeptCompactlyUpToEightMiB)
{
    ScratchFolder dir;
    const uint32_t count = 2000000; // 28 MB of chunks, 14 bytes each in the file
    write_with_tiny_texts(dir / "in.png", GetParam(), count);
    RunResult run = run_lumnex({dir / "in.png", dir / "out.png"});
    ASSERT_EQ(0, run.exit_code) << run.errors;
    const std::vector<Chunk> out = metadata_chunks_of(dir / "out.png");
    // Each counts as written, 14 bytes; the first ones are kept, in order, up to the bound.
    ASSERT_EQ((size_t{8} << 20) / 14, out.size());
    for (size_t n = 0; n < out.size(); n += 99991)
        ASSERT_EQ(static_cast<uint8_t>('a' + n % 26), out[n].data[0]) << "chunk " << n;
    // An animation is held whole (28 MB here); the kept chunks take 10 bytes each, about 6 MB.
    // A vector or string per chunk would take several times the file.
    if (!sanitized_build) {
        EXPECT_LT(run.peak_rss_kib, 28 * 1024 + 48 * 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, MetadataBound,
                         ::testing::Values(Where::still_before_image_data, Where::still_after_image_data,
                                           Where::between_frames));

} // namespace
} // namespace lumnex_test
