#include "deflate_segments.h"

#include "row_filters.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace lumnex_io {

namespace {

constexpr uint8_t filter_sub = 1; // PNG filter type 1: each byte minus the one a pixel to its left
constexpr uint8_t filter_up = 2;  // PNG filter type 2: each byte minus the byte above it

// The RGB layouts' differences four pixels at a time: sixteen byte subtractions in one vector,
// then in each 64-bit half the two pixels' colours packed into six bytes, the alphas dropped,
// and stored as eight, of which the next store overwrites the last two. GCC's and clang's
// vector types, which they lower to SSE2 on x86-64 and to NEON on ARM: one portable loop, no
// per-processor path. A byte loop over three of every four bytes did not vectorise and cost
// more than igzip's compression; one pixel a 32-bit word at a time took 40% of a 4096x4096 RGB
// tiling's time at -j 1 (docs/performance.md). Little-endian, as the stores assume.
using ByteVector = uint8_t __attribute__((vector_size(16)));
using WordVector = uint64_t __attribute__((vector_size(16)));

// In each 64-bit half, two RGBA pixels' colours: RGB RGB in its low six bytes.
WordVector colours_of(WordVector two_pixels)
{
    return (two_pixels & 0xffffffu) | ((two_pixels >> 8) & 0xffffff000000u);
}

// The colour differences of the RGBA pixels [x, width) of row against those of other, stored
// three bytes a pixel from out + 3x. out has room for two bytes more.
void store_colour_differences(const uint8_t *row, const uint8_t *other, size_t x, size_t width, uint8_t *out)
{
    for (; x + 4 <= width; x += 4) {
        ByteVector a, b;
        std::memcpy(&a, row + 4 * x, sizeof a);
        std::memcpy(&b, other + 4 * x, sizeof b);
        const WordVector colours = colours_of(reinterpret_cast<WordVector>(a - b));
        const uint64_t first = colours[0], second = colours[1];
        std::memcpy(out + 3 * x, &first, 8);
        std::memcpy(out + 3 * x + 6, &second, 8);
    }
    for (; x < width; ++x) // the last pixels, fewer than four
        for (size_t c = 0; c < 3; ++c)
            out[3 * x + c] = static_cast<uint8_t>(row[4 * x + c] - other[4 * x + c]);
}

// One filtered row of the plain formats: the filter type, then each byte minus the one above
// (above given) or the one a pixel to the left (above null). The Up filter serves the fast
// and standard levels: a 4x output comes in groups of four nearly equal rows, which Up turns
// into runs of zeros whatever the width, while None needs a match one row back, out of
// deflate's 32 KiB reach on wide images; the other filters and libpng's adaptive choice cost
// more time for little or no gain. Plain loops, one for each layout and filter, with no test
// inside: testing per byte was several times slower (docs/performance.md).
void filter_plain_row(const uint8_t *__restrict row, const uint8_t *__restrict above, uint32_t width, bool with_alpha,
                      uint8_t *__restrict out)
{
    // width is at least 1: the first pixel has nothing to its left, which Sub takes as zeros.
    if (above == nullptr) {
        *out++ = filter_sub;
        if (with_alpha) {
            for (size_t i = 0; i < 4; ++i)
                out[i] = row[i];
            for (size_t i = 4; i < size_t{4} * width; ++i)
                out[i] = static_cast<uint8_t>(row[i] - row[i - 4]);
            return;
        }
        for (size_t c = 0; c < 3; ++c)
            out[c] = row[c];
        store_colour_differences(row, row - 4, 1, width, out);
        return;
    }
    *out++ = filter_up;
    if (with_alpha) {
        for (size_t i = 0; i < size_t{4} * width; ++i)
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        return;
    }
    store_colour_differences(row, above, 0, width, out);
}

// The ways the best level filters a band, tried in turn. repeat_up_else_none: Up on a row that
// repeats the one above (all zeros), None on the others; on wide outputs, where None's matches
// one row back are out of deflate's reach, it kept None's matches within each row and compressed
// the 4x rows' repeats to nothing (freeciv trident's roads.png: 8% smaller than the best of the
// other three).
enum class BandFilters { up, none, least_magnitude, repeat_up_else_none };
constexpr BandFilters best_candidates[] = {BandFilters::up, BandFilters::none, BandFilters::least_magnitude,
                                           BandFilters::repeat_up_else_none};

// zlib's second opinions on a small band at the best level (make_small_band_engines): the
// filtered bytes up to which a band is tried, and the largest libdeflate segment worth trying to
// beat. Over freeciv, lbreakout2 and mirrormagic, zlib 9 came out smaller than libdeflate 12 on
// 24 of 122 such bands, all but one where libdeflate made under 11 KB (tiny sprites, 4-bit frames,
// flat bars, noisy gradients), by up to 9%; the one, of 25 KB, lost 4% and its file stays well
// below optipng -o2's. The trials on the larger segments had taken 13% of the best level's time
// and most of a small sheet's (docs/performance.md, "best's second opinions").
constexpr uint64_t small_band_bytes = uint64_t{1} << 20;
constexpr size_t second_opinion_bytes = size_t{16} << 10;

// The magnified RGBA bytes up to which a still's bands have libdeflate's level 12
// (deflate_engine.h): up to four bands of 4 MiB (a 512x512 sheet at 4x), as many as the memory
// budget lets run at once; a larger still's have 11. 12 made segments 2-9% smaller than 11 in
// twice its time. On a still whose bands all run at once that is about a second, freeciv
// trident's roads.png needs it to stay below optipng -o2, and mirrormagic's 512x512 sheets came
// out 2-5% smaller; on the larger stills of bench/best_vs_optipng.sh (five to eight bands, two
// rounds of them) it took 8% more of the whole set's time for files 0.2% smaller.
constexpr uint64_t thorough_still_bytes = uint64_t{16} << 20;

// The trials, each a way of filtering and an engine of make_small_band_engines, in its order
// (zlib's default, filtered, Huffman-only and RLE strategies): those that ever won there. None
// suited the 4-bit frames, the per-row choice the others; repeat_up_else_none made the sprite
// frames of lbreakout2's Moiree 4% smaller than either.
struct SecondOpinion {
    BandFilters way;
    size_t strategy;
};
constexpr SecondOpinion second_opinions[] = {
    {BandFilters::none, 0},            {BandFilters::none, 1},            {BandFilters::least_magnitude, 0},
    {BandFilters::least_magnitude, 1}, {BandFilters::least_magnitude, 2}, {BandFilters::least_magnitude, 3},
    {BandFilters::repeat_up_else_none, 0},
};

RowFilter filter_for(BandFilters way, const uint8_t *row, const uint8_t *above, size_t size, unsigned bpp,
                     uint8_t *scratch)
{
    switch (way) {
    case BandFilters::up: return above == nullptr ? RowFilter::sub : RowFilter::up;
    case BandFilters::none: return RowFilter::none;
    case BandFilters::repeat_up_else_none:
        return above != nullptr && std::memcmp(row, above, size) == 0 ? RowFilter::up : RowFilter::none;
    case BandFilters::least_magnitude: break;
    }
    return least_magnitude_filter(row, above, size, bpp, scratch);
}

} // namespace

