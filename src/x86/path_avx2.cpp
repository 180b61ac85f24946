// path_avx2.cpp: the band scan's AVX2 path, chosen at run time (compiled with -mavx2, reached
// only through kAvx2Path once simd_path.cpp has seen the processor support it). Eight pixels'
// codes per instruction; each block row is one register of four pixels, computed by
// multiply-adding neighbours in pairs.
//
// Everything here stays in an anonymous namespace except kAvx2Path, so that no inline function
// compiled for AVX2 can stand in for the baseline copy of another unit at link time; and no
// inline function of a shared header may be called here at run time, since an unoptimised build
// emits it out of line. The test build_rules_avx2_symbols checks the object with nm.
#include "x86/x86_paths.h"

#if LUMNEX_X86_64

#include <immintrin.h>

#include <utility>

#include "row_codes_simd.h"
#include "row_weights.h"
#include "row_yuv_simd.h"

namespace lumnex {

namespace {

struct Avx2 {
    using Reg = __m256i;
    static constexpr int kLanes = 8;
    static Reg load(const uint32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static void store(uint32_t *p, Reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static Reg set1(uint32_t v) { return _mm256_set1_epi32(int(v)); }
    static Reg zero() { return _mm256_setzero_si256(); }
    static Reg bit_or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg bit_and(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg bit_xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    static Reg and_not(Reg a, Reg b) { return _mm256_andnot_si256(a, b); }
    static Reg equal(Reg a, Reg b) { return _mm256_cmpeq_epi32(a, b); }
    static Reg sub_sat_u8(Reg a, Reg b) { return _mm256_subs_epu8(a, b); }
    static bool all(Reg a) { return _mm256_movemask_epi8(a) == -1; }
    using FReg = __m256;
    static FReg to_float(Reg a) { return _mm256_cvtepi32_ps(a); }
    static Reg truncate(FReg a) { return _mm256_cvttps_epi32(a); }
    static FReg set1f(float v) { return _mm256_set1_ps(v); }
    static FReg add_f(FReg a, FReg b) { return _mm256_add_ps(a, b); }
    static FReg mul_f(FReg a, FReg b) { return _mm256_mul_ps(a, b); }
    static FReg div_f(FReg a, FReg b) { return _mm256_div_ps(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
    template <int N>
    static Reg shift_right(Reg a)
    {
        return _mm256_srli_epi32(a, N);
    }
    template <int N>
    static Reg shift_left(Reg a)
    {
        return _mm256_slli_epi32(a, N);
    }
};

struct alignas(32) Bytes32 {
    int8_t lane[32];
};

// The neighbours a block row multiplies in pairs: unpacking two broadcast pixels gives each
// channel of the first beside the same channel of the second, and one maddubs then forms
// wa * a + wb * b in 16 bits for all four pixels of the row. Rows 0-1 name w[1] .. w[6], rows
// 2-3 w[4] .. w[9] (row_weights.h); w[5] and the edge neighbour of the row's side share a pair.
constexpr int kPairs[2][3][2] = {{{5, 2}, {4, 6}, {1, 3}}, {{5, 8}, {4, 6}, {7, 9}}};

// A block row as maddubs weights per pair: byte 8c + 2j is the pair's first neighbour's weight
// in pixel c (channel j), byte 8c + 2j + 1 the second's; with what the code needs to know about
// them at compile time.
struct PairRow {
    Bytes32 differ[3], delta[3]; // weights on the differ outcome; their change on alike
    bool used[3], selects[3];
    Bytes32 test_bits; // each pixel's test bit in its eight bytes
    bool tested;
};

struct BlockWeights {
    PairRow row[4];
};

constexpr BlockWeights block_weights(const BlockPlan &plan)
{
    BlockWeights w{};
    for (int r = 0; r < 4; ++r) {
        PairRow &row = w.row[r];
        for (int b = 0; b < 32; ++b) {
            row.test_bits.lane[b] = int8_t(pixel_test_bit(plan, r, b / 8));
            row.tested = row.tested || row.test_bits.lane[b] != 0;
            for (int p = 0; p < 3; ++p) {
                const int k = kPairs[r / 2][p][b % 2];
                const int d = pixel_weight(plan, r, b / 8, false, k);
                const int a = pixel_weight(plan, r, b / 8, true, k);
                row.differ[p].lane[b] = int8_t(d);
                row.delta[p].lane[b] = int8_t(d ^ a);
                row.used[p] = row.used[p] || d != 0 || a != 0;
                row.selects[p] = row.selects[p] || d != a;
            }
        }
    }
    return w;
}

template <int Pattern>
struct Weights {
    static constexpr BlockWeights value = block_weights(Plan<Pattern>::value);
};

// A weight vector as a vector literal: the compiler folds the lanes of the constant plan into
// it, and identical literals are merged - the 157 cases use 128 distinct vectors, 4 KiB, where
// one copy per case took about 60 KiB and missed L1 on noise (docs/performance.md).
template <std::size_t... I>
LUMNEX_CASE_CODE inline __m256i load_lanes(const Bytes32 &v, std::index_sequence<I...>)
{
    return _mm256_setr_epi8(char(v.lane[I])...);
}
LUMNEX_CASE_CODE inline __m256i load(const Bytes32 &v) { return load_lanes(v, std::make_index_sequence<32>{}); }

struct Avx2Cases {
    template <int Pattern, int Row, int P>
    LUMNEX_CASE_CODE static void add_pair(__m256i &sum, const __m256i *pairs, __m256i alike_bytes)
    {
        constexpr const PairRow &plan = Weights<Pattern>::value.row[Row];
        if constexpr (plan.used[P]) {
            __m256i weights = load(plan.differ[P]);
            if constexpr (plan.selects[P])
                weights = _mm256_xor_si256(weights, _mm256_and_si256(load(plan.delta[P]), alike_bytes));
            sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(pairs[P], weights));
        }
    }

    // Block row Row in 16-bit channels: pixels 0, 1 in the low lane, 2, 3 in the high one.
    template <int Pattern, int Row>
    LUMNEX_CASE_CODE static __m256i row(const __m256i *pairs, __m256i alike_bits)
    {
        constexpr const PairRow &plan = Weights<Pattern>::value.row[Row];
        __m256i alike_bytes = _mm256_setzero_si256();
        if constexpr (plan.tested)
            alike_bytes = _mm256_cmpeq_epi8(_mm256_and_si256(alike_bits, load(plan.test_bits)), load(plan.test_bits));
        __m256i sum = _mm256_setzero_si256();
        add_pair<Pattern, Row, 0>(sum, pairs, alike_bytes);
        add_pair<Pattern, Row, 1>(sum, pairs, alike_bytes);
        add_pair<Pattern, Row, 2>(sum, pairs, alike_bytes);
        return _mm256_srli_epi16(sum, 4);
    }

    // Packs two rows to bytes and stores them, one 16-byte block row each.
    LUMNEX_CASE_CODE static void store_rows(unsigned char *block, std::ptrdiff_t stride, __m256i upper, __m256i lower)
    {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(upper, lower), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block + stride), _mm256_extracti128_si256(packed, 1));
    }

    template <int Pattern>
    LUMNEX_CASE_CODE static void write(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, unsigned alike,
                                       unsigned char *block, std::ptrdiff_t stride)
    {
        const auto at = [](const color_t *p) { return _mm256_set1_epi32(int(*p)); };
        const __m256i w5 = at(centre), w4 = at(centre - 1), w6 = at(centre + 1);
        const __m256i side = _mm256_unpacklo_epi8(w4, w6);
        const __m256i top[3] = {_mm256_unpacklo_epi8(w5, at(centre + up)), side,
                                _mm256_unpacklo_epi8(at(centre + up - 1), at(centre + up + 1))};
        const __m256i bottom[3] = {_mm256_unpacklo_epi8(w5, at(centre + down)), side,
                                   _mm256_unpacklo_epi8(at(centre + down - 1), at(centre + down + 1))};
        const __m256i alike_bits = _mm256_set1_epi8(char(alike));
        store_rows(block, stride, row<Pattern, 0>(top, alike_bits), row<Pattern, 1>(top, alike_bits));
        store_rows(block + 2 * stride, stride, row<Pattern, 2>(bottom, alike_bits),
                   row<Pattern, 3>(bottom, alike_bits));
    }
};

constexpr const CaseFn *kCases = kCaseTable<Avx2Cases>.data();

void codes_plain(const RowSet &rows, int count, uint32_t *codes) { RowCodes<Avx2>::plain(rows, count, codes); }
void codes_aware(const RowSet &rows, int count, uint32_t *codes) { RowCodes<Avx2>::aware(rows, count, codes); }

struct FlatBlock {
    static void write(unsigned char *block, std::ptrdiff_t stride, color_t colour)
    {
        const __m128i v = _mm_set1_epi32(int(colour));
        for (int r = 0; r < 4; ++r)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block + r * stride), v);
    }
};

template <bool Aware>
int render(const uint32_t *codes, int count, const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down,
           unsigned char *out, std::ptrdiff_t stride)
{
    return render_blocks<FlatBlock, Aware>(kCases, kMixedAlphaCasesSse2, codes, count, centre, up, down, out, stride);
}

} // namespace

const ScanPath kAvx2Path = {RowYuv<Avx2>::words<16>, RowYuv<Avx2>::words<0>, codes_plain,       codes_aware,
                            render<false>,           render<true>,           flush_stream_sse2, stream_fence_sse2};

} // namespace lumnex

#endif // LUMNEX_X86_64
