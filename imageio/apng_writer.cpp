#include "apng_writer.h"

#include "png_bytes.h"

namespace lumnex_io {

bool ApngWriter::begin(uint32_t width, uint32_t height, const PixelFormat &format, const ImageMetadata &metadata,
                       uint32_t frames, uint32_t plays)
{
    if (!encoder_.begin(width, height, format, metadata))
        return false;
    if (frames == 0)
        return true;
    uint8_t control[8];
    put_be32(control, frames);
    put_be32(control + 4, plays);
    return encoder_.write_chunk("acTL", control, sizeof control);
}

bool ApngWriter::begin_frame(const Rect &rect, const FrameTiming &timing)
{
    if (!next_sequence())
        return false;
    // fcTL after its sequence number: width, height, x, y, delay, dispose op, blend op.
    uint8_t control[22];
    put_be32(control, rect.width);
    put_be32(control + 4, rect.height);
    put_be32(control + 8, rect.x);
    put_be32(control + 12, rect.y);
    put_be16(control + 16, timing.delay_num);
    put_be16(control + 18, timing.delay_den);
    control[20] = dispose_none;
    control[21] = blend_source;
    return encoder_.write_chunk("fcTL", sequence_ - 1, control, sizeof control);
}

bool ApngWriter::write_image_data(const uint8_t *data, size_t size)
{
    if (images_ == 0)
        return encoder_.write_image_data(data, size);
    return next_sequence() && encoder_.write_chunk("fdAT", sequence_ - 1, data, size);
}

bool ApngWriter::next_sequence()
{
    // PNG's numbers stop at 2^31 - 1, and fcTL and fdAT chunks share one count.
    if (sequence_ == largest_png_number) {
        error_ = "too many frames and chunks for an animated PNG";
        return false;
    }
    ++sequence_;
    return true;
}

bool ApngWriter::finish() { return encoder_.finish(); }

} // namespace lumnex_io
