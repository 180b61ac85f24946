// Running out of memory is caught in one place, magnify_file. The band pipeline's workers run on
// threads that no exception may leave, so a failed allocation there comes back as the file's
// FailureCode::memory with the one message; on the calling thread it is thrown on, for
// magnify_file to catch. So does one in libpng's chunk callback, which no exception may cross.
// A codec whose encoder cannot allocate stands in for the lack of memory, and this binary's own
// operator new, which refuses large blocks while a test asks it to.
#include "imageio/band_pipeline.h"
#include "imageio/magnify_file.h"
#include "imageio/png_decoder.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<bool> refusing_large_blocks{false};
constexpr size_t large_block = size_t{1} << 20;

} // namespace

// Weak, since ThreadSanitizer's runtime, linked whole, brings its own: there the test that
// needs this one skips.
__attribute__((weak)) void *operator new(size_t size)
{
    if (refusing_large_blocks && size >= large_block)
        throw std::bad_alloc();
    if (void *block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
__attribute__((weak)) void operator delete(void *block) noexcept { std::free(block); }
__attribute__((weak)) void operator delete(void *block, size_t) noexcept { std::free(block); }

namespace {

class StarvedEncoder : public lumnex_io::BandEncoder {
public:
    bool encode(const uint8_t *, size_t, uint32_t, uint32_t, bool, bool, lumnex_io::EncodedBand &) override
    {
        throw std::bad_alloc();
    }
};

class StarvedCodec : public lumnex_io::BandCodec {
public:
    std::unique_ptr<lumnex_io::BandEncoder> make_encoder() const override { return std::make_unique<StarvedEncoder>(); }
    uint64_t held_while_waiting(uint64_t band_bytes) const override { return band_bytes; }
    uint64_t held_by_encoder(uint64_t) const override { return 0; }
    void join(uint32_t, uint32_t, lumnex_io::EncodedBand &) override {}
};

lumnex_io::Failure encode_starved(unsigned workers)
{
    const uint32_t side = 8;
    const std::vector<uint8_t> pixels(size_t{4} * side * side, 0x80);
    const lumnex_io::RgbaView image{pixels.data(), size_t{4} * side, side, side};
    const lumnex_io::MagnifyChoices choices;
    StarvedCodec codec;
    lumnex_io::BandPlan plan;
    plan.band_rows = 2;
    plan.bands = side / plan.band_rows;
    plan.workers = workers;
    plan.slots = workers;
    const lumnex_io::ImageDataWriter write = [](const uint8_t *, size_t) { return lumnex_io::Failure{}; };
    return lumnex_io::encode_region(image, {0, side, 0, side}, lumnex_io::band_settings(choices), codec, plan, write,
                                    nullptr);
}

TEST(ParallelEncodeOutOfMemory, WorkersHandItOnAsTheFilesFailure)
{
    const lumnex_io::Failure failed = encode_starved(3);
    EXPECT_EQ(lumnex_io::FailureCode::memory, failed.code);
    EXPECT_STREQ("memory", lumnex_io::failure_name(failed.code));
    EXPECT_EQ("out of memory", failed.message);
    EXPECT_FALSE(failed.names_output());
}

TEST(ParallelEncodeOutOfMemory, TheCallingThreadLeavesItToMagnifyFile)
{
    EXPECT_THROW(encode_starved(1), std::bad_alloc);
}

} // namespace

namespace {

// Whether the operator new above is the one in use: its block escapes, so that the call is made.
bool own_operator_new()
{
    static void *volatile block = nullptr;
    refusing_large_blocks = true;
    bool refused = false;
    try {
        block = ::operator new(large_block);
        ::operator delete(block);
    } catch (const std::bad_alloc &) {
        refused = true;
    }
    refusing_large_blocks = false;
    return refused;
}

// A metadata chunk the decoder keeps, too large for the memory left.
TEST(DecoderOutOfMemory, AChunkThatCannotBeKeptIsTheFilesMemoryFailure)
{
    lumnex_test::Png png = lumnex_test::make_png(2, 2, 2, lumnex_test::Bytes(12, 0x40));
    lumnex_test::Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.resize(2 * large_block, 'x');
    png.chunks.insert(png.chunks.begin() + 1, lumnex_test::Chunk{"tEXt", text});
    const lumnex_test::Bytes bytes = png.bytes();
    lumnex_io::MemorySource source(bytes.data(), bytes.size());
    lumnex_io::PngDecoder decoder(source);
    if (!own_operator_new())
        GTEST_SKIP() << "operator new is not this binary's own";
    refusing_large_blocks = true;
    const lumnex_io::Failure failed = decoder.read_header();
    refusing_large_blocks = false;
    EXPECT_EQ(lumnex_io::FailureCode::memory, failed.code);
    EXPECT_EQ("out of memory", failed.message);
}

} // namespace
