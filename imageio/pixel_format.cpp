/*
 * Surveys RGBA pixels for the smallest PNG layout that holds them exactly, then packs rows into
 * that layout. While adding rows, a survey narrows what is known of the pixels; merging joins the
 * surveys of separate threads, and choosing turns the result into a format with a sorted palette.
 * A packer built from that format finds each colour's palette index through a hash table, so the
 * rows it packs must hold the colours that were surveyed.
 */
#include "pixel_format.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace lumnex_io {

namespace {

uint32_t colour_at(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The fewest bits a sample of which count values may be told apart: 1, 2, 4 or 8.
unsigned depth_for_entries(size_t count)
{
    return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
}

// The fewest bits that hold each grey value exactly (v = k * 255 / (2^bits - 1)).
unsigned depth_for_greys(const std::array<bool, 256> &seen)
{
    for (unsigned bits : {1u, 2u, 4u}) {
        // Depth 2 has step 255 / 3 = 85, so it fits 0, 85, 170 and 255 alone; a single grey of 100
        // fails all three steps and gives 8.
        const unsigned step = 255 / ((1u << bits) - 1);
        bool fits = true;
        for (unsigned v = 0; v < 256 && fits; ++v)
            fits = !seen[v] || v % step == 0;
        if (fits)
            return bits;
    }
    return 8;
}

// A slot in a 512-entry table, from a multiplicative hash.
size_t slot_of(uint32_t key) { return (key * 2654435761u) >> 23; }

} // namespace

unsigned PixelFormat::bytes_per_pixel() const
{
    switch (layout) {
    case PixelLayout::rgba: return 4;
    case PixelLayout::rgb: return 3;
    case PixelLayout::grey_alpha: return 2;
    case PixelLayout::grey:
    case PixelLayout::palette: break;
    }
    return 1;
}

size_t PixelFormat::row_bytes(uint32_t width) const
{
    if (bit_depth == 8)
        return size_t{bytes_per_pixel()} * width;
    return (size_t{width} * bit_depth + 7) / 8;
}

int PixelFormat::png_colour_type() const
{
    switch (layout) {
    case PixelLayout::rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    case PixelLayout::rgb: return PNG_COLOR_TYPE_RGB;
    case PixelLayout::grey_alpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PixelLayout::grey: return PNG_COLOR_TYPE_GRAY;
    case PixelLayout::palette: break;
    }
    return PNG_COLOR_TYPE_PALETTE;
}

size_t PixelFormat::transparent_entries() const
{
    size_t entries = 0;
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i][3] != 255)
            entries = i + 1;
    return entries;
}

PixelFormat plain_format(bool with_alpha)
{
    PixelFormat format;
    format.layout = with_alpha ? PixelLayout::rgba : PixelLayout::rgb;
    return format;
}

bool ColourSurvey::insert(uint32_t colour)
{
    // 0 marks an empty slot, so the colour 0 is counted through a flag and never enters the table.
    if (colour == 0) {
        count_ += zero_seen_ ? 0 : 1;
        zero_seen_ = true;
        return count_ <= 256;
    }
    // Linear probing ends because at most 256 of the 512 slots are filled: the 257th colour is
    // refused before it is stored.
    for (size_t slot = slot_of(colour);; slot = (slot + 1) % colours_.size()) {
        if (colours_[slot] == colour)
            return true;
        if (colours_[slot] == 0) {
            if (++count_ > 256)
                return false;
            colours_[slot] = colour;
            return true;
        }
    }
}

void ColourSurvey::add(const uint8_t *rows, size_t stride, uint32_t count, uint32_t width)
{
    for (uint32_t y = 0; y < count; ++y) {
        const uint8_t *row = rows + y * stride;
        uint32_t last = ~colour_at(row); // a colour other than the first
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t colour = colour_at(row + 4 * x);
            if (colour == last) // runs are the rule in pixel art
                continue;
            last = colour;
            opaque_ = opaque_ && (colour >> 24) == 255;
            grey_ = grey_ && (colour & 0xff) == ((colour >> 8) & 0xff) && (colour & 0xff) == ((colour >> 16) & 0xff);
            if (!many_colours_ && !insert(colour))
                many_colours_ = true;
            if (many_colours_ && !opaque_ && !grey_)
                return; // nothing left to learn
        }
    }
}

void ColourSurvey::merge(const ColourSurvey &other)
{
    // A survey that saw no rows changes nothing here, since its opaque and grey flags are still
    // true.
    opaque_ = opaque_ && other.opaque_;
    grey_ = grey_ && other.grey_;
    many_colours_ = many_colours_ || other.many_colours_;
    // Once there are too many colours the set is incomplete, so from then on it is neither
    // extended nor used.
    if (!many_colours_ && other.zero_seen_)
        many_colours_ = !insert(0);
    for (uint32_t colour : other.colours_)
        if (!many_colours_ && colour != 0)
            many_colours_ = !insert(colour);
}

