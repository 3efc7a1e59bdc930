#include "framework/RangePlan.h"

namespace fv_transfers {

namespace {

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

} // namespace

std::vector<FileRange> cutIntoParts(std::uint64_t size, std::uint64_t partSize, std::uint64_t maxParts)
{
    std::uint64_t part = partSize;
    if (ceilDiv(size, part) > maxParts)
        part = ceilDiv(size, maxParts);
    // Counted after the part size is final, so no part starts past the end.
    const std::uint64_t count = std::max<std::uint64_t>(1, ceilDiv(size, part));
    std::vector<FileRange> parts;
    parts.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = i * part;
        parts.push_back({offset, std::min(part, size - offset)});
    }
    return parts;
}

} // namespace fv_transfers
