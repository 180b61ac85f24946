// The hostile-input catalogue: each damaged or malicious PNG goes through the real binary as
// `lumnex IN OUT/result.png`, into an output folder that already holds files of its own.
// A refused input must give exit status 1 and exactly one line on standard error,
// "lumnex: IN: <reason>", with the reason saying what is wrong; no output and no temporary file
// may appear, and everything already in the folder must be exactly as it was. Inputs that
// could make a careless decoder allocate gigabytes must be refused with little memory.
//
// Trailing garbage after IEND is accepted, and the output is the clean file's: the PNG ends at
// IEND, every chunk up to it is checked, and tools and cameras that append data after it are
// common enough that refusing would only fail good images. Everything before IEND, on the other
// hand, is checked: a file cut anywhere, even between the image data and IEND, is refused,
// since a file cut short is how an unfinished copy or download looks (other readers accept a
// file missing only IEND; the message says that this is what is missing). Image data that
// goes on after the image is complete is refused after a few KiB instead of being inflated.
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace lumnex_test {
namespace {

// The sprite with an IDAT cut out of it: offsets in the serialised file.
size_t idat_start(const Png &png)
{
    size_t at = 8;
    for (int i = 0; i < png.find("IDAT"); ++i)
        at += 12 + png.chunks[static_cast<size_t>(i)].data.size();
    return at;
}

Bytes cut(const Bytes &bytes, size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes truncated_at(std::function<size_t(const Png &, const Bytes &)> offset)
{
    Png png = sprite_png();
    Bytes bytes = png.bytes();
    return cut(bytes, offset(png, bytes));
}

Bytes with_bad_crc(const char *type)
{
    Png png = sprite_png();
    png.chunks[static_cast<size_t>(png.find(type))].bad_crc = true;
    return png.bytes();
}

Bytes with_size(uint32_t width, uint32_t height)
{
    Png png = sprite_png();
    png.chunks[0].data = ihdr_data(width, height, 8, 6);
    return png.bytes();
}

Bytes with_chunk_before(const char *before, Chunk chunk)
{
    Png png = sprite_png();
    png.chunks.insert(png.chunks.begin() + png.find(before), std::move(chunk));
    return png.bytes();
}

// A 6x4 palette image whose indices run 0..5 against a palette of entries entries.
Png palette_png(size_t entries)
{
    Bytes palette;
    for (size_t i = 0; i < entries; ++i) {
        palette.push_back(static_cast<uint8_t>(40 * i));
        palette.push_back(90);
        palette.push_back(static_cast<uint8_t>(255 - 40 * i));
    }
    Bytes indices;
    for (uint8_t y = 0; y < 4; ++y)
        for (uint8_t x = 0; x < 6; ++x)
            indices.push_back(static_cast<uint8_t>((x + y) % 6));
    return make_png(6, 4, 3, indices, palette);
}

struct HostileCase {
    const char *name;
    std::function<Bytes()> make;
    // Words of which the reason after "lumnex: IN: " must contain one, ignoring case,
    // separated by '|'; empty for an input that must be accepted.
    const char *reason;
    long max_peak_rss_kib = 0; // 0: no bound
    friend void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.name; }
};

// A refused input must not cost more than the program itself: the decoded image, the colour
// table and the output buffers are all to come after the checks. (Not checked in sanitizer
// builds: see sanitized_build.)
constexpr long small_rss_kib = 32 * 1024;

const HostileCase cases[] = {
    {"empty_file", [] { return Bytes{}; }, "empty"},
    {"only_a_signature", [] { return signature(); }, "truncated|ends early"},
    {"truncated_in_the_signature", [] { return cut(signature(), 5); }, "not a PNG|truncated"},
    {"truncated_in_ihdr", [] { return truncated_at([](const Png &, const Bytes &) { return size_t{20}; }); },
     "truncated"},
    {"truncated_after_ihdr", [] { return truncated_at([](const Png &, const Bytes &) { return size_t{33}; }); },
     "truncated"},
    {"truncated_in_the_idat_header",
     [] { return truncated_at([](const Png &p, const Bytes &) { return idat_start(p) + 6; }); }, "truncated"},
    {"truncated_in_the_image_data",
     [] {
         return truncated_at(
             [](const Png &p, const Bytes &) { return idat_start(p) + 8 + p.chunks[1].data.size() / 2; });
     },
     "truncated"},
    {"truncated_before_iend", [] { return truncated_at([](const Png &, const Bytes &b) { return b.size() - 12; }); },
     "ends without IEND, after the complete image data"},
    {"truncated_in_iend", [] { return truncated_at([](const Png &, const Bytes &b) { return b.size() - 3; }); },
     "truncated"},
    {"bad_crc_in_ihdr", [] { return with_bad_crc("IHDR"); }, "CRC"},
    {"bad_crc_in_idat", [] { return with_bad_crc("IDAT"); }, "CRC"},
    {"bad_crc_in_iend", [] { return with_bad_crc("IEND"); }, "CRC"},
    {"bad_zlib_header",
     [] {
         Png png = sprite_png();
         png.chunks[1].data[0] = 0x79; // a window size zlib does not have
         return png.bytes();
     },
     "corrupt"},
    {"bad_deflate_data",
     [] {
         Png png = sprite_png();
         for (size_t i = 2; i < png.chunks[1].data.size() - 4; i += 3)
             png.chunks[1].data[i] ^= 0xA5;
         return png.bytes();
     },
     "corrupt"},
    {"image_data_ends_early",
     [] {
         Png png = sprite_png();
         png.chunks[1].data = zlib_compress(Bytes(40, 0)); // 9 rows need 9 * 49 bytes
         return png.bytes();
     },
     "corrupt|truncated|not enough"},
    {"zero_width", [] { return with_size(0, 9); }, "zero width"},
    {"zero_height", [] { return with_size(12, 0); }, "zero height"},
    {"million_by_million", [] { return with_size(1000000, 1000000); }, "limit", small_rss_kib},
    {"dimensions_whose_output_overflows", [] { return with_size(1u << 30, 1u << 30); }, "too large|limit",
     small_rss_kib},
    // 60000 x 60000 RGBA: 14.4 GB of zeros in a 14 MB file.
    {"decompression_bomb",
     [] {
         Png png;
         png.chunks.push_back({"IHDR", ihdr_data(60000, 60000, 8, 6)});
         png.chunks.push_back({"IDAT", zero_zlib_stream(uint64_t{60000} * (1 + 4 * 60000))});
         png.chunks.push_back({"IEND", {}});
         return png.bytes();
     },
     "limit", small_rss_kib},
    // A 12x9 sprite's rows of zeros, then 2 GiB more zeros in the same stream: a 2 MB file.
    {"image_data_after_the_image",
     [] {
         Png png = sprite_png();
         png.chunks[1].data = zero_zlib_stream(uint64_t{2} << 30);
         return png.bytes();
     },
     "goes on for more than", small_rss_kib},
    {"palette_index_outside_the_palette", [] { return palette_png(3).bytes(); }, "palette|index"},
    {"missing_plte",
     [] {
         Png png = palette_png(6);
         png.chunks.erase(png.chunks.begin() + png.find("PLTE"));
         return png.bytes();
     },
     "PLTE"},
    {"unknown_critical_chunk_before_idat",
     [] {
         return with_chunk_before("IDAT", Chunk{"QuXt", {1, 2, 3}});
     },
     "critical"},
    {"unknown_critical_chunk_after_idat",
     [] {
         return with_chunk_before("IEND", Chunk{"QuXt", {1, 2, 3}});
     },
     "critical"},
    {"trailing_garbage",
     [] {
         Bytes bytes = sprite_png().bytes();
         const char garbage[] = "appended by some other tool\n\x89PNG";
         bytes.insert(bytes.end(), garbage, garbage + sizeof garbage);
         return bytes;
     },
     ""},
};

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, IsRefusedCleanlyOrReadAsTheCleanFile)
{
    const HostileCase &c = GetParam();
    ScratchFolder dir;
    const std::string input = dir / (std::string(c.name) + ".png");
    const std::string out = dir / "out";
    write_file(input, c.make());
    std::filesystem::create_directories(out + "/older");
    write_file(out + "/keep.png", sprite_png().bytes());
    write_file(out + "/older/notes.txt", std::string("kept"));
    const Snapshot before = snapshot(out);

    RunResult result = run_lumnex({input, out + "/result.png"});
    // Recorded so that the catalogue's messages can be read off a test run.
    RecordProperty("stderr", result.errors);
    std::cout << "[ message  ] " << result.errors;

    if (*c.reason == '\0') {
        ASSERT_EQ(0, result.exit_code) << result.errors;
        EXPECT_EQ("", result.errors);
        const std::string clean = dir / "clean.png";
        write_file(clean, sprite_png().bytes());
        ASSERT_EQ(0, run_lumnex({clean, out + "/clean_result.png"}).exit_code);
        EXPECT_EQ(read_file(out + "/clean_result.png"), read_file(out + "/result.png"));
        return;
    }
    EXPECT_TRUE(refused_in_one_line(result, input, c.reason));
    const Snapshot after = snapshot(out);
    EXPECT_TRUE(before == after) << "before:\n" << describe(before) << "after:\n" << describe(after);
    if (c.max_peak_rss_kib != 0 && !sanitized_build) {
        EXPECT_LT(result.peak_rss_kib, c.max_peak_rss_kib);
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, HostileInput, ::testing::ValuesIn(cases), CaseName());

} // namespace
} // namespace lumnex_test
