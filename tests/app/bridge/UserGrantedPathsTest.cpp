/*
 * Tests UserGrantedPaths, which holds absolute, normalised paths. They are granted one at a time
 * with grant(path) or many at once with grant(Batch&&), and isGranted answers true only for a path
 * equal to one held.
 */
#include "bridge/UserGrantedPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using ferrovan::UserGrantedPaths;

// A grant is of one path, written any way that normalises to it: a granted folder grants nothing
// below it (its listing grants its files one by one).
TEST(UserGrantedPathsTest, OnlyAGrantedPathItselfIsGranted)
{
    UserGrantedPaths grants;
    ASSERT_TRUE(grants.grant("/home/u/a/b"));
    ASSERT_TRUE(grants.grant("/home/u/c/file.txt"));
    // Doubled and trailing slashes are normalised away, so this grants /home/u/d/e.
    ASSERT_TRUE(grants.grant("/home/u//d/e/"));

    // Slashes in the asked path are normalised the same way. A path with "." or ".." segments, a
    // relative or empty one, or one with a NUL inside (13 characters here, not cut at the NUL) is
    // never granted.
    const std::vector<std::pair<std::string, bool>> cases{
        {"/home/u/a/b", true},
        {"/home/u/a/b/", true},
        {"/home/u/a//b", true},
        {"/home/u/a/b/x/y.bin", false},
        {"/home/u/a/bc", false},
        {"/home/u/a", false},
        {"/", false},
        {"/home/u/c/file.txt", true},
        {"/home/u/c/file.txt2", false},
        {"/home/u/c", false},
        {"/home/u/d/e", true},
        {"/home/u/d/e/f", false},
        {"/home/u/a/b/../b", false},
        {"/home/u/a/./b", false},
        {"home/u/a/b", false},
        {"", false},
        {std::string("/home/u/a/b\0y", 13), false},
    };
    for (const auto& [path, granted] : cases)
        EXPECT_EQ(grants.isGranted(path), granted) << path;
}

TEST(UserGrantedPathsTest, OnlyAbsoluteNormalisedPathsCanBeGranted)
{
    UserGrantedPaths grants;
    for (const std::string refused : {"", "rel/x", "/x/../etc", "/x/./y", "./x"})
        EXPECT_FALSE(grants.grant(refused)) << refused;
    EXPECT_FALSE(grants.isGranted("/etc/hostname"));
    EXPECT_FALSE(grants.isGranted("/x/y"));

    // Granting the root itself is accepted, but like any folder it grants nothing below it.
    ASSERT_TRUE(grants.grant("/"));
    EXPECT_FALSE(grants.isGranted("/etc/hostname")) << "the whole disk is no grant of its files";
}

// A batch made ready elsewhere is granted whole and left empty, whatever its size and whatever
// was granted before: small batches merge, large ones are taken over as they are.
TEST(UserGrantedPathsTest, ABatchIsGrantedWholeAndLeftEmpty)
{
    const struct {
        const char* name;
        int paths;
    } cases[] = {{"the first, into an empty store", 3}, {"a small one", 10}, {"a large one", 5000},
                 {"another large one", 4097},           {"an empty one", 0}, {"a small one after large ones", 1}};
    UserGrantedPaths grants;
    std::vector<std::string> granted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserGrantedPaths::Batch batch;
        const std::string folder = "/home/u/" + std::string(c.name);
        for (int i = 0; i < c.paths; ++i) {
            // Each path is added with a doubled and a trailing slash; the list keeps the
            // normalised form that must be granted.
            ASSERT_TRUE(batch.add(folder + "//f" + std::to_string(i) + "/"));
            granted.push_back(folder + "/f" + std::to_string(i));
        }
        for (const std::string refused : {"", "rel/x", "/x/../etc", "/x/./y"})
            EXPECT_FALSE(batch.add(refused)) << refused;
        EXPECT_EQ(batch.size(), static_cast<std::size_t>(c.paths));
        // Nothing in a batch counts until the batch itself is granted.
        EXPECT_FALSE(grants.isGranted(folder + "/f0"));

        grants.grant(std::move(batch));

        // The test relies on grant leaving the moved-from batch empty, not merely unspecified.
        EXPECT_EQ(batch.size(), 0u);
        // Paths from every earlier batch, small or large, must still be granted after each new
        // one.
        for (const std::string& path : granted)
            ASSERT_TRUE(grants.isGranted(path)) << path;
        EXPECT_FALSE(grants.isGranted(folder));
        EXPECT_FALSE(grants.isGranted(folder + "/f" + std::to_string(c.paths)));
        EXPECT_FALSE(grants.isGranted("/x/y"));
    }
    ASSERT_TRUE(grants.grant("/home/u/single"));
    EXPECT_TRUE(grants.isGranted("/home/u/single"));
    EXPECT_TRUE(grants.isGranted(granted.front()));
}

} // namespace
