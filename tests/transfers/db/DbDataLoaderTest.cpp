/*
 * Checks how CDbDataLoader reads the groups, files and channels of the upload and the download
 * side from a CDbHolder. It expects the loader to drop files whose group is gone and channels
 * whose file is gone, both from the database and from its snapshot, and to leave the database
 * untouched when a read fails. Helpers store a StoredState into one side's tables and read back a
 * table's FileUid column. Table-driven cases run the same expectations on both sides through a
 * Side struct of function and member pointers. The loader is one shared instance, so a case
 * releases its side's data before the next one, and the log capture is marked before each load so
 * the counted lines belong to that load only.
 */
#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "transfers/db/DbTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using fv_transfers::CDbDataLoader;
using fv_transfers::CDbHolder;

namespace {

using ChannelKey = std::pair<std::string, std::uint64_t>;

// Rows to store for one side: group ids, files with the group they belong to, and channels keyed
// by file uid and offset.
struct StoredState {
    std::vector<int> groups;
    std::vector<std::pair<std::string, int>> files; // uid, parent group
    std::vector<ChannelKey> channels;
};

// Inserts groups first, then files, then channels. A failing ASSERT_TRUE inside this void helper
// returns from the helper only, so storing stops but the calling test goes on.
void storeUploadState(CDbHolder& holder, const StoredState& state)
{
    for (int id : state.groups) {
        fv_transfers::CGroupsDbInfo::GroupInfo group;
        group.GroupId = id;
        ASSERT_TRUE(holder.getGroupsDbInfo()->insert(group));
    }
    for (const auto& file : state.files) {
        fv_transfers::UploadFileDesc desc;
        desc.fileUid = file.first;
        ASSERT_TRUE(holder.getFilesDbInfo()->insert(desc, file.second));
    }
    for (const auto& key : state.channels) {
        fv_transfers::CChannelsDbInfo::ChannelInfo channel;
        channel.FileUid = key.first;
        channel.LocalOffset = key.second;
        // Every channel gets the same two headers, so the last check of SnapshotDropsOnlyOrphans
        // can compare them exactly.
        channel.headers = {{"A", "1"}, {"B", "2"}};
        ASSERT_TRUE(holder.getChannelsDbInfo()->insert(channel));
    }
}

// Download counterpart of storeUploadState: each file is stored with the temporary path L"tmp",
// and each channel with the fixed trailing fields 1, 1 and "".
void storeDownloadState(CDbHolder& holder, const StoredState& state)
{
    for (int id : state.groups) {
        fv_transfers::CDbDownloadGroupInfoAggregator::GroupInfo group;
        group.GroupId = id;
        ASSERT_TRUE(holder.getDownloadGroupInfoAggregator()->insert(group));
    }
    for (const auto& file : state.files) {
        fv_transfers::FileDownloadDetails details;
        details.id = file.first;
        ASSERT_TRUE(holder.getDownloadFilesDbInfo()->insert(details, file.second, L"tmp"));
    }
    for (const auto& key : state.channels)
        ASSERT_TRUE(holder.getDownloadChannelsDbInfo()->insert({key.first, key.second, 1, 1, ""}));
}

// Collecting into a set collapses the several channel rows of one file and ignores row order;
// channels {f2,0} and {f2,100} give the single id "f2".
std::set<std::string> storedIds(CDbHolder& holder, const std::string& table)
{
    const auto ids = fv_test::queryColumn<std::string>(*holder.getConnection(), "SELECT FileUid FROM " + table);
    return std::set<std::string>(ids.begin(), ids.end());
}

// Expected outcome of one stored state: the file uids left in the files table and in the snapshot,
// the uids left in the channels table, and how often each log fragment appears, where 0 means it
// must not appear at all.
struct SnapshotCase {
    const char* name;
    StoredState stored;
    std::set<std::string> filesLeft;
    std::set<std::string> channelFilesLeft;
    std::map<std::string, std::size_t> logLines; // fragment -> times written ("%" stands for the side)
};

// The search restarts from the front after each replacement, which ends because "upload" and
// "download" contain no '%'; "No zombie % channels found" with "upload" becomes "No zombie upload
// channels found".
std::string sided(const std::string& fragment, const std::string& side)
{
    std::string text = fragment;
    for (auto at = text.find('%'); at != std::string::npos; at = text.find('%'))
        text.replace(at, 1, side);
    return text;
}

const std::vector<SnapshotCase>& snapshotCases()
{
    // In "zombie file", group 2 is missing, so f2 and both of its channels go while f1 and its
    // channel stay. In "zombie channels only", the two channels of the unknown uid "gone" give two
    // log lines but one extracted id.
    static const std::vector<SnapshotCase> cases = {
        {"groups only",
         {{1, 2}, {}, {}},
         {},
         {},
         {{"There are no % files and % parts in DB, skipping", 1}, {"Starting % data validation", 0}}},
        {"zombie file",
         {{1}, {{"f1", 1}, {"f2", 2}}, {{"f1", 0}, {"f2", 0}, {"f2", 100}}},
         {"f1"},
         {"f1"},
         {{"Found zombie file in DB. File id: f2. It belong to group 2 which does not exist", 1},
          {"1 % files should be removed from DB", 1},
          {"Found zombie channel", 0},
          {"No zombie % channels found", 1}}},
        {"zombie channels only",
         {{1}, {{"f1", 1}}, {{"f1", 0}, {"gone", 0}, {"gone", 10}}},
         {"f1"},
         {"f1"},
         {{"All % files in DB are valid", 1},
          {"Found zombie channel in DB. File id: gone", 2},
          {"1 zombie file ids extracted from % channels DB table. Removing...", 1}}},
        {"two files of one missing group",
         {{}, {{"a", 7}, {"b", 7}}, {}},
         {},
         {},
         {{"Found zombie file in DB. File id: a. It belong to group 7", 1},
          {"Found zombie file in DB. File id: b. It belong to group 7", 1},
          {"2 % files should be removed from DB", 1}}},
        {"all valid",
         {{1, 2}, {{"a", 1}, {"b", 2}}, {{"a", 0}, {"b", 0}, {"b", 5}}},
         {"a", "b"},
         {"a", "b"},
         {{"All % files in DB are valid", 1}, {"No zombie % channels found", 1}, {"Found zombie", 0}}},
    };
    // Built once as a function-local static and shared by every test that indexes it.
    return cases;
}

} // namespace

