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
    if (colour == 0) {
        count_ += zero_seen_ ? 0 : 1;
        zero_seen_ = true;
        return count_ <= 256;
    }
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
    opaque_ = opaque_ && other.opaque_;
    grey_ = grey_ && other.grey_;
    many_colours_ = many_colours_ || other.many_colours_;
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
    if (allow_grey && grey_ && !alpha) {
        format.layout = PixelLayout::grey;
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
        std::sort(format.palette.begin(), format.palette.end(), [](const auto &a, const auto &b) {
            if ((a[3] == 255) != (b[3] == 255))
                return a[3] != 255;
            return a < b;
        });
        return format;
    }
    format.layout = allow_grey && grey_ ? PixelLayout::grey_alpha : alpha ? PixelLayout::rgba : PixelLayout::rgb;
    return format;
}

PixelPacker::PixelPacker(const PixelFormat &format) : format_(format)
{
    for (size_t i = 0; i < format.palette.size(); ++i) {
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
        for (uint32_t x = 0; x < width; ++x)
            out[x] = rgba[4 * x];
        return;
    case PixelLayout::palette: break;
    }
    uint32_t last = 0;
    uint8_t last_index = index_of(0);
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t colour = colour_at(rgba + 4 * x);
        if (colour != last) {
            last = colour;
            last_index = index_of(colour);
        }
        out[x] = last_index;
    }
}

} // namespace lumnex_io
