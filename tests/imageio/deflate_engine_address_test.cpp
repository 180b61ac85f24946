// The fast and default levels write the same bytes wherever the engine's stream state lies in
// memory. ISA-L's level-1/2 compressor filed a stream's third byte in a hash bucket chosen by the
// address of its isal_zstream (deflate_isal.cpp), so one band's bytes changed with address
// randomisation and with the worker that took the band; a program that keeps its stream at one
// address never shows it. So real bands are compressed with the stream placed at addresses
// chosen to reach every level-2 hash bucket, and every placement must give the same segment.
#include "imageio/deflate_engine.h"

#include "support/animations.h"
#include "support/program.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumnex_test {
namespace {

using lumnex_io::Compression;

// ISA-L's bucket for an address, as its faulty path computes it: the crc32 instruction
// (CRC-32C, no inversion) of address >> 16, masked to the level-2 table (32 Ki buckets).
uint32_t bucket_of(uintptr_t address)
{
    uint32_t crc = static_cast<uint32_t>(address >> 16);
    for (int bit = 0; bit < 32; ++bit)
        crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
    return crc & 0x7fffu;
}
constexpr uint32_t bucket_count = 0x8000;
constexpr size_t bucket_step = size_t{1} << 16; // addresses that differ below this share a bucket

// The filtered rows a real 4x output holds (what the program's engine was given), cut into
// bands of whole rows.
std::vector<Bytes> real_bands(const std::string &path, uint32_t rows_per_band)
{
    const Png png = read_chunks(read_bytes(path));
    Bytes data;
    for (const Chunk &chunk : png.chunks)
        if (chunk.type == "IDAT")
            data.insert(data.end(), chunk.data.begin(), chunk.data.end());
    const Bytes &ihdr = png.chunks.at(png.find("IHDR")).data;
    const uint32_t width = be32(ihdr.data()), height = be32(ihdr.data() + 4);
    const size_t row_size = 1 + size_t{4} * width; // the fixtures are 8-bit RGBA
    Bytes rows(row_size * height);
    uLongf size = rows.size();
    EXPECT_EQ(Z_OK, uncompress(rows.data(), &size, data.data(), data.size()));
    std::vector<Bytes> bands;
    for (uint32_t y = 0; y < height; y += rows_per_band) {
        const size_t end = row_size * std::min(height, y + rows_per_band);
        bands.emplace_back(rows.begin() + row_size * y, rows.begin() + end);
    }
    return bands;
}

// Each band as its own segment, given row by row as BandCompressor gives it; the last band ends
// the stream.
Bytes segments(lumnex_io::DeflateEngine &engine, const std::vector<Bytes> &bands, size_t row_size)
{
    Bytes all;
    for (size_t i = 0; i < bands.size(); ++i) {
        lumnex_io::SegmentBytes out;
        EXPECT_TRUE(engine.begin());
        for (size_t at = 0; at < bands[i].size(); at += row_size)
            EXPECT_TRUE(engine.write(bands[i].data() + at, row_size, out));
        EXPECT_TRUE(engine.finish(i + 1 == bands.size(), out));
        all.insert(all.end(), out.bytes.begin(), out.bytes.begin() + out.used);
    }
    return all;
}

// An address range reserved but not backed; one placement at a time is made usable.
class Reservation {
public:
    explicit Reservation(size_t size) : size_(size)
    {
        void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    }
    ~Reservation()
    {
        if (base_ != nullptr)
            munmap(base_, size_);
    }
    uint8_t *base() const { return base_; }
    size_t size() const { return size_; }
    bool open(uint8_t *at, size_t size) { return mprotect(at, size, PROT_READ | PROT_WRITE) == 0; }
    // Gives the pages back, so the next placement starts from zeros and the test stays small.
    void close(uint8_t *at, size_t size)
    {
        madvise(at, size, MADV_DONTNEED);
        mprotect(at, size, PROT_NONE);
    }

private:
    size_t size_;
    uint8_t *base_;
};

struct AddressCase {
    Compression level;
    uint32_t bucket_stride; // 1: every level-2 bucket; more: a sample of them
};

TEST(DeflateEngineAddress, SameBytesWhereverTheStreamLies)
{
    const std::string assets = LUMNEX_ASSETS_DIR;
    // The bundled sample (128 rows of 513 bytes) and the slime (72 rows of 385), in bands of 16
    // rows and as one band each.
    struct Source {
        std::vector<Bytes> bands;
        size_t row_size;
    };
    const std::vector<Source> sources = {
        {real_bands(assets + "/sample-4x.png", 16), 513},
        {real_bands(assets + "/slime-4x.png", 72), 385},
    };
    const size_t state_size = lumnex_io::streaming_state_size();
    // Twice the buckets' worth of 64 KiB steps: enough addresses to find each bucket.
    Reservation reservation(2 * bucket_count * bucket_step + state_size + bucket_step);
    ASSERT_NE(nullptr, reservation.base());
    std::vector<uint8_t *> places(bucket_count, nullptr);
    uint32_t found = 0;
    uint8_t *first = reservation.base() + (bucket_step - reinterpret_cast<uintptr_t>(reservation.base()) % bucket_step);
    for (uint8_t *at = first; at + state_size <= reservation.base() + reservation.size(); at += bucket_step) {
        uint8_t *&place = places[bucket_of(reinterpret_cast<uintptr_t>(at))];
        if (place == nullptr) {
            place = at;
            ++found;
        }
    }
    ASSERT_EQ(bucket_count, found) << "the reservation reaches too few buckets";

    for (const AddressCase &c : {AddressCase{Compression::standard, 1}, AddressCase{Compression::fast, 16}}) {
        SCOPED_TRACE(lumnex_io::deflate_engine_name(c.level) + std::string(c.level == Compression::fast ? " fast" : " default"));
        for (const Source &source : sources) {
            const Bytes want = segments(*lumnex_io::make_deflate_engine(c.level), source.bands, source.row_size);
            uint32_t differing = 0, tried = 0;
            uint8_t *first_differing = nullptr;
            for (uint32_t bucket = 0; bucket < bucket_count; bucket += c.bucket_stride) {
                uint8_t *place = places[bucket];
                ASSERT_TRUE(reservation.open(place, state_size));
                {
                    std::unique_ptr<lumnex_io::DeflateEngine> engine = lumnex_io::make_deflate_engine_at(c.level, place);
                    ASSERT_NE(nullptr, engine);
                    if (segments(*engine, source.bands, source.row_size) != want && differing++ == 0)
                        first_differing = place;
                }
                reservation.close(place, state_size);
                ++tried;
            }
            EXPECT_EQ(0u, differing) << differing << " of " << tried << " placements gave other bytes, the first at "
                                     << static_cast<void *>(first_differing) << " (bucket "
                                     << bucket_of(reinterpret_cast<uintptr_t>(first_differing)) << ")";
        }
    }
}

} // namespace
} // namespace lumnex_test