bool BandCompressor::compress(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width,
                              const ImageCoding &coding, bool first, bool last, DeflateSegment &out)
{
    if (engine_ == nullptr || level_ != coding.compression) {
        engine_ = make_deflate_engine(coding.compression);
        level_ = coding.compression;
        if (engine_ == nullptr)
            return false;
    }
    SegmentBytes bytes;
    bytes.bytes.swap(out.bytes);
    if (first) {
        bytes.make_room(2);
        zlib_header(bytes.bytes.data(), coding.compression);
        bytes.used = 2;
    }
    const bool plain = coding.compression != Compression::best && coding.format.palette.empty() &&
                       (coding.format.layout == PixelLayout::rgb || coding.format.layout == PixelLayout::rgba);
    const bool ok = plain ? compress_plain(rows, stride, count, width, coding.format.has_alpha(), last, bytes, out)
                          : compress_best(rows, stride, count, width, coding, first, last, bytes, out);
    bytes.bytes.resize(bytes.used);
    out.bytes.swap(bytes.bytes);
    return ok;
}

bool BandCompressor::compress_plain(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width, bool with_alpha,
                                    bool last, SegmentBytes &bytes, DeflateSegment &out)
{
    if (!engine_->begin())
        return false;
    out.adler = 1; // the Adler-32 of nothing
    out.filtered_size = 0;
    const size_t filtered_size = 1 + size_t{with_alpha ? 4u : 3u} * width;
    filtered_.resize(filtered_size + 2); // the last RGB pixels are stored as eight bytes
    for (uint32_t y = 0; y < count; ++y) {
        const uint8_t *row = rows + y * stride;
        filter_plain_row(row, y == 0 ? nullptr : row - stride, width, with_alpha, filtered_.data());
        out.adler = libdeflate_adler32(out.adler, filtered_.data(), filtered_size);
        out.filtered_size += filtered_size;
        if (!engine_->write(filtered_.data(), filtered_size, bytes))
            return false;
    }
    return engine_->finish(last, bytes);
}

