/*
 * Filters a PNG's side chunks one at a time and stores the accepted ones as raw records. take
 * looks the type up in a table, applies the once-only and placement rules, checks the remaining
 * budget, then has a Checker validate the bytes, inflating compressed ones only to inspect and
 * count them. Accepted bytes are appended unchanged to store_, which for_each walks and holds
 * searches. once_seen_ and counted_ carry state from chunk to chunk, so chunks must be offered in
 * file order.
 */
#include "image_metadata.h"

#include "png_bytes.h"

#include <zlib.h>

#include <cstring>

namespace lumnex_io {

namespace {

constexpr size_t chunk_overhead = 12;       // length, type and CRC
constexpr size_t icc_header_size = 128 + 4; // the header and the tag count

// A value is also a bit number in once_seen_ (see take), so the once-only kinds must stay below
// the width of unsigned.
enum class Kind { srgb, gamma, chromaticities, icc_profile, resolution, text, compressed_text, international_text };

struct KnownType {
    char name[5];
    Kind kind;
};

const KnownType known_types[] = {
    {"sRGB", Kind::srgb},
    {"gAMA", Kind::gamma},
    {"cHRM", Kind::chromaticities},
    {"iCCP", Kind::icc_profile},
    {"pHYs", Kind::resolution},
    {"tEXt", Kind::text},
    {"zTXt", Kind::compressed_text},
    {"iTXt", Kind::international_text},
};

// Compares four bytes and no more, since a chunk's type has no NUL after it. The result points
// into the static table, so it stays valid; null means an unknown type.
const KnownType *known(const uint8_t *type)
{
    for (const KnownType &known : known_types)
        if (std::memcmp(type, known.name, 4) == 0)
            return &known;
    return nullptr;
}

// Reads four bytes, so callers check the size first.
bool is_png_number(const uint8_t *p) { return be32(p) <= largest_png_number; }

// A keyword at the start of data: its length, the NUL's offset, or 0 when there is none.
size_t keyword_length(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0; // and data may be null
    // 79 characters and their NUL make 80 bytes: a NUL at offset 79 is still found, one at offset
    // 80 is not. A NUL at offset 0 gives length 0, the same answer as no keyword.
    const void *nul = std::memchr(data, 0, size < 80 ? size : 80);
    if (nul == nullptr)
        return 0;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t *>(nul) - data);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        if (!((c >= 32 && c <= 126) || c >= 161))
            return 0;
        // Testing i == 0 first keeps data[i - 1] inside the buffer.
        if (c == ' ' && (i == 0 || i + 1 == length || data[i - 1] == ' '))
            return 0;
    }
    return length;
}

