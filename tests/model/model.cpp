// The model keeps the magnifier's rules as the tables they are read from: formulas as text such
// as "I2(5,2,4)", parsed when they are used; the rule choice as its table, grid and exception
// sets; the blends as weights applied channel by channel. Speed is no concern here.
#include "model.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include <lumnex/common.h> // the colour table RGBtoYUV, shared with the library; nothing else is used

namespace lumnex_model {
namespace {

// w[1 + 3*row + col] for row and col 0..2; w[5] is the centre, w[0] unused.
using Neighbourhood = std::array<uint32_t, 10>;

int neighbour_at(int row, int col) { return 1 + 3 * row + col; }
int row_of(int k) { return (k - 1) / 3; }
int col_of(int k) { return (k - 1) % 3; }

// The neighbours take the pattern bits in index order, the centre having none.
int bit_of(int k) { return k < 5 ? k - 1 : k - 2; }
bool differs(int pattern, int k) { return ((pattern >> bit_of(k)) & 1) != 0; }

// A mirror of the 3x3 square and of the 4x4 block that takes a quadrant to the top left; being
// its own inverse, it also takes the top left back to the quadrant.
struct Mirror {
    bool rows; // top and bottom exchanged
    bool cols; // left and right exchanged
};
const Mirror quadrants[] = {
    {false, false}, // top left
    {false, true},  // top right
    {true, false},  // bottom left
    {true, true},   // bottom right
};

int mirrored_neighbour(int k, Mirror m)
{
    return neighbour_at(m.rows ? 2 - row_of(k) : row_of(k), m.cols ? 2 - col_of(k) : col_of(k));
}

int mirrored_pattern(int pattern, Mirror m)
{
    int view = 0;
    for (int k = 1; k <= 9; ++k)
        if (k != 5 && differs(pattern, mirrored_neighbour(k, m)))
            view |= 1 << bit_of(k);
    return view;
}

int channel(uint32_t word, int shift) { return static_cast<int>((word >> shift) & 0xFF); }

// Y, U and V more than 48, 7 or 6 apart; alpha and the entries' top bytes play no part.
bool colours_differ(uint32_t c1, uint32_t c2)
{
    const uint32_t yuv1 = RGBtoYUV[c1 & 0x00FFFFFF];
    const uint32_t yuv2 = RGBtoYUV[c2 & 0x00FFFFFF];
    return std::abs(channel(yuv1, 16) - channel(yuv2, 16)) > 48 || std::abs(channel(yuv1, 8) - channel(yuv2, 8)) > 7 ||
           std::abs(channel(yuv1, 0) - channel(yuv2, 0)) > 6;
}

// The sixteen rules for the top-left quadrant, pixels (0,0), (0,1), (1,0), (1,1). IN(a,b,c) is
// blend N of w[a], w[b], w[c] in that argument order; w[5] is a copy of the centre. A rule with
// a test ("4-2" compares w[4] with w[2]) takes its first formulas when the two are alike.
struct Rule {
    char letter;
    const char *test; // nullptr: the rule is unconditional
    std::array<const char *, 4> formulas;
    std::array<const char *, 4> on_differ;
};

// clang-format off
const Rule rules[] = {
    {'A', nullptr, {"I2(5,2,4)", "I6(5,2,4)", "I6(5,4,2)", "I7(5,4,2)"}, {}},
    {'B', nullptr, {"I8(5,1)", "I1(5,1)", "I6(5,4,1)", "I3(5,1)"}, {}},
    {'C', nullptr, {"I8(5,1)", "I6(5,2,1)", "I1(5,1)", "I3(5,1)"}, {}},
    {'D', nullptr, {"I8(5,4)", "I3(5,4)", "I8(5,4)", "I3(5,4)"}, {}},
    {'E', nullptr, {"I8(5,2)", "I8(5,2)", "I3(5,2)", "I3(5,2)"}, {}},
    {'F', "2-6", {"I1(5,2)", "I1(2,5)", "I8(5,4)", "I3(5,4)"},
     {"I8(5,4)", "I3(5,4)", "I8(5,4)", "I3(5,4)"}},
    {'G', "8-4", {"I1(5,4)", "I8(5,2)", "I1(4,5)", "I3(5,2)"},
     {"I8(5,2)", "I8(5,2)", "I3(5,2)", "I3(5,2)"}},
    {'H', nullptr, {"I8(5,1)", "I1(5,1)", "I1(5,1)", "I3(5,1)"}, {}},
    {'J', "4-2", {"I5(2,4)", "I5(2,5)", "I5(4,5)", "w[5]"},
     {"I8(5,1)", "I1(5,1)", "I1(5,1)", "I3(5,1)"}},
    {'K', "4-2", {"I5(2,4)", "I5(2,5)", "I5(4,5)", "w[5]"}, {"w[5]", "w[5]", "w[5]", "w[5]"}},
    {'L', "4-2", {"I5(2,4)", "I8(2,4)", "I2(4,5,2)", "I7(5,4,2)"},
     {"I8(5,1)", "I1(5,1)", "I1(5,1)", "I3(5,1)"}},
    {'M', "4-2", {"I5(2,4)", "I8(2,4)", "I2(4,5,2)", "I7(5,4,2)"},
     {"w[5]", "w[5]", "w[5]", "w[5]"}},
    {'N', "4-2", {"I5(2,4)", "I2(2,5,4)", "I8(4,2)", "I7(5,4,2)"},
     {"I8(5,1)", "I1(5,1)", "I1(5,1)", "I3(5,1)"}},
    {'P', "4-2", {"I5(2,4)", "I2(2,5,4)", "I8(4,2)", "I7(5,4,2)"},
     {"w[5]", "w[5]", "w[5]", "w[5]"}},
    {'Q', "4-2", {"I2(5,2,4)", "I1(5,2)", "I1(5,4)", "w[5]"},
     {"I8(5,1)", "I1(5,1)", "I1(5,1)", "I3(5,1)"}},
    {'R', "4-2", {"I2(5,2,4)", "w[5]", "w[5]", "w[5]"}, {"w[5]", "w[5]", "w[5]", "w[5]"}},
};
// clang-format on

const Rule &rule_named(char letter)
{
    for (const Rule &rule : rules)
        if (rule.letter == letter)
            return rule;
    throw std::logic_error(std::string("no rule ") + letter);
}

// "4-2" -> (4, 2)
std::pair<int, int> test_pair(const char *test)
{
    const std::string text(test);
    const std::size_t dash = text.find('-');
    return {std::stoi(text.substr(0, dash)), std::stoi(text.substr(dash + 1))};
}

// The test's bit in tests_made(): 4-2, 2-6, 6-8, 8-4, whichever way round the pair is named.
int test_bit(int a, int b)
{
    const std::pair<int, int> pairs[] = {{4, 2}, {2, 6}, {6, 8}, {8, 4}};
    for (int bit = 0; bit < 4; ++bit)
        if (std::make_pair(a, b) == pairs[bit] || std::make_pair(b, a) == pairs[bit])
            return bit;
    throw std::logic_error("not an edge test: " + std::to_string(a) + "-" + std::to_string(b));
}

// When w[2] and w[4] both differ. Rows: w[3], w[6], w[7] alike (a) or differing (d), in the
// order aaa, aad, ada, add, daa, dad, dda, ddd. Columns: w[8], w[9] in the order aa, ad, da, dd.
// Each cell: the rule when w[1] is alike, then when it differs.
// clang-format off
const char *const both_edges_differ[8] = {
    "JK JK KK QK",
    "NP NP HK QK",
    "KK QK QK QK",
    "QK QP QK HK",
    "LM LM QK QM",
    "QR QR HR HR",
    "HK QK QK HK",
    "HR HR HR HR",
};
// clang-format on

// F takes the place of D, and G that of E, when the neighbours that differ among w[3], w[6],
// w[7], w[8], w[9] are exactly one of these sets.
const char *const f_sets[] = {"6", "36", "67", "367", "3678"};
const char *const g_sets[] = {"8", "38", "78", "378", "3678"};

bool outer_differing_is_one_of(int pattern, const char *const (&sets)[5])
{
    std::string differing;
    for (int k : {3, 6, 7, 8, 9})
        if (differs(pattern, k))
            differing += static_cast<char>('0' + k);
    return std::find(std::begin(sets), std::end(sets), differing) != std::end(sets);
}

struct Formula {
    int blend; // 0: a copy of w[args[0]]
    std::vector<int> args;
};

// "I6(5,2,4)" or "w[5]"
Formula parse(const std::string &text)
{
    if (text.size() == 4 && text.compare(0, 2, "w[") == 0 && text[3] == ']')
        return {0, {text[2] - '0'}};
    const std::size_t open = text.find('(');
    if (text.empty() || text[0] != 'I' || open == std::string::npos || text.back() != ')')
        throw std::logic_error("bad formula " + text);
    Formula formula{std::stoi(text.substr(1, open - 1)), {}};
    for (std::size_t at = open + 1; at < text.size(); at = text.find_first_of(",)", at) + 1)
        formula.args.push_back(std::stoi(text.substr(at)));
    return formula;
}

// The weights of the blends the rules use, in argument order.
std::vector<unsigned> weights_of(int blend)
{
    switch (blend) {
    case 1: return {3, 1};
    case 2: return {2, 1, 1};
    case 3: return {7, 1};
    case 5: return {1, 1};
    case 6: return {5, 2, 1};
    case 7: return {6, 1, 1};
    case 8: return {5, 3};
    default: throw std::logic_error("no blend " + std::to_string(blend));
    }
}

// Each of the four channels by itself: the weighted sum over the weight sum, rounded down.
uint32_t blend(const std::vector<unsigned> &weights, const std::vector<uint32_t> &colours)
{
    unsigned weight_sum = 0;
    for (unsigned weight : weights)
        weight_sum += weight;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        unsigned sum = 0;
        for (std::size_t i = 0; i < colours.size(); ++i)
            sum += weights[i] * static_cast<unsigned>(channel(colours[i], shift));
        result |= static_cast<uint32_t>(sum / weight_sum) << shift;
    }
    return result;
}

uint32_t evaluate(const std::string &text, const Neighbourhood &w)
{
    const Formula formula = parse(text);
    if (formula.blend == 0)
        return w.at(formula.args[0]);
    const std::vector<unsigned> weights = weights_of(formula.blend);
    if (weights.size() != formula.args.size())
        throw std::logic_error("wrong argument count in " + text);
    std::vector<uint32_t> colours;
    for (int k : formula.args)
        colours.push_back(w.at(k));
    return blend(weights, colours);
}

// The 16 pixels of the centre's block, row by row.
std::array<uint32_t, 16> magnify_block(const Neighbourhood &w)
{
    std::array<uint32_t, 16> block{};
    for (Mirror quadrant : quadrants) {
        Neighbourhood seen{};
        for (int k = 1; k <= 9; ++k)
            seen[k] = w[mirrored_neighbour(k, quadrant)];
        const Rule &rule = rule_named(top_left_rule(pattern_of(seen.data())));
        bool test_differs = false;
        if (rule.test) {
            const std::pair<int, int> pair = test_pair(rule.test);
            test_differs = colours_differ(seen[pair.first], seen[pair.second]);
        }
        const std::array<const char *, 4> &formulas = test_differs ? rule.on_differ : rule.formulas;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                const int block_row = quadrant.rows ? 3 - r : r;
                const int block_col = quadrant.cols ? 3 - c : c;
                block[4 * block_row + block_col] = evaluate(formulas[2 * r + c], seen);
            }
    }
    return block;
}