TEST(DbDataLoader, SnapshotDropsOnlyOrphans)
{
    // Per-side hooks: a store helper, member pointers to the load and release methods, the table
    // names, and readers of the snapshot's group count and file ids.
    struct Side {
        const char* name;
        void (*store)(CDbHolder&, const StoredState&);
        bool (CDbDataLoader::*load)(const CDbHolder&);
        void (CDbDataLoader::*release)();
        const char* filesTable;
        const char* channelsTable;
        std::size_t (*groupCount)(const CDbDataLoader&);
        std::set<std::string> (*snapshotFiles)(const CDbDataLoader&);
    };
    const Side sides[] = {
        {"upload", storeUploadState, &CDbDataLoader::loadUploadData, &CDbDataLoader::releaseUploadData,
         "FilesDictionary", "ChannelsDictionary",
         [](const CDbDataLoader& loader) { return loader.uploadGroups().size(); },
         [](const CDbDataLoader& loader) {
             // The snapshot is compared as a set of uids, so its order does not matter.
             std::set<std::string> ids;
             for (const auto& file : loader.uploadFiles())
                 ids.insert(file.FileUid);
             return ids;
         }},
        {"download", storeDownloadState, &CDbDataLoader::loadDownloadData, &CDbDataLoader::releaseDownloadData,
         "DownloadFilesDictionary", "DownloadChannelsDictionary",
         [](const CDbDataLoader& loader) { return loader.downloadGroups().size(); },
         [](const CDbDataLoader& loader) {
             std::set<std::string> ids;
             for (const auto& file : loader.downloadFiles())
                 ids.insert(file.details.id);
             return ids;
         }},
    };
    fv_test::TempDir dir;
    fv_test::DbLogCapture log(dir);
    // The same instance is reused for every side and case, which is why each case ends with a
    // release.
    auto& loader = CDbDataLoader::getInstance();
    for (const Side& side : sides) {
        for (const SnapshotCase& c : snapshotCases()) {
            const std::string name = std::string(side.name) + " " + c.name;
            // A separate database file per side and case keeps rows from one case out of the next.
            CDbHolder holder(dir.file(name + ".db"));
            side.store(holder, c.stored);
            // Marking after storing makes the counts below cover only the lines the load writes.
            log.mark();

            // Streaming the name into the assertion tells which side and case failed.
            ASSERT_TRUE((loader.*side.load)(holder)) << name;
            EXPECT_EQ(c.filesLeft, storedIds(holder, side.filesTable)) << name;
            EXPECT_EQ(c.channelFilesLeft, storedIds(holder, side.channelsTable)) << name;
            // Zombie removal never drops groups, so the snapshot holds every stored group.
            EXPECT_EQ(c.stored.groups.size(), side.groupCount(loader)) << name;
            EXPECT_EQ(c.filesLeft, side.snapshotFiles(loader)) << name;
            // Fragments are matched after '%' is replaced, and a count of 0 checks that the line
            // is absent.
            for (const auto& line : c.logLines)
                EXPECT_EQ(line.second, log.count(sided(line.first, side.name))) << name << ": " << line.first;
            (loader.*side.release)();
            // Releasing must empty the snapshot before the next case loads into the same loader.
            EXPECT_EQ(0u, side.groupCount(loader));
        }
    }
    // The channels that stay in the snapshot are those of valid files only.
    CDbHolder holder(dir.file("channels.db"));
    // Reuses the "zombie file" state: only f1's channel at offset 0 survives, f2's two channels
    // being dropped with f2.
    storeUploadState(holder, snapshotCases()[1].stored);
    ASSERT_TRUE(loader.loadUploadData(holder));
    ASSERT_EQ(1u, loader.uploadChannels().size());
    EXPECT_EQ("f1", loader.uploadChannels()[0].FileUid);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}),
              loader.uploadChannels()[0].headers);
}

