/*
 * Wraps the image data in an animation's chunks and sends it all through PngEncoder. The images_
 * count, raised by end_image, decides whether data goes down the encoder's own path or into fdAT
 * chunks. Both begin_frame and write_image_data draw numbers from next_sequence, so calls must be
 * made in file order.
 */
#include "apng_writer.h"

#include "png_bytes.h"

namespace lumnex_io {

Failure ApngWriter::begin(uint32_t width, uint32_t height, const PixelFormat &format, const ImageMetadata &metadata,
                          uint32_t frames, uint32_t plays)
{
    Failure failed = encoder_.begin(width, height, format, metadata);
    if (!failed.ok() || frames == 0)
        return failed;
    uint8_t control[8];
    put_be32(control, frames);
    put_be32(control + 4, plays);
    return encoder_.write_chunk("acTL", control, sizeof control);
}

Failure ApngWriter::begin_frame(const Rect &rect, const FrameTiming &timing)
{
    Failure failed = next_sequence();
    if (!failed.ok())
        return failed;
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
    // next_sequence has already moved sequence_ on, so this chunk's number is one less. When frame
    // one is the first image, its fcTL gets 0; frame two's fcTL gets 1 and its fdAT chunks 2, 3
    // and so on.
    return encoder_.write_chunk("fcTL", sequence_ - 1, control, sizeof control);
}

Failure ApngWriter::write_image_data(const uint8_t *data, size_t size)
{
    if (images_ == 0)
        return encoder_.write_image_data(data, size);
    Failure failed = next_sequence();
    return failed.ok() ? encoder_.write_chunk("fdAT", sequence_ - 1, data, size) : failed;
}

Failure ApngWriter::next_sequence()
{
    // PNG's numbers stop at 2^31 - 1, and fcTL and fdAT chunks share one count.
    if (sequence_ == largest_png_number)
        return failure_of(FailureCode::output, "too many frames and chunks for an animated PNG");
    ++sequence_;
    return Failure{};
}

} // namespace lumnex_io