PixelFormat ColourSurvey::choose(bool with_alpha, bool allow_grey) const
{
    PixelFormat format;
    const bool alpha = with_alpha && !opaque_;
    // Opaque grey has at most 256 colours, so the set holds every grey value.
    const bool plain_grey = allow_grey && grey_ && !alpha;
    unsigned grey_depth = 8;
    if (plain_grey && !many_colours_) {
        std::array<bool, 256> seen{};
        seen[0] = zero_seen_;
        for (uint32_t colour : colours_)
            if (colour != 0)
                seen[colour & 0xff] = true;
        grey_depth = depth_for_greys(seen);
    }
    // Greys 0, 85, 170 and 255 need 2 bits either way, and grey wins the tie. Greys 0 and 100 need
    // 8 bits as grey but 1 as a palette, so the palette wins.
    if (plain_grey && (many_colours_ || grey_depth <= depth_for_entries(count_))) {
        format.layout = PixelLayout::grey;
        format.bit_depth = grey_depth;
        return format;
    }
    if (!many_colours_) {
        format.layout = PixelLayout::palette;
        if (zero_seen_)
            format.palette.push_back({0, 0, 0, 0});
        for (uint32_t colour : colours_)
            if (colour != 0)
                format.palette.push_back({static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                          static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 24)});
        // Slot order depends on the order of insertion; the colours are distinct, so sorting
        // leaves one possible order. It also puts opaque white last, which PixelPacker's table
        // relies on.
        std::sort(format.palette.begin(), format.palette.end(), [](const auto &a, const auto &b) {
            if ((a[3] == 255) != (b[3] == 255))
                return a[3] != 255;
            return a < b;
        });
        format.bit_depth = depth_for_entries(format.palette.size());
        return format;
    }
    // Grey here means grey with alpha: without alpha, grey of many colours has already returned
    // above.
    format.layout = allow_grey && grey_ ? PixelLayout::grey_alpha : alpha ? PixelLayout::rgba : PixelLayout::rgb;
    return format;
}

// Keeps a reference to format, which must outlive the packer: each call of pack reads the layout
// and depth from it.
PixelPacker::PixelPacker(const PixelFormat &format) : format_(format)
{
    for (size_t i = 0; i < format.palette.size(); ++i) {
        // Adding 1 lets the colour 0 be stored, as key 1. Opaque white wraps round to key 0, so
        // its slot still looks empty and it must be the last entry added: a later one could take
        // the slot. index_of stops at that same slot.
        const uint32_t key = colour_at(format.palette[i].data()) + 1;
        size_t slot = slot_of(key);
        while (keys_[slot] != 0)
            slot = (slot + 1) % keys_.size();
        keys_[slot] = key;
        indices_[slot] = static_cast<uint8_t>(i);
    }
}

uint8_t PixelPacker::index_of(uint32_t colour) const
{
    const uint32_t key = colour + 1;
    size_t slot = slot_of(key);
    // A colour missing from the palette ends at an empty slot and yields whatever index lies
    // there, with no error.
    while (keys_[slot] != key && keys_[slot] != 0)
        slot = (slot + 1) % keys_.size();
    return indices_[slot];
}

void PixelPacker::pack(const uint8_t *rgba, uint32_t width, uint8_t *out) const
{
    switch (format_.layout) {
    case PixelLayout::rgba: std::memcpy(out, rgba, size_t{4} * width); return;
    case PixelLayout::rgb:
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = rgba[4 * x + c];
        return;
    case PixelLayout::grey_alpha:
        for (uint32_t x = 0; x < width; ++x) {
            out[2 * x] = rgba[4 * x];
            out[2 * x + 1] = rgba[4 * x + 3];
        }
        return;
    case PixelLayout::grey:
        if (format_.bit_depth == 8) {
            for (uint32_t x = 0; x < width; ++x)
                out[x] = rgba[4 * x];
            return;
        }
        // choose picked a depth whose step divides every grey present, so the division is exact:
        // at 2 bits, 170 / 85 = 2.
        pack_bits(width, out, [rgba, step = 255 / ((1u << format_.bit_depth) - 1)](uint32_t x) {
            return static_cast<uint8_t>(rgba[4 * x] / step);
        });
        return;
    case PixelLayout::palette: break;
    }
    // Starting with the pair for colour 0 spares a test for the first pixel. If 0 is not in the
    // palette its index means nothing, but then no surveyed pixel asks for it.
    uint32_t last = 0;
    uint8_t last_index = index_of(0);
    const auto index_at = [&](uint32_t x) {
        const uint32_t colour = colour_at(rgba + 4 * x);
        if (colour != last) {
            last = colour;
            last_index = index_of(colour);
        }
        return last_index;
    };
    if (format_.bit_depth == 8) {
        for (uint32_t x = 0; x < width; ++x)
            out[x] = index_at(x);
        return;
    }
    pack_bits(width, out, index_at);
}

template <typename SampleAt> void PixelPacker::pack_bits(uint32_t width, uint8_t *out, SampleAt sample_at) const
{
    // The leftmost pixel in the high bits, as PNG packs samples; the last byte padded with zeros.
    const unsigned bits = format_.bit_depth, per_byte = 8 / bits;
    // Three 2-bit samples 1, 2, 3 and a 0 past the width make 01 10 11 00, the byte 0x6c.
    for (uint32_t x = 0; x < width; x += per_byte) {
        unsigned byte = 0;
        for (unsigned i = 0; i < per_byte; ++i)
            byte = byte << bits | (x + i < width ? sample_at(x + i) : 0u);
        *out++ = static_cast<uint8_t>(byte);
    }
}

} // namespace lumnex_io
