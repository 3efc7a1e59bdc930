#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "support/fixtures/ChildProcess.h"
#include "support/fixtures/DatabaseLock.h"
#include "transfers/db/DbTestSupport.h"

#include <Poco/Data/SQLite/Utility.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using fv_transfers::CDbDataLoader;
using fv_transfers::CDbHolder;

namespace {

const char* const kStoredDbName = "fv_transfers_v8.db";
const char* const kReadOnlyLine = "is read-only: stored transfers are restored, new state is not saved this run";

// In the copy of a test that runs as another user: which case it checks, and where.
const char* const kCheckVariable = "FV_TEST_READ_ONLY_CHECK";

struct CheckRequest {
    std::size_t index;
    std::string path;
};

std::optional<CheckRequest> requestedCheck()
{
    const char* value = std::getenv(kCheckVariable);
    if (!value)
        return std::nullopt;
    const std::string text(value);
    const auto colon = text.find(':');
    return CheckRequest{std::stoul(text.substr(0, colon)), text.substr(colon + 1)};
}

// Root may write any file and folder, so a database is read-only only to another user. As root,
// the paths in `modes` are given to nobody with their modes, and this test runs again as nobody,
// told by kCheckVariable to check case `index` at `path`; any other user gives them their modes
// and runs `check` in place.
void checkAsOwner(std::size_t index, const std::string& path, const std::map<std::string, mode_t>& modes,
                  const std::function<void()>& check)
{
    const bool asRoot = ::geteuid() == 0;
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(!asRoot || nobody) << "no user nobody to check as";
    for (const auto& [owned, mode] : modes) {
        if (asRoot) {
            ASSERT_EQ(0, ::chown(owned.c_str(), nobody->pw_uid, nobody->pw_gid)) << owned;
        }
        ASSERT_EQ(0, ::chmod(owned.c_str(), mode)) << owned;
    }
    if (!asRoot) {
        check();
        for (const auto& entry : modes) // so that the test's folder can be removed
            ::chmod(entry.first.c_str(), 0700);
        return;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fv_test::ChildProcess child("/usr/bin/setpriv",
                                {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 std::filesystem::read_symlink("/proc/self/exe").string(),
                                 "--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name()},
                                {{kCheckVariable, std::to_string(index) + ":" + path}});
    EXPECT_EQ(0, child.waitExit(std::chrono::minutes(2))) << "the checks failed as nobody";
}

// Every name in `folder` with the size and a hash of its bytes: what a read-only run must leave
// exactly as it was.
std::map<std::string, std::string> folderContents(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string bytes = fv_test::readFile(entry.path().string());
        contents[entry.path().filename().string()] =
            std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
    }
    return contents;
}

// Raw SQL through a connection of the test's own, outside the library.
void runScript(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr)) << path;
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(SQLITE_OK, result) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Groups `first`.. with one file and one channel each, as transfers store them.
void storeUploadGroups(CDbHolder& holder, int first, int count)
{
    for (int id = first; id < first + count; ++id) {
        fv_transfers::CGroupsDbInfo::GroupInfo group;
        group.GroupId = id;
        group.BucketToken = std::string(200, 't');
        ASSERT_TRUE(holder.getGroupsDbInfo()->insert(group));
        fv_transfers::UploadFileDesc file;
        file.fileUid = "file-" + std::to_string(id);
        file.fileUrl = L"file:///tmp/" + fv_transfers::utf8ToWide(file.fileUid);
        ASSERT_TRUE(holder.getFilesDbInfo()->insert(file, id));
        fv_transfers::CChannelsDbInfo::ChannelInfo channel;
        channel.FileUid = file.fileUid;
        channel.headers = {{"A", "1"}, {"B", "2"}};
        ASSERT_TRUE(holder.getChannelsDbInfo()->insert(channel));
    }
}

// Loads the upload side as a manager does at start and expects groups 1..`groups`, each whole.
void expectUploadsRestored(const CDbHolder& holder, std::size_t groups, const std::string& name)
{
    auto& loader = CDbDataLoader::getInstance();
    ASSERT_TRUE(loader.loadUploadData(holder)) << name;
    ASSERT_EQ(groups, loader.uploadGroups().size()) << name;
    for (std::size_t i = 0; i < groups; ++i)
        EXPECT_EQ(static_cast<int>(i) + 1, loader.uploadGroups()[i].GroupId) << name;
    EXPECT_EQ(groups, loader.uploadFiles().size()) << name;
    ASSERT_EQ(groups, loader.uploadChannels().size()) << name;
    EXPECT_EQ(2u, loader.uploadChannels().front().headers.size()) << name;
    EXPECT_TRUE(loader.loadDownloadData(holder)) << name;
    loader.releaseUploadData();
    loader.releaseDownloadData();
}

void expectWritesRefused(const CDbHolder& holder, const std::string& name)
{
    fv_transfers::CGroupsDbInfo::GroupInfo group;
    group.GroupId = 1000;
    EXPECT_FALSE(holder.getGroupsDbInfo()->insert(group)) << name;
    EXPECT_FALSE(holder.getFilesDbInfo()->setCompleted("file-1")) << name;
}

// Opens the read-only database at `path` as a start does and runs `expectRestored` on the holder;
// then expects no failed statement logged while it restored, writes refused, the read-only line
// logged once, and everything in the file's folder as it was.
void expectRestoredReadOnly(const std::string& path, const std::string& name,
                            const std::function<void(const CDbHolder&, const fv_test::DbLogCapture&)>& expectRestored)
{
    fv_test::TempDir logDir;
    fv_test::DbLogCapture log(logDir);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const auto before = folderContents(folder);
    log.mark();
    {
        CDbHolder holder(path);
        ASSERT_TRUE(holder.isConnected()) << name;
        EXPECT_TRUE(holder.isReadOnly()) << name;
        expectRestored(holder, log);
        EXPECT_EQ(0u, log.count("Exception when trying to")) << name;
        expectWritesRefused(holder, name);
    }
    EXPECT_EQ(1u, log.count(kReadOnlyLine)) << name;
    EXPECT_EQ(before, folderContents(folder)) << name;
}

// The connection leaves its last commits in the -wal when it closes, as a program that was killed
// does.
void keepLogAtClose(fv_transfers::CDbConnection& db)
{
    ASSERT_TRUE(db.run("keep the log of", "test", [](Poco::Data::Session& session) {
        ::sqlite3_db_config(Poco::Data::SQLite::Utility::dbHandle(session), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                            nullptr);
    }));
}

struct WalCase {
    const char* name;
    int inFile;     // groups checkpointed into the database file
    int inLog;      // groups committed after them, only in its -wal
    bool logLeft;   // the -wal stays beside the file
    bool indexLeft; // and its -shm
    std::size_t restored;
    std::size_t unreadLogLines; // "its -wal cannot be read"
};

const WalCase kWalCases[] = {
    {"closed cleanly", 78, 0, false, false, 78, 0},
    {"empty log with its index", 78, 0, true, true, 78, 0},
    {"empty log alone", 78, 0, true, false, 78, 0},
    {"commits in the log with its index", 60, 18, true, true, 78, 0},
    {"commits in the log without its index", 60, 18, true, false, 60, 1},
};

void expectWalCaseRestored(const WalCase& c, const std::string& path)
{
    expectRestoredReadOnly(path, c.name, [&](const CDbHolder& holder, const fv_test::DbLogCapture& log) {
        expectUploadsRestored(holder, c.restored, c.name);
        EXPECT_EQ(c.unreadLogLines, log.count("cannot be read (")) << c.name;
    });
}

} // namespace

