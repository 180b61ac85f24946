// block_table.cpp: the one instance of the block table (block_table.h).
#include "block_table.h"

namespace lumnex {

static_assert(formulas_fit_slots(), "a formula names a neighbour outside its pixel's four slots");

constexpr BlockTable kBuiltBlockTable = build_block_table();
static_assert(kBuiltBlockTable.count < kMaxBlockEntries, "kMaxBlockEntries is too small for the table");

const BlockTable kBlockTable = kBuiltBlockTable;

} // namespace lumnex
