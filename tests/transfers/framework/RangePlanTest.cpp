#include "framework/RangePlan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace fv_transfers;

// The parts follow each other from byte 0, all of one size but the last, which takes the
// remainder; never more than the maximum, and one empty part for an empty file.
TEST(RangePlan, PartsCutTheFileInOrder)
{
    struct Case {
        std::string name;
        std::uint64_t size;
        std::uint64_t partSize;
        std::uint64_t maxParts;
        std::size_t count;
        std::uint64_t fullSize; // of every part but the last
        std::uint64_t lastSize;
    };
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max() - 5;
    const Case cases[] = {
        {"an empty file", 0, 10, 1000, 1, 0, 0},
        {"smaller than a part", 7, 10, 1000, 1, 7, 7},
        {"even division", 30, 10, 1000, 3, 10, 10},
        {"a remainder", 31, 10, 1000, 4, 10, 1},
        {"too many parts grow the part", 100, 1, 8, 8, 13, 9},
        {"exactly the maximum keeps the part", 80, 10, 8, 8, 10, 10},
        {"a size near the end of the numbers", kHuge, kHuge / 2 - 1, 1000, 3, kHuge / 2 - 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FileRange> parts = cutIntoParts(c.size, c.partSize, c.maxParts);
        ASSERT_EQ(c.count, parts.size());
        EXPECT_TRUE(tilesExactly(parts, c.size));
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(i * c.fullSize, parts[i].offset) << "part " << i;
            EXPECT_EQ(i + 1 == parts.size() ? c.lastSize : c.fullSize, parts[i].size) << "part " << i;
        }
    }
}

// Gaps, overlaps and a wrong end are pinned where the plans use the check; these are its edges.
TEST(RangePlan, TilingAtTheEdges)
{
    EXPECT_TRUE(tilesExactly(std::vector<FileRange>{{0, 0}}, 0));
    EXPECT_FALSE(tilesExactly(std::vector<FileRange>{}, 0)) << "an empty file has one range";
    EXPECT_FALSE(tilesExactly(std::vector<FileRange>{{0, 0}, {0, 0}}, 0)) << "an empty file has one range";
    EXPECT_FALSE(tilesExactly(std::vector<FileRange>{{0, 10}, {10, std::numeric_limits<std::uint64_t>::max()}}, 15))
        << "a size that would wrap round the end of the numbers";
}
