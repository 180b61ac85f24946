// path_sse2.cpp: the band scan's SSE2 path, the x86-64 baseline - four pixels' codes per
// instruction, and block rows computed two pixels per register in 16-bit channels.
#include "x86/x86_paths.h"

#if LUMNEX_SSE2_PATH

#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "row_codes_simd.h"
#include "row_weights.h"
#include "row_yuv_simd.h"
#include "sse2_truncate.h"

namespace lumnex {

namespace {

struct Sse2 {
    using Reg = __m128i;
    static constexpr int kLanes = 4;
    static Reg load(const uint32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static void store(uint32_t *p, Reg v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static Reg set1(uint32_t v) { return _mm_set1_epi32(int(v)); }
    static Reg zero() { return _mm_setzero_si128(); }
    static Reg bit_or(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg bit_and(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg bit_xor(Reg a, Reg b) { return _mm_xor_si128(a, b); }
    static Reg and_not(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
    static Reg equal(Reg a, Reg b) { return _mm_cmpeq_epi32(a, b); }
    static Reg sub_sat_u8(Reg a, Reg b) { return _mm_subs_epu8(a, b); }
    static bool all(Reg a) { return _mm_movemask_epi8(a) == 0xFFFF; }
    using FReg = __m128;
    static FReg to_float(Reg a) { return _mm_cvtepi32_ps(a); }
    static Reg truncate(FReg a) { return truncate_to_int32(a); }
    static FReg set1f(float v) { return _mm_set1_ps(v); }
    static FReg add_f(FReg a, FReg b) { return _mm_add_ps(a, b); }
    static FReg mul_f(FReg a, FReg b) { return _mm_mul_ps(a, b); }
    static FReg div_f(FReg a, FReg b) { return _mm_div_ps(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm_sub_epi32(a, b); }
    template <int N>
    static Reg shift_right(Reg a)
    {
        return _mm_srli_epi32(a, N);
    }
    template <int N>
    static Reg shift_left(Reg a)
    {
        return _mm_slli_epi32(a, N);
    }
};

struct alignas(16) Words8 {
    int16_t lane[8];
};

// Half a block row - pixels 2h and 2h + 1 of a row - as weights per neighbour, four 16-bit
// lanes per pixel, with what the code needs to know about them at compile time.
struct HalfRow {
    Words8 differ[10], delta[10]; // weights on the differ outcome; their change on alike
    bool used[10], selects[10];
    Words8 test_bits; // each pixel's test bit in its lanes
    bool tested;
};

struct BlockWeights {
    HalfRow half[4][2];
};

constexpr BlockWeights block_weights(const BlockPlan &plan)
{
    BlockWeights b{};
    for (int row = 0; row < 4; ++row)
        for (int h = 0; h < 2; ++h) {
            HalfRow &half = b.half[row][h];
            for (int lane = 0; lane < 8; ++lane) {
                const int column = 2 * h + lane / 4;
                half.test_bits.lane[lane] = int16_t(pixel_test_bit(plan, row, column));
                half.tested = half.tested || half.test_bits.lane[lane] != 0;
                for (int k = 1; k <= 9; ++k) {
                    const int d = pixel_weight(plan, row, column, false, k);
                    const int a = pixel_weight(plan, row, column, true, k);
                    half.differ[k].lane[lane] = int16_t(d);
                    half.delta[k].lane[lane] = int16_t(d ^ a);
                    half.used[k] = half.used[k] || d != 0 || a != 0;
                    half.selects[k] = half.selects[k] || d != a;
                }
            }
        }
    return b;
}

template <int Pattern>
struct Weights {
    static constexpr BlockWeights value = block_weights(Plan<Pattern>::value);
};

// A weight vector as a vector literal, so that identical ones are merged (see path_avx2.cpp).
template <std::size_t... I>
LUMNEX_CASE_CODE inline __m128i load_lanes(const Words8 &v, std::index_sequence<I...>)
{
    return _mm_setr_epi16(short(v.lane[I])...);
}
LUMNEX_CASE_CODE inline __m128i load(const Words8 &v) { return load_lanes(v, std::make_index_sequence<8>{}); }

// w[k]'s four channels in 16-bit lanes, twice.
LUMNEX_CASE_CODE inline __m128i widen(color_t c)
{
    return _mm_unpacklo_epi8(_mm_set1_epi32(int(c)), _mm_setzero_si128());
}

struct Sse2Cases {
    template <int Pattern, int Row, int Half, int K>
    LUMNEX_CASE_CODE static void add_term(__m128i &sum, const color_t *w, __m128i alike_lanes)
    {
        constexpr const HalfRow &plan = Weights<Pattern>::value.half[Row][Half];
        if constexpr (plan.used[K]) {
            __m128i weights = load(plan.differ[K]);
            if constexpr (plan.selects[K])
                weights = _mm_xor_si128(weights, _mm_and_si128(load(plan.delta[K]), alike_lanes));
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(widen(w[K]), weights));
        }
    }

    template <int Pattern, int Row, int Half, std::size_t... I>
    LUMNEX_CASE_CODE static __m128i half_row(const color_t *w, __m128i alike_bits, std::index_sequence<I...>)
    {
        constexpr const HalfRow &plan = Weights<Pattern>::value.half[Row][Half];
        __m128i alike_lanes = _mm_setzero_si128();
        if constexpr (plan.tested)
            alike_lanes = _mm_cmpeq_epi16(_mm_and_si128(alike_bits, load(plan.test_bits)), load(plan.test_bits));
        __m128i sum = _mm_setzero_si128();
        constexpr int first = Row < 2 ? 1 : 4;
        (add_term<Pattern, Row, Half, first + int(I)>(sum, w, alike_lanes), ...);
        return _mm_srli_epi16(sum, 4);
    }

    template <int Pattern, int Row>
    LUMNEX_CASE_CODE static void store_row(const color_t *w, __m128i alike_bits, unsigned char *block)
    {
        const __m128i lo = half_row<Pattern, Row, 0>(w, alike_bits, std::make_index_sequence<6>{});
        const __m128i hi = half_row<Pattern, Row, 1>(w, alike_bits, std::make_index_sequence<6>{});
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block), _mm_packus_epi16(lo, hi));
    }

    template <int Pattern>
    LUMNEX_CASE_CODE static void write(const color_t *centre, std::ptrdiff_t up, std::ptrdiff_t down, unsigned alike,
                                       unsigned char *block, std::ptrdiff_t stride)
    {
        // clang-format off
        const color_t w[10] = {0,
                               centre[up - 1], centre[up], centre[up + 1],
                               centre[-1], centre[0], centre[1],
                               centre[down - 1], centre[down], centre[down + 1]};
        // clang-format on
        const __m128i alike_bits = _mm_set1_epi16(short(alike));
        store_row<Pattern, 0>(w, alike_bits, block);
        store_row<Pattern, 1>(w, alike_bits, block + stride);
        store_row<Pattern, 2>(w, alike_bits, block + 2 * stride);
        store_row<Pattern, 3>(w, alike_bits, block + 3 * stride);
    }
};

static_assert(blocks_use_own_rows(), "a block row names a neighbour outside its quadrants");

constexpr const CaseFn *kCases = kCaseTable<Sse2Cases>.data();

void codes_plain(const RowSet &rows, int count, uint32_t *codes) { RowCodes<Sse2>::plain(rows, count, codes); }
void codes_aware(const RowSet &rows, int count, uint32_t *codes) { RowCodes<Sse2>::aware(rows, count, codes); }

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

void flush_stream_sse2(const unsigned char *stage, int count, unsigned char *dst, std::ptrdiff_t dst_stride)
{
    const std::size_t bytes = std::size_t(count) * kBlockRowBytes;
    for (int r = 0; r < 4; ++r) {
        unsigned char *out = dst + r * dst_stride;
        const unsigned char *in = stage + r * kStageStride;
        // Non-temporal stores want 16-byte alignment; the destination has any.
        std::size_t done = std::size_t(-reinterpret_cast<std::uintptr_t>(out) & 15);
        if (done > bytes)
            done = bytes;
        std::memcpy(out, in, done);
        for (; done + 16 <= bytes; done += 16)
            _mm_stream_si128(reinterpret_cast<__m128i *>(out + done),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + done)));
        std::memcpy(out + done, in + done, bytes - done);
    }
}

void stream_fence_sse2() { _mm_sfence(); }

const ScanPath kSse2Path = {RowYuv<Sse2>::words<16>, RowYuv<Sse2>::words<0>, codes_plain,       codes_aware,
                            render<false>,           render<true>,           flush_stream_sse2, stream_fence_sse2};

} // namespace lumnex

#endif // LUMNEX_SSE2_PATH
