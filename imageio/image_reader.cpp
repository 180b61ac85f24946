#include "image_reader.h"

#include "file_formats.h"

#include <vector>

namespace lumnex_io {

InputFile::InputFile(ByteSource &source) : replay_(source)
{
    std::vector<uint8_t> head(longest_signature());
    size_t got = 0;
    while (got < head.size() && replay_.read(head.data() + got, 1))
        ++got;
    replay_.rewind();
    format_ = sniff_format(head.data(), got);
    // An input that can be read again where it lies need not be kept for a second reading.
    direct_ = replay_.random_access();
    if (direct_ != nullptr)
        replay_.stop_keeping();
}

RandomAccessInput &InputFile::whole()
{
    if (direct_ != nullptr)
        return *direct_;
    if (spooled_ == nullptr) {
        replay_.rewind();
        replay_.stop_keeping();
        spooled_ = std::make_unique<SpooledInput>(replay_);
    }
    return *spooled_;
}

} // namespace lumnex_io
