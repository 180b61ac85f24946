/*
 * Each constructor saves the RGBtoYUV entries it overwrites and its destructor writes them back,
 * so nested guards must end in reverse order.
 */
#include "table_entries.h"

#include <algorithm>
#include <iterator>

#include <lumnex/common.h>

TableEntries::TableEntries(const std::map<uint32_t, uint32_t> &entries)
{
    for (const auto &[colour, entry] : entries) {
        // emplace keeps the first save, so keys equal but for their top byte still restore the
        // original entry.
        saved_.emplace(colour & 0x00FFFFFF, RGBtoYUV[colour & 0x00FFFFFF]);
        RGBtoYUV[colour & 0x00FFFFFF] = entry;
    }
}

TableEntries::~TableEntries()
{
    for (const auto &[index, entry] : saved_)
        RGBtoYUV[index] = entry;
}

ZeroTable::ZeroTable() : saved_(std::begin(RGBtoYUV), std::end(RGBtoYUV))
{
    std::fill(std::begin(RGBtoYUV), std::end(RGBtoYUV), 0u);
}

ZeroTable::~ZeroTable() { std::copy(saved_.begin(), saved_.end(), std::begin(RGBtoYUV)); }