bool has_nul(const uint8_t *data, size_t size) { return size > 0 && std::memchr(data, 0, size) != nullptr; }

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF) without a NUL.
bool is_utf8(const uint8_t *p, size_t size)
{
    const uint8_t *end = p + size;
    while (p < end) {
        const uint8_t c = *p++;
        if (c == 0)
            return false;
        if (c < 0x80)
            continue;
        int more;
        // Narrowing the second byte alone shuts out the bad ranges: E0 80 80 is overlong (80 is
        // below A0), ED A0 80 is a surrogate (A0 is above 9F), and F4 90 80 80 lies past U+10FFFF.
        uint8_t low = 0x80, high = 0xBF; // the range of the byte after the first
        // Lead bytes C0 and C1 could only start overlong forms, so they fall through to the
        // rejection.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length test comes first, so a sequence cut off by the end is refused before its
        // bytes are read.
        if (end - p < more || *p < low || *p > high)
            return false;
        for (int i = 1; i < more; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += more;
    }
    return true;
}

// Inflates one whole zlib stream that must fill data exactly and give at most limit bytes.
bool inflate_within(const uint8_t *data, size_t size, size_t limit, std::vector<uint8_t> &out)
{
    out.clear();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef *>(data);
    // take has already held size to kept_metadata_limit, so the cast to uInt loses nothing.
    stream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    try {
        // Grows in steps, so that a bomb costs no more than the limit and a step.
        while (status == Z_OK && out.size() <= limit) {
            const size_t step = 64 << 10, have = out.size();
            out.resize(have + step);
            stream.next_out = out.data() + have;
            stream.avail_out = static_cast<uInt>(step);
            status = inflate(&stream, Z_NO_FLUSH);
            // Trims the step to what was written, so out.size() is the true total that the loop
            // and the last test compare with limit.
            out.resize(have + (step - stream.avail_out));
        }
    } catch (...) {
        inflateEnd(&stream);
        throw;
    }
    inflateEnd(&stream);
    // A truncated stream does not reach Z_STREAM_END: inflate runs out of input and its error ends
    // the loop. The size is tested again because the last step may finish the stream beyond limit.
    return status == Z_STREAM_END && stream.avail_in == 0 && out.size() <= limit;
}

// Judges one chunk, whose borrowed bytes must outlive it. inflated_ stays empty for a kind without
// compressed data, which then counts 0 inflated bytes.
class Checker {
public:
    Checker(const uint8_t *data, size_t size, size_t inflate_limit)
        : data_(data), size_(size), inflate_limit_(inflate_limit)
    {
    }

    // Whether the chunk is valid; inflated() is then what its compressed data gave.
    bool valid(Kind kind, bool colour_image)
    {
        switch (kind) {
        case Kind::srgb: return size_ == 1 && data_[0] <= 3;
        case Kind::gamma: return size_ == 4 && is_png_number(data_) && be32(data_) > 0;
        case Kind::chromaticities:
            if (size_ != 32)
                return false;
            // The eight numbers are x and y in turn, so the odd indexes are the y values: i = 1
            // reads bytes 4 to 7.
            for (size_t i = 0; i < 8; ++i)
                if (!is_png_number(data_ + 4 * i) || (i % 2 == 1 && be32(data_ + 4 * i) == 0))
                    return false;
            return true;
        case Kind::resolution:
            return size_ == 9 && is_png_number(data_) && is_png_number(data_ + 4) && be32(data_) > 0 &&
                   be32(data_ + 4) > 0 && data_[8] <= 1;
        case Kind::icc_profile: {
            size_t at = 0;
            if (!keyword(at) || !compressed(at))
                return false;
            const size_t length = inflated_.size();
            // The length test must precede the reads at offsets 0 and 16, where the header keeps
            // the profile's size and its colour space.
            return colour_image && length >= icc_header_size && be32(inflated_.data()) == length &&
                   std::memcmp(inflated_.data() + 16, "RGB ", 4) == 0;
        }
        case Kind::text: {
            size_t at = 0;
            // A found keyword means its NUL lies inside the data, so at is at most size_ and the
            // subtraction cannot wrap. Empty text is valid.
            return keyword(at) && !has_nul(data_ + at, size_ - at);
        }
        case Kind::compressed_text: {
            size_t at = 0;
            return keyword(at) && compressed(at) && !has_nul(inflated_.data(), inflated_.size());
        }
        case Kind::international_text: {
            size_t at = 0;
            // The method of uncompressed text is to be ignored.
            if (!keyword(at) || size_ - at < 2 || data_[at] > 1 || (data_[at] == 1 && data_[at + 1] != 0))
                return false;
            const bool is_compressed = data_[at] == 1;
            at += 2;
            const size_t language = field(at);
            if (language == size_)
                return false;
            for (size_t i = at; i < language; ++i)
                if (!((data_[i] >= 'a' && data_[i] <= 'z') || (data_[i] >= 'A' && data_[i] <= 'Z') ||
                      (data_[i] >= '0' && data_[i] <= '9') || data_[i] == '-'))
                    return false;
            at = language + 1;
            // When the language tag's NUL was the last byte, at equals size_ and field returns
            // size_, so the chunk is refused.
            const size_t translated = field(at);
            if (translated == size_ || !is_utf8(data_ + at, translated - at))
                return false;
            at = translated + 1;
            if (!is_compressed)
                return is_utf8(data_ + at, size_ - at);
            return inflate_within(data_ + at, size_ - at, inflate_limit_, inflated_) &&
                   is_utf8(inflated_.data(), inflated_.size());
        }
        }
        return false;
    }

    size_t inflated_size() const { return inflated_.size(); }

private:
    // A keyword and its NUL from at; at moves past them.
    bool keyword(size_t &at)
    {
        const size_t length = keyword_length(data_, size_);
        // Without a keyword at becomes 1, which may lie past the data, so callers test the result
        // before using at.
        at = length + 1;
        return length > 0;
    }
    // Compression method 0 and a zlib stream from at to the end.
    bool compressed(size_t at)
    {
        return size_ - at >= 1 && data_[at] == 0 &&
               inflate_within(data_ + at + 1, size_ - at - 1, inflate_limit_, inflated_);
    }
    // The offset of the NUL that ends a field starting at at, or size_ when there is none.
    size_t field(size_t at) const
    {
        const void *nul = at < size_ ? std::memchr(data_ + at, 0, size_ - at) : nullptr;
        return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data_) : size_;
    }

    const uint8_t *data_;
    size_t size_;
    size_t inflate_limit_;
    std::vector<uint8_t> inflated_;
};

} // namespace

