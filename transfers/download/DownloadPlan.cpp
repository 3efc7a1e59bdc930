/*
 * Turns a file's size, digest and optional manifest into the byte ranges its channels download.
 */
#include "download/DownloadPlan.h"

#include "framework/RangePlan.h"

#include <algorithm>
#include <utility>

namespace fv_transfers {

namespace {

bool manifestTiles(const DownloadManifest& manifest, std::uint64_t fileSize)
{
    if (manifest.parts.empty())
        return false;
    std::uint64_t total = 0;
    for (const ManifestPart& part : manifest.parts) {
        // Comparing against the remainder keeps the sum from wrapping. With a size of 10 and parts
        // 4, 4, 4, the third part sees 4 > 2 and fails.
        if (part.size > fileSize - total)
            return false;
        total += part.size;
    }
    return total == fileSize;
}

std::vector<PlannedRange> planFromManifest(const DownloadManifest& manifest)
{
    // The parts are sorted by number on a copy, and offsets accumulate: parts numbered 2 (size 3)
    // and 1 (size 5) give [0,5) then [5,8).
    std::vector<ManifestPart> parts = manifest.parts;
    std::sort(parts.begin(), parts.end(),
              [](const ManifestPart& a, const ManifestPart& b) { return a.number < b.number; });
    std::vector<PlannedRange> ranges;
    std::uint64_t offset = 0;
    for (const ManifestPart& part : parts) {
        ranges.push_back({offset, part.size, part.eTag});
        offset += part.size;
    }
    return ranges;
}

std::vector<PlannedRange> planGeneric(std::uint64_t fileSize, std::uint64_t partSize)
{
    std::vector<PlannedRange> ranges;
    for (const FileRange& part : cutIntoParts(fileSize, partSize == 0 ? kDefaultPartSize : partSize, kMaxPlannedRanges))
        ranges.push_back({part.offset, part.size, ""});
    return ranges;
}

} // namespace

std::vector<PlannedRange> planDownloadRanges(std::uint64_t fileSize, const std::string& md5Digest,
                                             const DownloadManifest* manifest, std::uint64_t partSize)
{
    // A manifest that does not tile the size yields no ranges at all, with no fall back to the
    // digest or the generic cut.
    if (manifest)
        return manifestTiles(*manifest, fileSize) ? planFromManifest(*manifest) : std::vector<PlannedRange>();
    // A digest containing '-' is not a whole-file MD5, so it is ignored and the file is cut
    // generically.
    if (!md5Digest.empty() && md5Digest.find('-') == std::string::npos)
        return {PlannedRange{0, fileSize, md5Digest}};
    return planGeneric(fileSize, partSize);
}

bool rangesTile(std::vector<PlannedRange> ranges, std::uint64_t size)
{
    return tilesExactly(std::move(ranges), size);
}

} // namespace fv_transfers