int beyond_border(int at, int size, Edge edge)
{
    if (edge == Edge::clamp)
        return std::min(std::max(at, 0), size - 1);
    return ((at % size) + size) % size;
}

} // namespace

int pattern_of(const uint32_t w[10])
{
    int pattern = 0;
    for (int k = 1; k <= 9; ++k)
        if (k != 5 && colours_differ(w[5], w[k]))
            pattern |= 1 << bit_of(k);
    return pattern;
}

char top_left_rule(int pattern)
{
    const bool d1 = differs(pattern, 1), d2 = differs(pattern, 2), d4 = differs(pattern, 4);
    if (!d2 && !d4)
        return 'A';
    if (d2 && !d4)
        return !d1 ? 'B' : outer_differing_is_one_of(pattern, f_sets) ? 'F' : 'D';
    if (!d2 && d4)
        return !d1 ? 'C' : outer_differing_is_one_of(pattern, g_sets) ? 'G' : 'E';
    const int row = 4 * differs(pattern, 3) + 2 * differs(pattern, 6) + differs(pattern, 7);
    const int col = 2 * differs(pattern, 8) + differs(pattern, 9);
    return both_edges_differ[row][3 * col + (d1 ? 1 : 0)];
}

int tests_made(int pattern)
{
    int made = 0;
    for (Mirror quadrant : quadrants) {
        const Rule &rule = rule_named(top_left_rule(mirrored_pattern(pattern, quadrant)));
        if (rule.test) {
            const std::pair<int, int> pair = test_pair(rule.test);
            made |= 1 << test_bit(mirrored_neighbour(pair.first, quadrant), mirrored_neighbour(pair.second, quadrant));
        }
    }
    return made;
}

