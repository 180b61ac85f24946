// image_metadata.h: what a PNG says beside its pixels that the output carries over, and the one
// place that decides which of its chunks are kept.
//
// Magnifying makes new pixels from old ones but does not change what the numbers mean, so the
// colour-space chunks (sRGB, gAMA, cHRM and the ICC profile of iCCP) are copied byte for byte,
// never parsed and rewritten: libpng's writer would add gAMA and cHRM to a lone sRGB and round
// the gamma it was given.
//
// The resolution (pHYs) is kept as it is, not multiplied by 4: the magnified image is the same
// picture shown four times larger, on paper as on screen, as image editors keep the resolution
// when they enlarge; scaled, it would print at the old size, with the old pixels' blockiness
// drawn finer, which a pixel-art magnifier is not for. Its unit may be metres or none (an
// aspect ratio alone), kept either way.
//
// The text chunks (tEXt, zTXt, iTXt) are kept byte for byte, compressed ones never re-encoded,
// in the order they came, those from after the image data (and between an APNG's frames)
// written before it with the others. Everything else is dropped: tRNS and PLTE (the output is
// RGB or RGBA, since the blends make new colours), sBIT, bKGD, hIST and sPLT (they describe the
// input's samples or palette), tIME (the output is a new image), eXIf (its sizes and thumbnail
// are the input's), oFFs, pCAL and sCAL (placement and physical scale of the input's pixel
// grid), and chunks unknown to the program (what they say about the pixels cannot be known).
//
// Only a valid chunk is kept, so that the next program in a pipeline never meets one it
// should not have been given; a dropped chunk is not an error, the image is still good:
// - a keyword (of a text chunk, or iCCP's profile name) is 1 to 79 printable Latin-1 bytes,
//   without leading, trailing or doubled spaces, ended by a NUL;
// - tEXt and zTXt text holds no NUL; iTXt's keyword translation and text are UTF-8 without a
//   NUL, its language tag letters, digits and hyphens;
// - compressed data (zTXt, iTXt, iCCP) uses method 0 and is one whole zlib stream with nothing
//   after it, inflating within the bound below (the method byte of iTXt's uncompressed text
//   is ignored, as readers are told to); an ICC profile is at least 132 bytes, as long as its
//   header says, and for RGB data (the output is RGB, so one for grey data goes too);
// - sRGB's intent is 0 to 3, gAMA is positive, cHRM's values are PNG numbers with non-zero y,
//   pHYs gives positive pixels per unit with unit 0 (none) or 1 (the metre);
// - sRGB, gAMA, cHRM and iCCP come before PLTE and the image data, pHYs before the image data,
//   each once (a repeat is dropped); text may be anywhere.
// The bound: the kept chunks together take at most kept_metadata_limit bytes, each counted as
// written (its data and 12 bytes of length, type and CRC) plus what its compressed data
// inflates to; a chunk that would pass the limit is dropped. So a decompression bomb is never
// carried on, whatever chunk holds it, and many small chunks cost little more than the file.
//
// Not thread-safe; copies are independent.
#ifndef LUMNEX_IMAGEIO_IMAGE_METADATA_H
#define LUMNEX_IMAGEIO_IMAGE_METADATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumnex_io {

constexpr size_t kept_metadata_limit = size_t{8} << 20;

// Where in its file a chunk was found, as far as the rules above care.
struct ChunkPlace {
    bool colour_image = true;      // IHDR's colour type is palette, RGB or RGBA
    bool after_palette = false;    // PLTE came before it
    bool after_image_data = false; // the image data came before it (in an APNG, the first IDAT)
};

class ImageMetadata {
public:
    // One of the chunk types this class decides on (every other is dropped by the readers).
    static bool is_metadata(const uint8_t *type);
    // One of the colour-space chunks: sRGB, gAMA, cHRM, iCCP (which come before PLTE).
    static bool is_colour(const uint8_t *type);
    // Keeps a copy of the chunk (type: four bytes; data: without length and CRC) when it is a
    // valid metadata chunk where it was found and within the bound. Returns false, keeping
    // nothing, for a chunk type that is not metadata (is_metadata). Throws std::bad_alloc.
    bool take(const uint8_t *type, const uint8_t *data, size_t size, const ChunkPlace &place);

    // Calls visit(type, data, size) for each kept chunk in order; type is four bytes, no NUL.
    template <typename Visit>
    void for_each(Visit visit) const
    {
        for (size_t at = 0; at < store_.size();) {
            const uint8_t *head = store_.data() + at;
            const size_t size = size_t{head[4]} << 24 | size_t{head[5]} << 16 | size_t{head[6]} << 8 | head[7];
            visit(head, head + 8, size);
            at += 8 + size;
        }
    }
    bool empty() const { return store_.empty(); }
    // Whether a chunk of this type (four letters) is kept.
    bool holds(const char *type) const;

private:
    // Each kept chunk: its type, its size (four bytes, big-endian) and its data, one after the
    // other, so that a chunk costs 8 bytes more than its data.
    std::vector<uint8_t> store_;
    size_t counted_ = 0;     // towards kept_metadata_limit
    unsigned once_seen_ = 0; // the once-only chunks met so far, kept or not
};

} // namespace lumnex_io

#endif
