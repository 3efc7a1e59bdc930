// What a restart removes from the download folders: the temporary files of its stored files that
// no stored row names, and nothing else a user may keep there.
#include "core/base/StringConversion.h"
#include "core/files/TargetFileSystem.h"
#include "download/StrayTempFiles.h"
#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace fv_transfers;
using fv_test::TempDir;

namespace {

CDbDownloadGroupInfoAggregator::GroupInfo groupRow(std::int32_t id, const std::string& folder)
{
    CDbDownloadGroupInfoAggregator::GroupInfo group;
    group.GroupId = id;
    group.DownloadPath = utf8ToWide("file://" + folder);
    return group;
}

CDownloadFilesDbInfo::FileInfo fileRow(std::int32_t group, const std::string& path, const std::string& temp = "")
{
    CDownloadFilesDbInfo::FileInfo file;
    file.details.id = path;
    file.details.path = utf8ToWide(path);
    file.ParentGroupId = group;
    file.TmpFileName = utf8ToWide(temp);
    return file;
}

} // namespace

TEST(StrayTempFiles, OnlyUnnamedTemporaryFilesOfStoredFilesGo)
{
    TempDir root;
    const std::string folder = root.file("dest");
    const std::string other = root.file("other");
    fv_test::makeFolder(folder);
    fv_test::makeFolder(folder + "/sub");
    fv_test::makeFolder(other);
    const std::string longName(250, 'c');
    const std::string named = folder + "/a.bin.named001.dl";
    enum class Kind { file, link, folder };
    const struct {
        std::string path; // under the root
        Kind kind;
        bool removed;
    } cases[] = {
        {"dest/a.bin.abcd1234.dl", Kind::file, true},
        {"dest/sub/b.bin.0000zzzz.dl", Kind::file, true},
        {"dest/" + tempFileNameFor(longName, "k1m2n3p4"), Kind::file, true},
        {"dest/a.bin.named001.dl", Kind::file, false},     // a row names it
        {"dest/a.bin.abcd1234.part", Kind::file, false},   // another extension
        {"dest/a.bin.dl", Kind::file, false},              // no tag
        {"dest/a.bin.ABCD1234.dl", Kind::file, false},     // not a tag of ours
        {"dest/a.bin.abc123.dl", Kind::file, false},       // too short a tag
        {"dest/a.binabcd1234.dl", Kind::file, false},      // no dot before the tag
        {"dest/other.bin.abcd1234.dl", Kind::file, false}, // no stored file of that name
        {"dest/b.bin.abcd1234.dl", Kind::file, false},     // b.bin goes to sub/
        {"dest/a.bin.link0000.dl", Kind::link, false},
        {"dest/a.bin.dir00000.dl", Kind::folder, false},
        {"other/a.bin.abcd1234.dl", Kind::file, false}, // a group's folder where no stored file goes
        {"a.bin.abcd1234.dl", Kind::file, false},       // above the group's folder
        {"other/target", Kind::file, false},
    };
    for (const auto& c : cases) {
        const std::string path = root.file(c.path);
        if (c.kind == Kind::file)
            fv_test::writeFile(path, "kept");
        else if (c.kind == Kind::link)
            fv_test::makeLink(root.file("other/target"), path);
        else
            fv_test::makeFolder(path);
    }
    const std::vector<CDbDownloadGroupInfoAggregator::GroupInfo> groups = {groupRow(1, folder), groupRow(2, other)};
    const std::vector<CDownloadFilesDbInfo::FileInfo> files = {
        fileRow(1, "a.bin", named),
        fileRow(1, "sub/b.bin"),
        fileRow(1, longName),
        // Its group is not stored: its folder is not a group's.
        fileRow(3, "a.bin"),
    };
    auto fs = createTargetFileSystem();
    removeStrayTempFiles(groups, files, *fs);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(!c.removed,
                  std::filesystem::symlink_status(root.file(c.path)).type() != std::filesystem::file_type::not_found);
    }
    EXPECT_EQ("kept", fv_test::readFile(root.file("other/target")));
}