// The folder that holds the file is closed to writing, so SQLite cannot make the -wal and -shm it
// reads a WAL file with: the file is read as it stands, with its log where one was left.
TEST(DbReadOnly, FileInAReadOnlyFolderIsRestoredWithWhatItsLogHolds)
{
    if (const auto request = requestedCheck()) {
        expectWalCaseRestored(kWalCases[request->index], request->path);
        return;
    }
    fv_test::TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    for (std::size_t i = 0; i < std::size(kWalCases); ++i) {
        const WalCase& c = kWalCases[i];
        const std::string folder = dir.file(c.name);
        Poco::File(folder).createDirectories();
        const std::string path = folder + "/" + kStoredDbName;
        {
            CDbHolder writer(path);
            storeUploadGroups(writer, 1, c.inFile);
            ASSERT_TRUE(fv_test::execSql(*writer.getConnection(), "PRAGMA wal_checkpoint(TRUNCATE)")) << c.name;
            if (c.logLeft)
                keepLogAtClose(*writer.getConnection());
            storeUploadGroups(writer, 1 + c.inFile, c.inLog);
        }
        ASSERT_EQ(c.logLeft, Poco::File(path + "-wal").exists()) << c.name;
        if (!c.indexLeft && Poco::File(path + "-shm").exists())
            Poco::File(path + "-shm").remove();
        std::map<std::string, mode_t> modes{{folder, 0500}};
        for (const auto& entry : folderContents(folder))
            modes[folder + "/" + entry.first] = 0600;
        checkAsOwner(i, path, modes, [&] { expectWalCaseRestored(c, path); });
    }
}

