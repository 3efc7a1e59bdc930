#include "bridge/UserGrantedPaths.h"

#include <gtest/gtest.h>

#include <string>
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
    ASSERT_TRUE(grants.grant("/home/u//d/e/"));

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

    ASSERT_TRUE(grants.grant("/"));
    EXPECT_FALSE(grants.isGranted("/etc/hostname")) << "the whole disk is no grant of its files";
}

} // namespace