bool BandCompressor::compress_best(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width,
                                   const ImageCoding &coding, bool first, bool last, SegmentBytes &bytes,
                                   DeflateSegment &out)
{
    const PixelFormat &format = coding.format;
    const unsigned bpp = format.bytes_per_pixel();
    const size_t row_size = format.row_bytes(width);
    const PixelPacker packer(format);
    packed_.resize(row_size * count);
    for (uint32_t y = 0; y < count; ++y)
        packer.pack(rows + y * stride, width, packed_.data() + y * row_size);
    filtered_.resize(row_size + 1);
    std::vector<uint8_t> scratch(row_size + 1);

    // Each way ranked by its size with the quick engine, the smallest made with the best.
    std::unique_ptr<DeflateEngine> &ranking = coding.animation ? frame_ranking_ : ranking_;
    if (ranking == nullptr && (ranking = make_ranking_engine(coding.animation)) == nullptr)
        return false;
    BandFilters chosen = best_candidates[0];
    size_t least = SIZE_MAX;
    for (BandFilters way : best_candidates) {
        if (!ranking->begin())
            return false;
        trial_.used = 0;
        filter_band(static_cast<int>(way), row_size, bpp, count, *ranking, trial_, scratch);
        if (!ranking->finish(true, trial_))
            return false;
        if (trial_.used < least) {
            least = trial_.used;
            chosen = way;
        }
    }
    // A large output's bands hold 1 MiB of magnified rows or less, a small output's more
    // (png_band_codec.h), or it is one band. The last band of a small output, shorter, is taken
    // as a large one's. Only a still of at most thorough_still_bytes has libdeflate's most
    // thorough level; an animation's frames, whatever their size, have an engine of their own.
    out.filtered_size = uint64_t{row_size + 1} * count;
    const bool large_output = !(first && last) && uint64_t{4} * width * count <= (uint64_t{1} << 20);
    const bool small_band = !coding.animation && !large_output && out.filtered_size <= small_band_bytes;
    const bool thorough = !large_output && coding.image_bytes <= thorough_still_bytes;
    if (coding.animation && frame_engine_ == nullptr && (frame_engine_ = make_frame_engine()) == nullptr)
        return false;
    if (!coding.animation && !thorough && large_output_engine_ == nullptr &&
        (large_output_engine_ = make_large_output_engine()) == nullptr)
        return false;
    DeflateEngine &engine = coding.animation ? *frame_engine_ : thorough ? *engine_ : *large_output_engine_;
    if (!engine.begin())
        return false;
    const size_t start = bytes.used;
    out.adler = filter_band(static_cast<int>(chosen), row_size, bpp, count, engine, bytes, scratch);
    if (!engine.finish(last, bytes))
        return false;
    if (!small_band || bytes.used - start > second_opinion_bytes)
        return true;
    // A small segment: zlib's opinions too, the smallest kept.
    if (small_band_engines_.empty() && (small_band_engines_ = make_small_band_engines()).empty())
        return false;
    for (const SecondOpinion &trial : second_opinions) {
        DeflateEngine &opinion = *small_band_engines_[trial.strategy];
        if (!opinion.begin())
            return false;
        trial_.used = 0;
        const uint32_t adler = filter_band(static_cast<int>(trial.way), row_size, bpp, count, opinion, trial_, scratch);
        if (!opinion.finish(last, trial_))
            return false;
        if (trial_.used < bytes.used - start) {
            out.adler = adler; // of the rows filtered this way
            bytes.used = start;
            bytes.make_room(trial_.used);
            std::memcpy(bytes.bytes.data() + start, trial_.bytes.data(), trial_.used);
            bytes.used = start + trial_.used;
        }
    }
    return true;
}

uint32_t BandCompressor::filter_band(int way, size_t row_size, unsigned bpp, uint32_t count, DeflateEngine &engine,
                                     SegmentBytes &bytes, std::vector<uint8_t> &scratch)
{
    uint32_t adler = 1;
    for (uint32_t y = 0; y < count; ++y) {
        const uint8_t *row = packed_.data() + y * row_size;
        const uint8_t *above = y == 0 ? nullptr : row - row_size;
        filter_row(filter_for(static_cast<BandFilters>(way), row, above, row_size, bpp, scratch.data()), row, above,
                   row_size, bpp, filtered_.data());
        adler = libdeflate_adler32(adler, filtered_.data(), row_size + 1);
        engine.write(filtered_.data(), row_size + 1, bytes); // buffers only: cannot fail
    }
    return adler;
}

void zlib_header(uint8_t header[2], Compression level)
{
    // As deflate writes it: method 8 with a 2^15 window, and a level hint in FLEVEL.
    unsigned value = ((8u + ((15u - 8u) << 4)) << 8) | (zlib_level_hint(level) << 6);
    value += 31 - value % 31;
    header[0] = static_cast<uint8_t>(value >> 8);
    header[1] = static_cast<uint8_t>(value);
}

uint32_t combine_adler(uint32_t first, uint32_t second, uint64_t second_size)
{
    // A segment is a band of a few MiB, far inside z_off_t's range.
    return static_cast<uint32_t>(adler32_combine(first, second, static_cast<z_off_t>(second_size)));
}

void append_adler(uint32_t adler, std::vector<uint8_t> &bytes)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(adler >> shift));
}

} // namespace lumnex_io
