// scratch_words.h: what YUV1 and YUV2 hold after hq4x_32.
//
// hq4x_32 is defined as comparing through the scratch words pixel by pixel: for each source
// pixel YUV1 takes the centre's entry, YUV2 the entry of every neighbour that is not the centre's
// own word, and every edge test (Diff) sets both. The fast scan compares locally instead; since
// nothing can read the words during the call, only their final values matter, and those are
// settled afterwards by replaying just the comparisons whose writes survive: YUV1 is last
// written by the last pixel, YUV2 by the last pixel that has a neighbour of another word (the
// scan reports it), and the edge tests of each come after its pattern step, in the order 4-2,
// 2-6, 6-8, 8-4.
#ifndef LUMNEX_SCRATCH_WORDS_H
#define LUMNEX_SCRATCH_WORDS_H

#include <cstdint>

#include "common.h"

namespace lumnex {

// Leaves YUV1 and YUV2 as hq4x_32(sp, ..., xres, yres) defines them, given the position
// y * xres + x of the last pixel whose neighbours are not all its own word (-1 for none).
void settle_scratch_words(const color_t *sp, int xres, int yres, int64_t last_busy);

} // namespace lumnex

#endif // LUMNEX_SCRATCH_WORDS_H