namespace {

struct LockCase {
    const char* name;
    const char* journalMode; // the file's while the other program holds it
    const char* lock;        // what that program's connection holds
    bool connected;
    std::size_t restored; // groups, read-only
    const char* logLine;
};

const std::size_t kLockedGroups = 5;
const char* const kLockedLine =
    "is locked by another program: stored transfers are restored read-only, new state is not saved this run";

const LockCase kLockCases[] = {
    {"read transaction on a rollback journal", "DELETE", "BEGIN; SELECT COUNT(*) FROM GroupsDictionary", true,
     kLockedGroups, kLockedLine},
    {"reserved lock on a rollback journal", "DELETE", "BEGIN IMMEDIATE", true, kLockedGroups, kLockedLine},
    {"exclusive transaction on a write-ahead log", "WAL", "BEGIN EXCLUSIVE", true, kLockedGroups, kLockedLine},
    // Nobody may read a rollback-journal file while its writer holds the exclusive lock.
    {"exclusive lock on a rollback journal", "DELETE", "BEGIN EXCLUSIVE", false, 0,
     "stayed locked by another program for 300 ms; new state is not saved this run"},
};

// Byte 18 of a database file: 1 for a rollback journal, 2 for a write-ahead log.
int journalVersion(const std::string& path)
{
    return fv_test::readFile(path).at(18);
}

} // namespace

// Another program holds the file for the whole start-up, with a lock that may or may not let
// others read. After the bound what can be read is restored read-only; the file is left as it is,
// and a later start that may write takes it into the write-ahead log.
TEST(DbReadOnly, FileLockedAtStartUpIsRestoredReadOnlyWhenOthersMayRead)
{
    fv_test::TempDir dir;
    fv_test::DbLogCapture log(dir);
    for (const LockCase& c : kLockCases) {
        const std::string path = dir.file(std::string(c.name) + ".db");
        {
            CDbHolder writer(path);
            storeUploadGroups(writer, 1, kLockedGroups);
        }
        runScript(path, "PRAGMA journal_mode=" + std::string(c.journalMode));
        const std::string stored = fv_test::readFile(path);
        fv_test::DatabaseLock lock(path, std::chrono::seconds(10), c.lock);
        ASSERT_TRUE(lock.held()) << c.name;
        log.mark();

        bool connected = !c.connected;
        bool readOnly = false;
        std::size_t restored = 0;
        std::promise<void> started;
        std::thread starter([&] {
            CDbHolder holder(path, fv_transfers::CDbConnection::kBusyTimeoutSeconds, std::chrono::milliseconds(300));
            connected = holder.isConnected();
            readOnly = connected && holder.isReadOnly();
            auto& loader = CDbDataLoader::getInstance();
            if (loader.loadUploadData(holder))
                restored = loader.uploadGroups().size();
            loader.releaseUploadData();
            started.set_value();
        });
        const bool finished = started.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // Frees a start-up that waits per statement, so that a failing run ends rather than hangs.
        ASSERT_TRUE(lock.release()) << c.name;
        starter.join();

        ASSERT_TRUE(finished) << c.name << ": the start-up waited for the file beyond its bound";
        EXPECT_EQ(c.connected, connected) << c.name;
        EXPECT_EQ(c.connected, readOnly) << c.name;
        EXPECT_EQ(c.restored, restored) << c.name;
        EXPECT_EQ(1u, log.count(c.logLine)) << c.name;
        EXPECT_EQ(0u, log.count("Exception when trying to")) << c.name;
        // Neither written, nor moved aside, nor switched to another journal.
        EXPECT_EQ(stored, fv_test::readFile(path)) << c.name;

        CDbHolder later(path);
        ASSERT_TRUE(later.isConnected()) << c.name;
        EXPECT_FALSE(later.isReadOnly()) << c.name;
        EXPECT_EQ(2, journalVersion(path)) << c.name;
        expectUploadsRestored(later, kLockedGroups, c.name);
    }
}

