// netpbm.h: the netpbm formats, read and written: PAM (P7) and PPM/PGM (P6, P5), binary.
//
// Read: a PAM of tuple type GRAYSCALE, GRAYSCALE_ALPHA, RGB or RGB_ALPHA (its DEPTH 1, 2, 3 or 4
// to match), a PPM or a PGM, each with a maxval of 1 to 65535 (two bytes a sample past 255, most
// significant first). Samples become 8-bit RGBA as a PNG's do: a maxval of 255 is taken as it is,
// one of 65535 keeps its high byte, any other is scaled to 0..255 and rounded; grey is copied to
// R, G and B, and a missing alpha is 255. The output has alpha when the tuple type does. The
// reader is a still's (image_reader.h): read_structure reads the header from the stream, so the
// size limits apply before the pixels are read; next_image reads the rows onto the canvas. A
// header that breaks the format's rules, a maxval of 0 or over 65535, a DEPTH that does not match
// the tuple type and data that ends early are each refused in one line.
//
// Written: a PAM (RGB or RGB_ALPHA, maxval 255) or, for an output named .ppm, a PPM; a PPM has
// no alpha channel, so an image with alpha is refused there. netpbm output holds one image: an
// animation is refused. Rows go to the sink as the bands arrive, in order; nothing is held but
// the band being written.
#ifndef LUMNEX_IMAGEIO_NETPBM_H
#define LUMNEX_IMAGEIO_NETPBM_H

#include "image_coding.h"
#include "image_output.h"
#include "image_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumnex_io {

class NetpbmReader final : public ImageReader {
public:
    explicit NetpbmReader(InputFile &input) : input_(input), source_(input.stream()) {}
    Failure read_structure() override;
    uint64_t memory() const override { return uint64_t{LUMNEX_BYTES_PER_PIXEL} * info_.width * info_.height; }
    Failure read_default_image(uint8_t *rgba, size_t stride) override;
    Failure next_image(FrameTiming &timing) override;

private:
    Failure read_pam_header();
    Failure read_pnm_header(bool grey);
    // The next header token (PPM/PGM: whitespace-separated, '#' to the line's end a comment).
    Failure token(std::string &word);
    Failure fail_reading() const;

    InputFile &input_;
    ByteSource &source_;
    std::string kind_ = "netpbm"; // PAM, PPM or PGM, for messages
    unsigned depth_ = 0;          // samples a pixel: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    uint32_t maxval_ = 0;
    int pending_ = -1; // a byte read past a token, or -1
};

std::unique_ptr<ImageReader> make_netpbm_reader(InputFile &input);
// ending: the output name's (.pam or .ppm), which says which is written.
std::unique_ptr<ImageOutput> make_netpbm_output(const ImageCoding &coding, const std::string &ending);

} // namespace lumnex_io

#endif
