/*
 * Decides whether a file is uploaded in one request or in numbered parts, and lays those parts
 * out. A minimum of zero falls back to kDefaultMinMultipartSize, and cutIntoParts splits larger
 * files within kMaxUploadParts.
 */
#include "upload/UploadPlan.h"

#include "framework/RangePlan.h"

#include <utility>

namespace fv_transfers {

std::uint64_t effectiveMinMultipartSize(std::uint64_t minMultipartSize)
{
    return minMultipartSize == 0 ? kDefaultMinMultipartSize : minMultipartSize;
}

bool isMultipartUpload(std::uint64_t fileSize, std::uint64_t minMultipartSize)
{
    return fileSize > effectiveMinMultipartSize(minMultipartSize);
}

std::vector<UploadPart> planUploadParts(std::uint64_t fileSize, std::uint64_t minMultipartSize)
{
    // A file exactly at the minimum stays single, as one part numbered 1 at offset 0, even when
    // empty.
    if (!isMultipartUpload(fileSize, minMultipartSize))
        return {UploadPart{1, 0, fileSize}};
    std::vector<UploadPart> parts;
    std::uint32_t number = 1;
    // Part numbers start at 1 and follow the order of the cut.
    for (const FileRange& part : cutIntoParts(fileSize, effectiveMinMultipartSize(minMultipartSize), kMaxUploadParts))
        parts.push_back(UploadPart{number++, part.offset, part.size});
    return parts;
}

bool uploadPartsTile(std::vector<UploadPart> parts, std::uint64_t size)
{
    return tilesExactly(std::move(parts), size);
}

} // namespace fv_transfers