std::vector<uint32_t> magnify(const uint32_t *src, int w, int h, Edge edge)
{
    if (w <= 0 || h <= 0)
        return {};
    const std::size_t width = static_cast<std::size_t>(w);
    std::vector<uint32_t> out(16 * width * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Neighbourhood n{};
            for (int k = 1; k <= 9; ++k) {
                const std::size_t sx = beyond_border(x + col_of(k) - 1, w, edge);
                const std::size_t sy = beyond_border(y + row_of(k) - 1, h, edge);
                n[k] = src[sy * width + sx];
            }
            const std::array<uint32_t, 16> block = magnify_block(n);
            for (std::size_t r = 0; r < 4; ++r)
                for (std::size_t c = 0; c < 4; ++c)
                    out[(4 * y + r) * 4 * width + 4 * x + c] = block[4 * r + c];
        }
    return out;
}

// The length of [a0, a1) inside [b0, b1).
int overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

std::vector<uint32_t> area_average(const uint32_t *src, int w, int h, int factor, bool aware)
{
    const int out_w = w / 4 * factor, out_h = h / 4 * factor;
    std::vector<uint32_t> out(std::size_t(out_w) * std::size_t(out_h));
    // On a grid of 1/factor of a 4x pixel, output pixel X spans [4X, 4X + 4) and 4x pixel x spans
    // [x * factor, (x + 1) * factor).
    for (int oy = 0; oy < out_h; ++oy)
        for (int ox = 0; ox < out_w; ++ox) {
            uint64_t area_sum = 0, alpha_sum = 0, channel_sum[4] = {0, 0, 0, 0};
            for (int y = 4 * oy / factor; y <= (4 * oy + 3) / factor && y < h; ++y)
                for (int x = 4 * ox / factor; x <= (4 * ox + 3) / factor && x < w; ++x) {
                    const uint64_t area = uint64_t(overlap(4 * ox, 4 * ox + 4, x * factor, (x + 1) * factor)) *
                                          uint64_t(overlap(4 * oy, 4 * oy + 4, y * factor, (y + 1) * factor));
                    const uint32_t pixel = src[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                    const uint64_t alpha = pixel >> 24;
                    area_sum += area;
                    alpha_sum += area * alpha;
                    for (int c = 0; c < 4; ++c) {
                        const uint64_t value = (pixel >> (8 * c)) & 0xFF;
                        channel_sum[c] += aware ? area * alpha * value : area * value;
                    }
                }
            if (area_sum != 16)
                throw std::logic_error("an output pixel must cover sixteen units of area");
            uint32_t result = 0;
            if (!aware) {
                for (int c = 0; c < 4; ++c)
                    result |= uint32_t((2 * channel_sum[c] + 16) / 32) << (8 * c);
            } else if ((2 * alpha_sum + 16) / 32 != 0) {
                for (int c = 0; c < 3; ++c)
                    result |= uint32_t((2 * channel_sum[c] + alpha_sum) / (2 * alpha_sum)) << (8 * c);
                result |= uint32_t((2 * alpha_sum + 16) / 32) << 24;
            }
            out[std::size_t(oy) * std::size_t(out_w) + std::size_t(ox)] = result;
        }
    return out;
}

} // namespace lumnex_model
