#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "support/fixtures/ChildProcess.h"
#include "transfers/db/DbTestSupport.h"

#include <Poco/Data/SQLite/Utility.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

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