// A parameter row for group 5, which has no group row, must be deleted by the download load while
// group 1's parameter is read into its snapshot entry.
TEST(DbDataLoader, DownloadLoadDropsParametersOfMissingGroups)
{
    fv_test::TempDir dir;
    CDbHolder holder(dir.file("t.db"));
    fv_transfers::CDbDownloadGroupInfoAggregator::GroupInfo group;
    group.GroupId = 1;
    group.params = std::make_shared<std::map<std::string, std::string>>(std::map<std::string, std::string>{{"k", "v"}});
    ASSERT_TRUE(holder.getDownloadGroupInfoAggregator()->insert(group));
    // Raw SQL stores the parameter without any group, which the insert helpers would not do.
    ASSERT_TRUE(fv_test::execSql(*holder.getConnection(), "INSERT INTO GroupInfoParams VALUES (5, 'k', 'stale')"));

    auto& loader = CDbDataLoader::getInstance();
    ASSERT_TRUE(loader.loadDownloadData(holder));
    ASSERT_EQ(1u, loader.downloadGroups().size());
    ASSERT_TRUE(loader.downloadGroups()[0].params);
    EXPECT_EQ("v", loader.downloadGroups()[0].params->at("k"));
    // One row left means only the stale row of group 5 was removed.
    EXPECT_EQ(1, fv_test::countRows(*holder.getConnection(), "GroupInfoParams"));
}

// With the group tables gone, the group read fails. With no groups read, every file would
// otherwise count as an orphan, so nothing may be deleted and the snapshot stays empty.
TEST(DbDataLoader, FailedReadDeletesNothing)
{
    fv_test::TempDir dir;
    fv_test::DbLogCapture log(dir);
    CDbHolder holder(dir.file("t.db"));
    // Each side holds one consistent group, file and channel.
    storeUploadState(holder, {{1}, {{"f1", 1}}, {{"f1", 0}}});
    storeDownloadState(holder, {{1}, {{"d1", 1}}, {{"d1", 0}}});
    // The group tables cannot be read, while files and channels can.
    ASSERT_TRUE(fv_test::execSql(*holder.getConnection(), "DROP TABLE GroupsDictionary"));
    ASSERT_TRUE(fv_test::execSql(*holder.getConnection(), "DROP TABLE DownloadGroupsDictionary"));

    auto& loader = CDbDataLoader::getInstance();
    EXPECT_FALSE(loader.loadUploadData(holder));
    EXPECT_FALSE(loader.loadDownloadData(holder));
    EXPECT_TRUE(loader.uploadFiles().empty() && loader.uploadChannels().empty());
    EXPECT_TRUE(loader.downloadFiles().empty() && loader.downloadChannels().empty());
    EXPECT_EQ(std::set<std::string>({"f1"}), storedIds(holder, "FilesDictionary"));
    EXPECT_EQ(std::set<std::string>({"f1"}), storedIds(holder, "ChannelsDictionary"));
    EXPECT_EQ(std::set<std::string>({"d1"}), storedIds(holder, "DownloadFilesDictionary"));
    EXPECT_EQ(std::set<std::string>({"d1"}), storedIds(holder, "DownloadChannelsDictionary"));
    // No zombie line proves the loader stopped before judging any row.
    EXPECT_EQ(0u, log.count("Found zombie"));
}

