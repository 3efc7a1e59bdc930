#include "bridge/UserGrantedPaths.h"
#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ferrovan::UserGrantedPaths;
using fv_test::makeFolder;
using fv_test::makeLink;

// Real files, since what lies below a granted folder is judged on disk:
//   a/b/x/y.bin, a/bc/x, c/file.txt, c/file.txt2, d/e/f
class UserGrantedPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"a", "a/b", "a/b/x", "a/bc", "c", "d", "d/e"})
            makeFolder(at(folder));
        for (const char* file : {"a/b/x/y.bin", "a/bc/x", "c/file.txt", "c/file.txt2", "d/e/f"})
            fv_test::writeFile(at(file), file);
    }
    std::string at(const std::string& name) const { return m_dir.file(name); }

    fv_test::TempDir m_dir;
    UserGrantedPaths m_grants;
};

TEST_F(UserGrantedPathsTest, AFileOrAFolderAboveItIsGrantedPerPathComponent)
{
    ASSERT_TRUE(m_grants.grant(at("a/b")));
    ASSERT_TRUE(m_grants.grant(at("c/file.txt")));
    ASSERT_TRUE(m_grants.grant(m_dir.path() + "//d/e/"));

    const std::vector<std::pair<std::string, bool>> cases{
        {at("a/b"), true},
        {at("a/b/"), true},
        {at("a/b/x/y.bin"), true},
        {m_dir.path() + "/a//b/x", true},
        {at("a/bc"), false},
        {at("a/bc/x"), false},
        {at("a"), false},
        {"/", false},
        {at("c/file.txt"), true},
        {at("c/file.txt2"), false},
        {at("c"), false},
        {at("d/e/f"), true},
        {at("a/b/../../etc"), false},
        {at("a/b/./x"), false},
        {"a/b/x", false},
        {"", false},
        {at("a/b/x") + std::string("\0y", 2), false},
    };
    for (const auto& [path, granted] : cases)
        EXPECT_EQ(m_grants.isGranted(path), granted) << path;
}

TEST_F(UserGrantedPathsTest, OnlyAbsoluteNormalisedPathsCanBeGranted)
{
    for (const std::string refused : {"", "rel/x", "/x/../etc", "/x/./y", "./x"})
        EXPECT_FALSE(m_grants.grant(refused)) << refused;
    EXPECT_FALSE(m_grants.isGranted("/etc/hostname"));
    EXPECT_FALSE(m_grants.isGranted("/x/y"));

    ASSERT_TRUE(m_grants.grant("/"));
    EXPECT_TRUE(m_grants.isGranted("/etc/hostname")) << "the whole disk, when the user hands it over";
}

// The page was handed the folder's listing, which leaves hidden items out and follows no link out of
// the folder: the folder's path grants no more than that.
//   folder/listed.txt, sub/deep.txt, .hidden-secret, .hidden-dir/key,
//          linkdir -> outside, inlink -> folder/sub, filelink-in -> listed.txt, filelink-out -> outside/private.key
//   outside/private.key
TEST_F(UserGrantedPathsTest, BelowAGrantedFolderOnlyWhatItsListingOffersIsGranted)
{
    makeFolder(at("folder"));
    makeFolder(at("folder/sub"));
    makeFolder(at("folder/.hidden-dir"));
    makeFolder(at("outside"));
    for (const char* file : {"folder/listed.txt", "folder/sub/deep.txt", "folder/.hidden-secret",
                             "folder/.hidden-dir/key", "outside/private.key"})
        fv_test::writeFile(at(file), file);
    makeLink(at("outside"), at("folder/linkdir"));
    makeLink(at("folder/sub"), at("folder/inlink"));
    makeLink(at("folder/listed.txt"), at("folder/filelink-in"));
    makeLink(at("outside/private.key"), at("folder/filelink-out"));
    ASSERT_TRUE(m_grants.grant(at("folder")));

    const std::vector<std::pair<std::string, bool>> cases{
        {"folder", true},
        {"folder/listed.txt", true},
        {"folder/sub/deep.txt", true},
        {"folder/filelink-in", true},
        {"folder/.hidden-secret", false},
        {"folder/.hidden-dir", false},
        {"folder/.hidden-dir/key", false},
        {"folder/linkdir/private.key", false},
        {"folder/linkdir/../folder/listed.txt", false},
        {"folder/inlink/deep.txt", false},
        {"folder/filelink-out", false},
        {"folder/missing.txt", false},
        {"outside/private.key", false},
    };
    for (const auto& [name, granted] : cases)
        EXPECT_EQ(m_grants.isGranted(at(name)), granted) << name;

    // Chosen or dropped by name, a hidden item or a link is the user's own choice.
    ASSERT_TRUE(m_grants.grant(at("folder/.hidden-dir")));
    ASSERT_TRUE(m_grants.grant(at("folder/filelink-out")));
    EXPECT_TRUE(m_grants.isGranted(at("folder/.hidden-dir/key")));
    EXPECT_TRUE(m_grants.isGranted(at("folder/filelink-out")));
}

} // namespace