namespace {

// The layouts files of earlier versions hold, each made from the current one with its rows kept.
const char* const kFilesWithoutSize =
    "CREATE TABLE Older (FileUid VARCHAR(40) PRIMARY KEY, FileLocalUri VARCHAR, ParentGroupId INTEGER, "
    "UploadId VARCHAR, Completed BOOLEAN, LastModified INTEGER);"
    "INSERT INTO Older SELECT FileUid, FileLocalUri, ParentGroupId, UploadId, Completed, LastModified "
    "FROM FilesDictionary ORDER BY rowid;"
    "DROP TABLE FilesDictionary; ALTER TABLE Older RENAME TO FilesDictionary";
const char* const kChannelsKeyedByHeaderName =
    "CREATE TABLE Older (FileUid VARCHAR(40), Url VARCHAR, LocalOffset UINTEGER64, BytesToUpload UINTEGER64, "
    "State INTEGER8, HttpHeaderName VARCHAR, HttpHeaderValue VARCHAR, "
    "PRIMARY KEY(FileUid, LocalOffset, HttpHeaderName));"
    "INSERT INTO Older SELECT FileUid, Url, LocalOffset, BytesToUpload, State, HttpHeaderName, HttpHeaderValue "
    "FROM ChannelsDictionary ORDER BY FileUid, LocalOffset, HeaderIndex;"
    "DROP TABLE ChannelsDictionary; ALTER TABLE Older RENAME TO ChannelsDictionary";
const char* const kChannelsWithoutUrlExpiry =
    "CREATE TABLE Older (FileUid VARCHAR(40), Url VARCHAR, LocalOffset UINTEGER64, BytesToUpload UINTEGER64, "
    "State INTEGER8, HttpHeaderName VARCHAR, HttpHeaderValue VARCHAR, HeaderIndex INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY(FileUid, LocalOffset, HeaderIndex));"
    "INSERT INTO Older SELECT FileUid, Url, LocalOffset, BytesToUpload, State, HttpHeaderName, HttpHeaderValue, "
    "HeaderIndex FROM ChannelsDictionary ORDER BY rowid;"
    "DROP TABLE ChannelsDictionary; ALTER TABLE Older RENAME TO ChannelsDictionary";
const char* const kDownloadChannelsWithoutCheckpoint =
    "CREATE TABLE Older (FileUid VARCHAR(40), Offset UINTEGER64, BytesToTransfer UINTEGER64, State INTEGER8, "
    "Md5 VARCHAR(40), PRIMARY KEY(FileUid, Offset));"
    "INSERT INTO Older SELECT FileUid, Offset, BytesToTransfer, State, Md5 FROM DownloadChannelsDictionary "
    "ORDER BY rowid;"
    "DROP TABLE DownloadChannelsDictionary; ALTER TABLE Older RENAME TO DownloadChannelsDictionary";

struct LayoutCase {
    const char* name;
    std::vector<const char*> olderTables;
};

const LayoutCase kLayoutCases[] = {
    {"the current layout", {}},
    {"upload files without sizes", {kFilesWithoutSize}},
    {"upload channels keyed by header name", {kChannelsKeyedByHeaderName}},
    {"upload channels without URL expiry", {kChannelsWithoutUrlExpiry}},
    {"download channels without checkpoints", {kDownloadChannelsWithoutCheckpoint}},
    {"every older table at once", {kFilesWithoutSize, kChannelsKeyedByHeaderName, kDownloadChannelsWithoutCheckpoint}},
};

// Both sides' transfers, their newer columns at the values older rows read as (unknown size and
// URL expiry, no checkpoint), so that a file of any layout restores exactly these; and rows no
// transfer restores, which only a database that may be written loses.
void storeBothSides(CDbHolder& holder)
{
    for (int id : {1, 2}) {
        fv_transfers::CGroupsDbInfo::GroupInfo group;
        group.GroupId = id;
        group.BucketUid = "bucket-" + std::to_string(id);
        group.RetryCount = 3;
        ASSERT_TRUE(holder.getGroupsDbInfo()->insert(group));
    }
    fv_transfers::UploadFileDesc file;
    for (const auto& [uid, groupId] : std::vector<std::pair<std::string, int>>{{"b", 2}, {"a", 1}}) {
        file.fileUid = uid;
        file.fileUrl = L"file:///home/\u00fc/" + fv_transfers::utf8ToWide(uid);
        ASSERT_TRUE(holder.getFilesDbInfo()->insert(file, groupId, fv_transfers::CFilesDbInfo::kUnknownFileSize,
                                                    1700000000 + groupId));
    }
    ASSERT_TRUE(holder.getFilesDbInfo()->updateUploadId("a", "upload-a"));
    const auto channel = [](const std::string& uid, std::uint64_t offset,
                            std::vector<std::pair<std::string, std::string>> headers) {
        fv_transfers::CChannelsDbInfo::ChannelInfo info;
        info.FileUid = uid;
        info.Url = "https://storage.example/" + uid + "/" + std::to_string(offset);
        info.LocalOffset = offset;
        info.BytesToUpload = 5368709120ull;
        info.State = 2;
        info.headers = std::move(headers);
        return info;
    };
    ASSERT_TRUE(holder.getChannelsDbInfo()->insert(channel("a", 0, {{"Z", "z"}, {"A", "a"}, {"M", "m"}})));
    ASSERT_TRUE(holder.getChannelsDbInfo()->insert(channel("a", 5368709120ull, {})));
    ASSERT_TRUE(holder.getChannelsDbInfo()->insert(channel("b", 0, {{"X", "1"}})));
    // Rows no transfer restores: a file of a group that is gone, a channel of a file that is gone.
    file.fileUid = "orphan";
    ASSERT_TRUE(holder.getFilesDbInfo()->insert(file, 9));
    ASSERT_TRUE(holder.getChannelsDbInfo()->insert(channel("orphan", 0, {{"O", "o"}})));
    ASSERT_TRUE(holder.getChannelsDbInfo()->insert(channel("gone", 0, {})));

    fv_transfers::CDbDownloadGroupInfoAggregator::GroupInfo group;
    group.GroupId = 5;
    group.DownloadPath = L"/home/\u00fc/Downloads";
    group.params = std::make_shared<std::map<std::string, std::string>>(
        std::map<std::string, std::string>{{"k", "v"}, {"name", "n"}});
    ASSERT_TRUE(holder.getDownloadGroupInfoAggregator()->insert(group));
    fv_transfers::FileDownloadDetails details;
    details.id = "d";
    details.path = L"/home/\u00fc/Downloads/d";
    details.size = 6442450944ull;
    details.md5Digest = "md5";
    details.downloadDetails = {"https://direct.example/d", 1900000000};
    ASSERT_TRUE(holder.getDownloadFilesDbInfo()->insert(details, 5, L"d.part"));
    ASSERT_TRUE(holder.getDownloadChannelsDbInfo()->insertPlan(
        "d", {{"d", 0, 4294967296ull, 1, "m0"}, {"d", 4294967296ull, 2147483648ull, 3, "m1"}}));
    ASSERT_TRUE(holder.getDownloadChannelsDbInfo()->insert({"gone", 0, 1, 1, ""}));
    ASSERT_TRUE(fv_test::execSql(*holder.getConnection(), "INSERT INTO GroupInfoParams VALUES (8, 'k', 'gone')"));
}

// Its parts, each followed by a space.
template <typename... Parts> std::string words(const Parts&... parts)
{
    std::ostringstream text;
    ((text << parts << ' '), ...);
    return text.str();
}

std::string pairWords(const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string text;
    for (const auto& header : headers)
        text += header.first + "=" + header.second + " ";
    return text;
}

// What a manager restores from the holder's file, field by field, one line per record.
std::vector<std::string> restoredTransfers(const CDbHolder& holder)
{
    auto& loader = CDbDataLoader::getInstance();
    std::vector<std::string> lines;
    EXPECT_TRUE(loader.loadUploadData(holder));
    for (const auto& g : loader.uploadGroups())
        lines.push_back(words("upload group", g.GroupId, g.BucketUid, g.RetryCount));
    for (const auto& f : loader.uploadFiles())
        lines.push_back(words("upload file", f.FileUid, fv_transfers::wideToUtf8(f.FileLocalUri), f.ParentGroupId,
                              f.UploadId, f.Completed, f.LastModified, f.FileSize));
    for (const auto& c : loader.uploadChannels())
        lines.push_back(words("upload channel", c.FileUid, c.Url, c.LocalOffset, c.BytesToUpload, c.State, c.UrlExpires,
                              pairWords(c.headers)));
    loader.releaseUploadData();
    EXPECT_TRUE(loader.loadDownloadData(holder));
    for (const auto& g : loader.downloadGroups()) {
        std::vector<std::pair<std::string, std::string>> params;
        if (g.params)
            params.assign(g.params->begin(), g.params->end());
        lines.push_back(
            words("download group", g.GroupId, fv_transfers::wideToUtf8(g.DownloadPath), pairWords(params)));
    }
    for (const auto& f : loader.downloadFiles())
        lines.push_back(words("download file", f.details.id, fv_transfers::wideToUtf8(f.details.path), f.details.size,
                              f.details.md5Digest, f.ParentGroupId, fv_transfers::wideToUtf8(f.TmpFileName),
                              f.details.downloadDetails.url, f.details.downloadDetails.expires));
    for (const auto& c : loader.downloadChannels())
        lines.push_back(
            words("download channel", c.FileUid, c.Offset, c.BytesToTransfer, c.State, c.Md5, c.BytesWritten));
    loader.releaseDownloadData();
    return lines;
}

// What the current layout restores the stored transfers as.
std::vector<std::string> transfersOfTheCurrentLayout()
{
    fv_test::TempDir dir;
    CDbHolder holder(dir.file(kStoredDbName));
    storeBothSides(holder);
    return restoredTransfers(holder);
}

void expectOlderLayoutRestored(const LayoutCase& c, const std::string& path)
{
    expectRestoredReadOnly(path, c.name, [&](const CDbHolder& holder, const fv_test::DbLogCapture&) {
        EXPECT_EQ(transfersOfTheCurrentLayout(), restoredTransfers(holder)) << c.name;
    });
}

} // namespace