TEST(DbDataLoader, FileHeldByAnotherConnectionLosesNoRows)
{
    fv_test::TempDir dir;
    const std::string path = dir.file("t.db");
    {
        CDbHolder writer(path);
        storeUploadState(writer, {{1}, {{"f1", 1}, {"zombie", 9}}, {{"f1", 0}}});
    }
    CDbHolder holder(path, 1);
    // Another process's connection keeps the file locked beyond our busy time-out. Readers still
    // see the last commit (write-ahead log); only the removal of the zombie has to wait.
    auto other = fv_test::openTestDb(path);
    // An exclusive transaction on a second connection keeps the write lock for the whole load.
    ASSERT_TRUE(fv_test::execSql(*other, "BEGIN EXCLUSIVE"));

    auto& loader = CDbDataLoader::getInstance();
    // The load still succeeds and the snapshot already lacks the zombie, although its deletion
    // could not be written.
    EXPECT_TRUE(loader.loadUploadData(holder));
    ASSERT_EQ(1u, loader.uploadFiles().size());
    EXPECT_EQ("f1", loader.uploadFiles()[0].FileUid);

    ASSERT_TRUE(fv_test::execSql(*other, "ROLLBACK"));
    // After the other connection rolls back, the zombie row is still in the file.
    EXPECT_EQ(std::set<std::string>({"f1", "zombie"}), storedIds(holder, "FilesDictionary"));
    // Once the file is free, the next load cleans up as usual.
    ASSERT_TRUE(loader.loadUploadData(holder));
    EXPECT_EQ(std::set<std::string>({"f1"}), storedIds(holder, "FilesDictionary"));
}

using Hook = std::function<void()>;

// Reads one side's tables one by one as the loader does, running a hook after the group read and
// after the file read, then removes the zombies the snapshot shows; gives the files it keeps.
template <typename GroupTable, typename FileTable, typename ChannelTable, typename Group, typename File,
          typename Channel, typename IdOf>
std::set<std::string> loadAround(const CDbHolder& holder, GroupTable& groupTable, FileTable& fileTable,
                                 ChannelTable& channelTable,
                                 void (*removeZombies)(const CDbHolder&, const std::vector<Group>&, std::vector<File>&,
                                                       std::vector<Channel>&),
                                 IdOf idOf, const Hook& afterGroups, const Hook& afterFiles)
{
    // The three vectors stand for the loader's snapshot, filled by separate reads rather than in
    // one transaction.
    std::vector<Group> groups;
    std::vector<File> files;
    std::vector<Channel> channels;
    // Because each table is read on its own, a write between reads leaves the snapshot with rows
    // whose parent was read earlier or later.
    EXPECT_TRUE(groupTable.selectAll(groups));
    afterGroups();
    EXPECT_TRUE(fileTable.selectAll(files));
    afterFiles();
    EXPECT_TRUE(channelTable.selectAll(channels));
    // Files are passed by non-const reference, so the returned ids are those removeZombies kept in
    // the vector.
    removeZombies(holder, groups, files, channels);
    std::set<std::string> ids;
    for (const File& file : files)
        ids.insert(idOf(file));
    return ids;
}

