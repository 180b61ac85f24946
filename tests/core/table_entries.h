// Scoped changes to the global colour table, undone when the scope ends, so that a test can set
// entries directly without disturbing the tests that run after it. Not thread-safe, like the
// table's other writers.
#ifndef LUMNEX_TESTS_CORE_TABLE_ENTRIES_H
#define LUMNEX_TESTS_CORE_TABLE_ENTRIES_H

#include <cstdint>
#include <map>
#include <vector>

// Sets RGBtoYUV[colour & 0xFFFFFF] = entry for each pair; restores the old entries.
class TableEntries {
public:
    explicit TableEntries(const std::map<uint32_t, uint32_t> &entries);
    ~TableEntries();
    TableEntries(const TableEntries &) = delete;
    TableEntries &operator=(const TableEntries &) = delete;

private:
    std::map<uint32_t, uint32_t> saved_;
};

// Zeroes the whole table (as at program start); restores it.
class ZeroTable {
public:
    ZeroTable();
    ~ZeroTable();
    ZeroTable(const ZeroTable &) = delete;
    ZeroTable &operator=(const ZeroTable &) = delete;

private:
    std::vector<uint32_t> saved_;
};

#endif // LUMNEX_TESTS_CORE_TABLE_ENTRIES_H
