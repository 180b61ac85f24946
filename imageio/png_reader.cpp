#include "png_reader.h"

namespace lumnex_io {

bool PngReader::read_structure()
{
    if (!decoder_.read_header()) {
        if (!decoder_.animated())
            return fail(decoder_.error());
        apng_ = std::make_unique<ApngReader>(input_.whole());
        return apng_->read_structure();
    }
    input_.read_once();
    const PngHeader &header = decoder_.header();
    info_.width = header.width;
    info_.height = header.height;
    info_.frames = 1;
    info_.with_alpha = header.has_transparency;
    info_.decoded_pixels = uint64_t{header.width} * header.height;
    info_.largest_frame_pixels = info_.decoded_pixels;
    return true;
}

uint64_t PngReader::memory() const
{
    if (apng_ != nullptr)
        return apng_->memory();
    return uint64_t{LUMNEX_BYTES_PER_PIXEL} * info_.width * info_.height;
}

bool PngReader::read_default_image(uint8_t *rgba, size_t stride)
{
    if (apng_ != nullptr)
        return apng_->read_default_image(rgba, stride);
    return fail("a still PNG has no image outside an animation");
}

bool PngReader::next_image(FrameTiming &timing)
{
    if (apng_ != nullptr)
        return apng_->next_image(timing);
    canvas_ = Canvas(info_.width, info_.height);
    if (!decoder_.read_pixels(canvas_.row(0), canvas_.stride()))
        return fail(decoder_.error());
    info_.metadata = decoder_.metadata();
    return true;
}

bool PngReader::start_rows()
{
    canvas_ = Canvas(info_.width, info_.height);
    return decoder_.start_rows() || fail(decoder_.error());
}

bool PngReader::read_rows(uint32_t end)
{
    if (!decoder_.read_rows(canvas_.row(0), canvas_.stride(), end))
        return fail(decoder_.error());
    if (end < info_.height)
        return true;
    if (!decoder_.finish_rows())
        return fail(decoder_.error());
    info_.metadata = decoder_.metadata();
    return true;
}

} // namespace lumnex_io