bool ImageMetadata::is_metadata(const uint8_t *type) { return known(type) != nullptr; }

bool ImageMetadata::is_colour(const uint8_t *type)
{
    const KnownType *chunk = known(type);
    return chunk != nullptr && (chunk->kind == Kind::srgb || chunk->kind == Kind::gamma ||
                                chunk->kind == Kind::chromaticities || chunk->kind == Kind::icc_profile);
}

bool ImageMetadata::holds(const char *type) const
{
    bool found = false;
    for_each([&](const uint8_t *kept, const uint8_t *, size_t) { found = found || std::memcmp(kept, type, 4) == 0; });
    return found;
}

// True means the type is one this class decides on, not that the chunk was kept: a dropped chunk
// returns true as well.
bool ImageMetadata::take(const uint8_t *type, const uint8_t *data, size_t size, const ChunkPlace &place)
{
    const KnownType *chunk = known(type);
    if (chunk == nullptr)
        return false;
    const Kind kind = chunk->kind;
    const bool is_text = kind == Kind::text || kind == Kind::compressed_text || kind == Kind::international_text;
    if (!is_text) {
        const unsigned bit = 1u << static_cast<unsigned>(kind);
        const bool repeated = (once_seen_ & bit) != 0;
        // Marked before the place and the contents are checked, so an invalid gAMA still uses up
        // the one turn and a valid one after it is dropped.
        once_seen_ |= bit;
        const bool in_place =
            kind == Kind::resolution ? !place.after_image_data : !place.after_image_data && !place.after_palette;
        if (repeated || !in_place)
            return true;
    }
    // counted_ never passes the limit, so this cannot wrap. Comparing by subtraction also keeps a
    // huge size from overflowing a sum.
    const size_t left = kept_metadata_limit - counted_;
    if (size > left || left - size < chunk_overhead)
        return true;
    // The inflated bytes may use only what the chunk's own cost leaves: with nothing counted yet,
    // 1000 bytes of data leave 8388608 - 1000 - 12 = 8387596.
    Checker checker(data, size, left - size - chunk_overhead);
    if (!checker.valid(kind, place.colour_image))
        return true;
    const uint8_t length[4] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    // If an insert runs out of memory, cutting back to this size removes the partial record, which
    // would otherwise throw off for_each's walk from record to record.
    const size_t before = store_.size();
    try {
        store_.insert(store_.end(), type, type + 4);
        store_.insert(store_.end(), length, length + 4);
        store_.insert(store_.end(), data, data + size);
    } catch (...) {
        store_.resize(before);
        throw;
    }
    // Counted only once the record is whole, so a throw above leaves the budget as it was.
    counted_ += chunk_overhead + size + checker.inflated_size();
    return true;
}

} // namespace lumnex_io
