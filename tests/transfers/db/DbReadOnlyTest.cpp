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
#include <string>
#include <thread>
#include <vector>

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
// `owned` (chmod'ed to `modes` first) go to nobody and this test runs again as nobody, told by
// kCheckVariable to check case `index` at `path`; any other user runs `check` in place.
void checkAsOwner(std::size_t index, const std::string& path, const std::map<std::string, mode_t>& modes,
                  const std::function<void()>& check)
{
    const bool asRoot = ::geteuid() == 0;
    for (const auto& [owned, mode] : modes) {
        if (asRoot) {
            ASSERT_EQ(0, ::chown(owned.c_str(), 65534, 65534)) << owned;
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

// The copy of a test in WAL mode keeps its last commits in the log at close, as a program that
// was killed leaves them.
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
    int restored;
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
    fv_test::TempDir logDir;
    fv_test::DbLogCapture log(logDir);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const auto before = folderContents(folder);
    log.mark();
    {
        CDbHolder holder(path);
        ASSERT_TRUE(holder.isConnected()) << c.name;
        EXPECT_TRUE(holder.isReadOnly()) << c.name;
        expectUploadsRestored(holder, static_cast<std::size_t>(c.restored), c.name);
        EXPECT_EQ(0u, log.count("Exception when trying to")) << c.name;
        expectWritesRefused(holder, c.name);
    }
    EXPECT_EQ(1u, log.count(kReadOnlyLine)) << c.name;
    EXPECT_EQ(c.unreadLogLines, log.count("cannot be read (")) << c.name;
    EXPECT_EQ(before, folderContents(folder)) << c.name;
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

const LockCase kLockCases[] = {
    {"read transaction on a rollback journal", "DELETE", "BEGIN; SELECT COUNT(*) FROM GroupsDictionary", true,
     kLockedGroups,
     "is locked by another program: stored transfers are restored read-only, new state is not saved "
     "this run"},
    {"reserved lock on a rollback journal", "DELETE", "BEGIN IMMEDIATE", true, kLockedGroups,
     "is locked by another program: stored transfers are restored read-only, new state is not saved this run"},
    {"exclusive transaction on a write-ahead log", "WAL", "BEGIN EXCLUSIVE", true, kLockedGroups,
     "is locked by another program: stored transfers are restored read-only, new state is not saved this run"},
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
