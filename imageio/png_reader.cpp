/*
 * Decodes a still PNG itself and passes an animated one on to ApngReader. A header read that fails
 * on an animated file makes read_structure set apng_, and memory, read_default_image and
 * next_image then forward to it. Otherwise they work from info_, decoder_ and canvas_.
 */
#include "png_reader.h"

namespace lumnex_io {

Failure PngReader::read_structure()
{
    Failure failed = decoder_.read_header();
    if (!failed.ok()) {
        if (!decoder_.animated())
            return failed;
        apng_ = std::make_unique<ApngReader>(input_.whole());
        return apng_->read_structure();
    }
    input_.read_once();
    const PngHeader &header = decoder_.header();
    info_.width = header.width;
    info_.height = header.height;
    info_.frames = 1;
    info_.with_alpha = header.has_transparency;
    // Widened before multiplying: 65536 by 65536 is 2^32, which would wrap to 0 in 32 bits.
    info_.decoded_pixels = uint64_t{header.width} * header.height;
    info_.largest_frame_pixels = info_.decoded_pixels;
    return Failure{};
}

uint64_t PngReader::memory() const
{
    if (apng_ != nullptr)
        return apng_->memory();
    return uint64_t{LUMNEX_BYTES_PER_PIXEL} * info_.width * info_.height;
}

Failure PngReader::read_default_image(uint8_t *rgba, size_t stride)
{
    if (apng_ != nullptr)
        return apng_->read_default_image(rgba, stride);
    return fail("a still PNG has no image outside an animation");
}

Failure PngReader::next_image(FrameTiming &timing)
{
    if (apng_ != nullptr)
        return apng_->next_image(timing);
    canvas_ = Canvas(info_.width, info_.height);
    Failure failed = decoder_.read_pixels(canvas_.row(0), canvas_.stride());
    if (failed.ok())
        info_.metadata = decoder_.metadata();
    return failed;
}

// Neither row method looks at apng_, so reads_rows() must be true before either is called.
Failure PngReader::start_rows()
{
    canvas_ = Canvas(info_.width, info_.height);
    return decoder_.start_rows();
}

Failure PngReader::read_rows(uint32_t end)
{
    Failure failed = decoder_.read_rows(canvas_.row(0), canvas_.stride(), end);
    // end is a row position counted from the top; the decoder is finished, and metadata taken,
    // only when it reaches the height.
    if (!failed.ok() || end < info_.height)
        return failed;
    failed = decoder_.finish_rows();
    if (failed.ok())
        info_.metadata = decoder_.metadata();
    return failed;
}

} // namespace lumnex_io