// A read-only file of an older layout cannot be brought up to date: it is read as it is, the
// columns it lacks at the values they would have been given, and converted by the first start that
// may write it.
TEST(DbReadOnly, ReadOnlyFileOfAnOlderLayoutIsRestoredAndConvertedLater)
{
    if (const auto request = requestedCheck()) {
        expectOlderLayoutRestored(kLayoutCases[request->index], request->path);
        return;
    }
    const std::vector<std::string> expected = transfersOfTheCurrentLayout();
    ASSERT_EQ(11u, expected.size());
    fv_test::TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755)); // readable, not writable, by the other user
    for (std::size_t i = 0; i < std::size(kLayoutCases); ++i) {
        const LayoutCase& c = kLayoutCases[i];
        const std::string folder = dir.file(c.name);
        Poco::File(folder).createDirectories();
        const std::string path = folder + "/" + kStoredDbName;
        {
            CDbHolder writer(path);
            storeBothSides(writer);
        }
        for (const char* olderTable : c.olderTables)
            runScript(path, olderTable);
        ASSERT_FALSE(Poco::File(path + "-wal").exists()) << c.name;
        checkAsOwner(i, path, {{path, 0400}}, [&] { expectOlderLayoutRestored(c, path); });

        ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
        CDbHolder later(path);
        EXPECT_FALSE(later.isReadOnly()) << c.name;
        EXPECT_EQ(expected, restoredTransfers(later)) << c.name;
        auto& db = *later.getConnection();
        EXPECT_TRUE(fv_test::tableHasColumn(db, "FilesDictionary", "FileSize")) << c.name;
        EXPECT_TRUE(fv_test::tableHasColumn(db, "ChannelsDictionary", "HeaderIndex")) << c.name;
        EXPECT_TRUE(fv_test::tableHasColumn(db, "ChannelsDictionary", "UrlExpires")) << c.name;
        EXPECT_TRUE(fv_test::tableHasColumn(db, "DownloadChannelsDictionary", "BytesWritten")) << c.name;
        // The rows no transfer restores go once the file may be written.
        EXPECT_EQ(0, fv_test::countRows(db, "FilesDictionary WHERE FileUid='orphan'")) << c.name;
        EXPECT_EQ(0, fv_test::countRows(db, "ChannelsDictionary WHERE FileUid IN ('orphan', 'gone')")) << c.name;
        EXPECT_EQ(0, fv_test::countRows(db, "DownloadChannelsDictionary WHERE FileUid='gone'")) << c.name;
        EXPECT_EQ(0, fv_test::countRows(db, "GroupInfoParams WHERE GroupId=8")) << c.name;
    }
}