// A second connection to the file (another process, or tables a manager still holds after the
// holder was released) stores a group with a file while the loader reads table by table: after its
// group read, and again after its file read. The snapshot then shows those rows as orphans; the
// database must keep them, and still lose the real orphans.
TEST(DbDataLoader, RowsStoredDuringTheLoadSurvive)
{
    // The offset column differs by side, LocalOffset for upload and Offset for download, so the
    // channel query names it per side.
    struct Side {
        const char* name;
        void (*store)(CDbHolder&, const StoredState&);
        std::set<std::string> (*load)(const CDbHolder&, const Hook&, const Hook&);
        const char* filesTable;
        const char* channelsTable;
        const char* offsetColumn;
    };
    const Side sides[] = {
        {"upload", storeUploadState,
         [](const CDbHolder& holder, const Hook& afterGroups, const Hook& afterFiles) {
             // Wraps loadAround with the upload tables, the static upload removal function and a
             // reader of FileUid.
             return loadAround(
                 holder, *holder.getGroupsDbInfo(), *holder.getFilesDbInfo(), *holder.getChannelsDbInfo(),
                 &CDbDataLoader::removeUploadZombies,
                 [](const fv_transfers::CFilesDbInfo::FileInfo& file) { return file.FileUid; }, afterGroups,
                 afterFiles);
         },
         "FilesDictionary", "ChannelsDictionary", "LocalOffset"},
        {"download", storeDownloadState,
         [](const CDbHolder& holder, const Hook& afterGroups, const Hook& afterFiles) {
             // Download counterpart, reading the uid from details.id.
             return loadAround(
                 holder, *holder.getDownloadGroupInfoAggregator(), *holder.getDownloadFilesDbInfo(),
                 *holder.getDownloadChannelsDbInfo(), &CDbDataLoader::removeDownloadZombies,
                 [](const fv_transfers::CDownloadFilesDbInfo::FileInfo& file) { return file.details.id; }, afterGroups,
                 afterFiles);
         },
         "DownloadFilesDictionary", "DownloadChannelsDictionary", "Offset"},
    };
    fv_test::TempDir dir;
    for (const Side& side : sides) {
        const std::string path = dir.file(std::string(side.name) + ".db");
        CDbHolder holder(path);
        // Initial state: "kept" in group 1, "zombie" in the missing group 9, and channels of kept,
        // of zombie, and of "gone", which has no file.
        side.store(holder, {{1}, {{"kept", 1}, {"zombie", 9}}, {{"kept", 0}, {"zombie", 0}, {"gone", 0}, {"gone", 8}}});
        // A second holder on the same path plays the other connection.
        CDbHolder other(path);

        const std::set<std::string> snapshot = side.load(
            holder,
            [&] {
                // Stored after the group read: the file "late" is then read, but its group 7 is
                // not, so the snapshot sees late as a zombie.
                side.store(other, {{7}, {{"late", 7}}, {{"late", 0}, {"late", 64}}});
            },
            [&] {
                // Stored after the file read: the channel of "later" is read but its file is not,
                // so that channel looks like an orphan; group 1 already exists.
                side.store(other, {{}, {{"later", 1}}, {{"later", 0}}});
            });

        // The snapshot still drops late, since its group was not seen.
        EXPECT_EQ(std::set<std::string>({"kept"}), snapshot) << side.name;
        // The database keeps late and later, while the real zombie is deleted.
        EXPECT_EQ(std::set<std::string>({"kept", "late", "later"}), storedIds(holder, side.filesTable)) << side.name;
        const auto channels = fv_test::queryColumn<std::string>(
            *holder.getConnection(),
            "SELECT DISTINCT FileUid || '@' || " + std::string(side.offsetColumn) + " FROM " + side.channelsTable);
        // zombie@0, gone@0 and gone@8 must be gone, and the channels stored during the load must
        // remain.
        EXPECT_EQ(std::set<std::string>({"kept@0", "late@0", "late@64", "later@0"}),
                  std::set<std::string>(channels.begin(), channels.end()))
            << side.name;
    }
}

// getUploadChannelsOfFile is called statically with a source list that mixes files, and the
// matches must keep the source order.
TEST(DbDataLoader, ChannelsOfOneFileAreCopiedInOrder)
{
    std::vector<fv_transfers::CChannelsDbInfo::ChannelInfo> source(4);
    source[0].FileUid = "a";
    source[0].LocalOffset = 0;
    source[1].FileUid = "b";
    source[2].FileUid = "a";
    source[2].LocalOffset = 9;
    // "A" differs from "a" only in case and must not be matched.
    source[3].FileUid = "A";
    // out starts with two default entries; the checks below show they are replaced, not appended
    // to.
    std::vector<fv_transfers::CChannelsDbInfo::ChannelInfo> out(2);

    CDbDataLoader::getUploadChannelsOfFile("a", out, source);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(0u, out[0].LocalOffset);
    EXPECT_EQ(9u, out[1].LocalOffset);
    // No match leaves out empty.
    CDbDataLoader::getUploadChannelsOfFile("none", out, source);
    EXPECT_TRUE(out.empty());

    std::vector<fv_transfers::CDownloadChannelsDbInfo::ChannelInfo> downloads = {{"x", 5, 1, 1, ""},
                                                                                 {"y", 0, 1, 1, ""}};
    std::vector<fv_transfers::CDownloadChannelsDbInfo::ChannelInfo> downloadOut;
    // The download variant selects by uid the same way, keeping the channel's offset.
    CDbDataLoader::getDownloadChannelsOfFile("x", downloadOut, downloads);
    ASSERT_EQ(1u, downloadOut.size());
    EXPECT_EQ(5u, downloadOut[0].Offset);
}
