#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fv_transfers {

// A byte range of a file.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// [0, size) in order, cut into parts of `partSize` (> 0), larger when that would make more than
// `maxParts`, the last part taking the remainder. A zero-byte file is one empty part.
std::vector<FileRange> cutIntoParts(std::uint64_t size, std::uint64_t partSize, std::uint64_t maxParts);

// Whether the ranges (anything with an `offset` and a `size`), taken in offset order, cover
// [0, size) exactly once, each non-empty; a zero-byte file: exactly one empty range at 0.
template <class Range> bool tilesExactly(std::vector<Range> ranges, std::uint64_t size)
{
    if (size == 0)
        return ranges.size() == 1 && ranges[0].offset == 0 && ranges[0].size == 0;
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
    std::uint64_t next = 0;
    for (const Range& range : ranges) {
        if (range.offset != next || range.size == 0 || range.size > size - next)
            return false;
        next += range.size;
    }
    return next == size;
}

} // namespace fv_transfers
