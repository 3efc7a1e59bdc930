/*
 * Checks CDbHolder. The tests cover where the database file goes and how getInstance opens it on
 * first use with owner-only modes. They cover what happens to old-version files and to links,
 * non-regular files and damaged files at its path, and how tables report failure when the open
 * fails. They also check when the shared instance can be replaced or released while tables are
 * still held, and that concurrent use of every table leaves the expected row counts. Tests either
 * point the application folder at a temporary directory through the global config or build a
 * holder on an explicit path. The log capture is marked before the action whose lines are counted.
 */
#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "transfers/db/DbTestSupport.h"

#include "support/fixtures/Watchdog.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SessionFactory.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using fv_transfers::CDbHolder;
using fv_transfers::UploadFileDesc;

using fv_test::modeOf;

namespace {

// The current database name; files named like the older names used below are removed by
// getInstance.
const char* const kDbName = "fv_transfers_v8.db";

// The global config takes a wide string, so the UTF-8 path is converted first.
void setAppFilesPath(const std::string& path)
{
    fv_transfers::CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(fv_transfers::utf8ToWide(path));
}

// An upload descriptor whose URL is a file under /tmp named after the uid.
UploadFileDesc fileDesc(const std::string& uid)
{
    UploadFileDesc desc;
    desc.fileUid = uid;
    desc.fileUrl = L"file:///tmp/" + fv_transfers::utf8ToWide(uid);
    return desc;
}

// The 200-character token and uids padded with 100 'x' make 200 files fill many 4096-byte pages,
// which the damage tests require.
void storeGroupWithFiles(CDbHolder& holder, int groupId, int files)
{
    fv_transfers::CGroupsDbInfo::GroupInfo group;
    group.GroupId = groupId;
    group.BucketToken = std::string(200, 't');
    ASSERT_TRUE(holder.getGroupsDbInfo()->insert(group));
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE(
            holder.getFilesDbInfo()->insert(fileDesc("file-" + std::to_string(i) + std::string(100, 'x')), groupId));
}

// The names in `folder` that start with `prefix`.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    // Lists the folder's entry names, without paths.
    Poco::File(folder).list(names);
    std::vector<std::string> found;
    for (const std::string& name : names) {
        // compare on the first prefix.size() characters is a prefix test; names shorter than the
        // prefix compare unequal.
        if (name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(name);
    }
    // Sorting puts the base name before its companions, since "x.damaged-N" is a prefix of
    // "x.damaged-N-wal", so front() is the moved database itself.
    std::sort(found.begin(), found.end());
    return found;
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    // A fixed seed makes the bytes the same on every run.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace

TEST(DbHolder, DatabasePathFollowsTheApplicationFolder)
{
    fv_test::TempDir dir;
    struct Case {
        std::string appPath;
        std::string expected;
    };
    // An empty folder gives the bare name, and a folder with or without a trailing slash gives
    // exactly one slash before the name.
    const Case cases[] = {
        {"", kDbName},
        {dir.path(), dir.path() + "/" + kDbName},
        {dir.path() + "/", dir.path() + "/" + kDbName},
    };
    for (const Case& c : cases) {
        setAppFilesPath(c.appPath);
        EXPECT_EQ(c.expected, CDbHolder::makeDbFilePath(kDbName)) << "'" << c.appPath << "'";
    }
    EXPECT_EQ("/x/", fv_transfers::withTrailingSlash("/x"));
    EXPECT_EQ("/x/", fv_transfers::withTrailingSlash("/x/"));
}

TEST(DbHolder, OpensOnlyOnFirstUseWithOwnerOnlyModes)
{
    fv_test::TempDir dir;
    // A nested folder that does not exist yet, so getInstance must create both levels.
    const std::string appFolder = dir.file("data/Ferrovan");
    setAppFilesPath(appFolder);
    const mode_t previousMask = ::umask(0); // the modes must not depend on the caller's umask

    EXPECT_FALSE(Poco::File(appFolder).exists());
    // getInstance creates the folder and opens the file; the umask is restored right after.
    auto holder = CDbHolder::getInstance();
    ::umask(previousMask);
    ASSERT_TRUE(holder->isConnected());
    // A second call returns the same instance.
    EXPECT_EQ(holder, CDbHolder::getInstance());
    EXPECT_EQ(0700u, modeOf(appFolder));
    EXPECT_EQ(0600u, modeOf(appFolder + "/" + kDbName));
}

TEST(DbHolder, NarrowsTheModeOfAnExistingFile)
{
    fv_test::TempDir dir;
    // An empty file with the wider mode 0644 stands where the database goes.
    fv_test::writeFile(dir.file(kDbName), "");
    ASSERT_EQ(0, ::chmod(dir.file(kDbName).c_str(), 0644));

    CDbHolder holder(dir.file(kDbName));
    ASSERT_TRUE(holder.isConnected());
    // Opening narrows the mode to 0600.
    EXPECT_EQ(0600u, modeOf(dir.file(kDbName)));
}

// A link in place of the database is never followed to change a mode: the file it names is
// someone else's. It is no database, so the link is moved aside and a fresh file started.
TEST(DbHolder, ALinkInPlaceOfTheFileLeavesWhatItNamesAsItWas)
{
    fv_test::TempDir dir;
    const std::string elsewhere = dir.file("notes.txt");
    fv_test::writeFile(elsewhere, "the user's notes");
    ASSERT_EQ(0, ::chmod(elsewhere.c_str(), 0644));
    std::filesystem::create_directory(dir.file("app"));
    const std::string dbPath = dir.file("app/" + std::string(kDbName));
    // The database path is a link to the user's file.
    std::filesystem::create_symlink(elsewhere, dbPath);

    {
        CDbHolder holder(dbPath);
        EXPECT_TRUE(holder.isConnected());
    }
    // The linked file keeps its mode and its text.
    EXPECT_EQ(0644u, modeOf(elsewhere));
    EXPECT_EQ("the user's notes", fv_test::readFile(elsewhere));
    // The link itself is replaced by a real file with owner-only mode.
    EXPECT_FALSE(std::filesystem::is_symlink(dbPath));
    EXPECT_EQ(0600u, modeOf(dbPath));
}

TEST(DbHolder, RemovesOldVersionsAndKeepsTheCurrentFile)
{
    fv_test::TempDir dir;
    fv_test::DbLogCapture log(dir);
    {
        // The current file is written first, with one row that must survive the cleanup.
        CDbHolder current(dir.file(kDbName));
        ASSERT_TRUE(current.getFilesDbInfo()->insert(fileDesc("kept"), 1));
    }
    // Three older names hold plain text, and each must be removed.
    fv_test::writeFile(dir.file("fv_transfers.db"), "old");
    fv_test::writeFile(dir.file("fv_transfers_v3.db"), "old");
    fv_test::writeFile(dir.file("fv_transfers_v7.db"), "old");
    // An old name that cannot be removed: a directory with something in it.
    Poco::File(dir.file("fv_transfers_v5.db/inside")).createDirectories();
    // Marking here counts only what getInstance logs.
    log.mark();

    auto holder = CDbHolder::getInstance();
    ASSERT_TRUE(holder->isConnected());
    EXPECT_FALSE(Poco::File(dir.file("fv_transfers.db")).exists());
    EXPECT_FALSE(Poco::File(dir.file("fv_transfers_v3.db")).exists());
    EXPECT_FALSE(Poco::File(dir.file("fv_transfers_v7.db")).exists());
    EXPECT_TRUE(Poco::File(dir.file("fv_transfers_v5.db")).exists());
    // The directory that cannot be removed gives exactly one logged exception and does not stop
    // the start.
    EXPECT_EQ(1u, log.count("Exception when removing old DB: "));
    bool present = false;
    // The current file is opened, not replaced, so its row is still there.
    ASSERT_TRUE(holder->getFilesDbInfo()->exists("kept", present));
    EXPECT_TRUE(present);
}

TEST(DbHolder, FailedOpenGivesTablesThatReportFailure)
{
    fv_test::TempDir dir;
    fv_test::DbLogCapture log(dir);
    // The application folder is a regular file, so nothing can be created in it.
    fv_test::writeFile(dir.file("not-a-folder"), "x");
    setAppFilesPath(dir.file("not-a-folder"));
    log.mark();

    auto holder = CDbHolder::getInstance();
    EXPECT_FALSE(holder->isConnected());
    // Every table accessor still returns an object even though the open failed.
    ASSERT_TRUE(holder->getGroupsDbInfo() && holder->getFilesDbInfo() && holder->getChannelsDbInfo() &&
                holder->getDownloadChannelsDbInfo() && holder->getDownloadGroupInfoAggregator() &&
                holder->getDownloadFilesDbInfo());
    // Each table operation returns false instead of touching a database.
    EXPECT_FALSE(holder->getFilesDbInfo()->insert(fileDesc("f"), 1));
    bool present = true;
    EXPECT_FALSE(holder->getFilesDbInfo()->exists("f", present));
    EXPECT_FALSE(holder->getChannelsDbInfo()->updateState("f", 0, 1));
    EXPECT_FALSE(holder->getDownloadChannelsDbInfo()->updateCheckpoint("f", 0, 1));
    EXPECT_FALSE(holder->getDownloadGroupInfoAggregator()->removeByGroupId(1));

    auto& loader = fv_transfers::CDbDataLoader::getInstance();
    // Without a holder argument, both loads fail and leave the snapshots empty.
    EXPECT_FALSE(loader.loadUploadData());
    EXPECT_TRUE(loader.uploadGroups().empty() && loader.uploadFiles().empty() && loader.uploadChannels().empty());
    EXPECT_FALSE(loader.loadDownloadData());
    EXPECT_TRUE(loader.downloadGroups().empty());

    // The failed instance is kept: a second call neither opens again nor logs again.
    EXPECT_EQ(holder, CDbHolder::getInstance());
    EXPECT_EQ(1u, log.count("Unable to connect to database. Exception is: "));
}

// What stands at the database's path is no file a database can be read from: the start fails at
// once, saying so, instead of waiting on it.
TEST(DbHolder, APathThatIsNoRegularFileFailsAtOnceWithItsKind)
{
    struct Case {
        const char* kind;
        std::function<void(const std::string& path)> make;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); }},
        {"a folder", [](const std::string& path) { fv_test::makeFolder(path); }},
        {"a socket",
         [](const std::string& path) {
             // A Unix socket bound at the path leaves a socket file in the folder.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The path must fit in sun_path; address is zero-initialized and the path is shorter,
             // so the copied name stays terminated.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             EXPECT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
             ::close(fd); // the name stays in the folder
         }},
    };
    // Only a hang fails here: a FIFO used to hold the start for the whole busy time-out.
    fv_test::Watchdog watchdog("a start on a path that is no regular file", std::chrono::seconds(40));
    for (const Case& c : cases) {
        fv_test::TempDir dir;
        fv_test::DbLogCapture log(dir);
        const std::string path = dir.file(kDbName);
        c.make(path);
        log.mark();

        const auto holder = CDbHolder::getInstance();
        EXPECT_FALSE(holder->isConnected()) << c.kind;
        EXPECT_FALSE(holder->getGroupsDbInfo()->insert(fv_transfers::CGroupsDbInfo::GroupInfo())) << c.kind;
        EXPECT_EQ(1u, log.count("Unable to connect to database. Exception is: ")) << c.kind << log.text();
        // The message names the path and what kind of entry stands there.
        EXPECT_EQ(1u, log.count(path + " is " + c.kind + ", not a regular file")) << c.kind << log.text();
        // Releasing lets the next case start a fresh instance on its own path.
        CDbHolder::releaseInstance();
    }
}

TEST(DbHolder, ReplacementIsRefusedWhileTablesAreHeld)
{
    fv_test::TempDir dir;
    fv_test::DbLogCapture log(dir);
    // Holding a table keeps the current instance in use.
    auto files = CDbHolder::getInstance()->getFilesDbInfo();
    ASSERT_TRUE(files->insert(fileDesc("a"), 1));

    // Replacement is refused, and the held table is still the one the instance gives out.
    EXPECT_FALSE(CDbHolder::createInstance());
    EXPECT_EQ(files, CDbHolder::getInstance()->getFilesDbInfo());

    files.reset();
    // Once the table is released, a new instance can be created, and it reads the same file, so
    // row "a" is found.
    EXPECT_TRUE(CDbHolder::createInstance());
    bool present = false;
    ASSERT_TRUE(CDbHolder::getInstance()->getFilesDbInfo()->exists("a", present));
    EXPECT_TRUE(present);
    // Replacing must not treat the current file as an old version.
    EXPECT_EQ(0u, log.count("Exception when removing old DB"));
}

TEST(DbHolder, ConnectorStaysRegisteredWhileAnyConnectionIsOpen)
{
    fv_test::TempDir dir;
    const auto openRaw = [&] {
        // Opening a session through the factory succeeds only while the SQLite connector is
        // registered.
        Poco::Data::SessionFactory::instance().create(Poco::Data::SQLite::Connector::KEY, dir.file("raw.db"));
    };
    {
        // Two holders are open at once; destroying the inner one must not unregister the connector
        // the outer one still uses.
        CDbHolder first(dir.file("a.db"));
        {
            CDbHolder second(dir.file("b.db"));
        }
        EXPECT_NO_THROW(openRaw());
    }
    // With no holder left, the connector is gone and the factory throws NotFoundException.
    EXPECT_THROW(openRaw(), Poco::NotFoundException);
}

TEST(DbHolder, TablesOutliveAReleasedHolder)
{
    fv_test::TempDir dir;
    setAppFilesPath(dir.path());
    // The table and the connection are taken from the instance before it is released.
    auto channels = CDbHolder::getInstance()->getChannelsDbInfo();
    std::weak_ptr<fv_transfers::CDbConnection> connection = CDbHolder::getInstance()->getConnection();

    CDbHolder::releaseInstance();
    // The held table keeps the connection alive after the holder is released.
    ASSERT_FALSE(connection.expired());
    fv_transfers::CChannelsDbInfo::ChannelInfo channel;
    channel.FileUid = "f";
    // The table still writes through that connection.
    EXPECT_TRUE(channels->insert(channel));

    // A new holder sees what the old connection wrote.
    std::vector<fv_transfers::CChannelsDbInfo::ChannelInfo> stored;
    ASSERT_TRUE(CDbHolder::getInstance()->getChannelsDbInfo()->selectAll(stored));
    EXPECT_EQ(1u, stored.size());

    // Dropping the last table frees the connection, so the table was its last owner.
    channels.reset();
    EXPECT_TRUE(connection.expired());
}

TEST(DbHolder, ConcurrentOperationsOnAllTablesStayConsistent)
{
    fv_test::TempDir dir;
    setAppFilesPath(dir.path());
    auto holder = CDbHolder::getInstance();
    // t % 4 picks one of four roles, so two threads run each role.
    const int kThreads = 8;
    const int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Failures are counted atomically across threads instead of asserting inside them.
            const auto check = [&](bool ok) { failures += ok ? 0 : 1; };
            for (int i = 0; i < kRounds; ++i) {
                const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                // t * 1000 + i keeps group ids distinct across threads, since i stays below 25.
                const int groupId = t * 1000 + i;
                switch (t % 4) {
                case 0: {
                    fv_transfers::CGroupsDbInfo::GroupInfo group;
                    group.GroupId = groupId;
                    check(holder->getGroupsDbInfo()->insert(group));
                    check(holder->getGroupsDbInfo()->updateRetryCount(groupId, 2));
                    check(holder->getFilesDbInfo()->insert(fileDesc(id), groupId));
                    check(holder->getFilesDbInfo()->updateLastModified(id, 4102444800));
                    break;
                }
                case 1: {
                    fv_transfers::CChannelsDbInfo::ChannelInfo channel;
                    channel.FileUid = id;
                    channel.headers = {{"A", "1"}, {"B", "2"}};
                    check(holder->getChannelsDbInfo()->insert(channel));
                    check(holder->getChannelsDbInfo()->updateState(id, 0, 3));
                    std::vector<fv_transfers::CChannelsDbInfo::ChannelInfo> all;
                    check(holder->getChannelsDbInfo()->selectAll(all));
                    break;
                }
                case 2: {
                    fv_transfers::CDbDownloadGroupInfoAggregator::GroupInfo group;
                    group.GroupId = groupId;
                    group.params = std::make_shared<std::map<std::string, std::string>>(
                        std::map<std::string, std::string>{{"k", id}});
                    check(holder->getDownloadGroupInfoAggregator()->insert(group));
                    check(holder->getDownloadGroupInfoAggregator()->updatePaused(groupId, true));
                    // In rounds 0 to 24, the 13 even rounds remove their group and the 12 odd
                    // rounds keep it.
                    if (i % 2 == 0)
                        check(holder->getDownloadGroupInfoAggregator()->removeByGroupId(groupId));
                    break;
                }
                default: {
                    fv_transfers::FileDownloadDetails details;
                    details.id = id;
                    check(holder->getDownloadFilesDbInfo()->insert(details, groupId, L"tmp"));
                    check(holder->getDownloadChannelsDbInfo()->insert({id, 0, 10, 1, ""}));
                    check(holder->getDownloadChannelsDbInfo()->updateState(id, 0, 3));
                    check(holder->getDownloadFilesDbInfo()->updateDirectUrl(id, "https://u", 1));
                    break;
                }
                }
            }
        });
    }
    // All threads are joined before any row is counted.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(0, failures.load());
    auto& db = *holder->getConnection();
    // Role 0 runs in threads 0 and 4, so 2 × 25 rows.
    EXPECT_EQ(2 * kRounds, fv_test::countRows(db, "GroupsDictionary"));
    EXPECT_EQ(2 * kRounds, fv_test::countRows(db, "FilesDictionary"));
    // 50 channels are inserted, each with two headers, and the expected count is two rows per
    // channel.
    EXPECT_EQ(2 * 2 * kRounds, fv_test::countRows(db, "ChannelsDictionary"));
    // 12 kept groups per thread, in threads 2 and 6, give 24.
    const int keptDownloadGroups = 2 * (kRounds / 2); // every even round removes its group
    EXPECT_EQ(keptDownloadGroups, fv_test::countRows(db, "DownloadGroupsDictionary"));
    // Removing a download group also removes its parameter row.
    EXPECT_EQ(keptDownloadGroups, fv_test::countRows(db, "GroupInfoParams"));
    EXPECT_EQ(2 * kRounds, fv_test::countRows(db, "DownloadFilesDictionary"));
    EXPECT_EQ(2 * kRounds, fv_test::countRows(db, "DownloadChannelsDictionary"));
    // Every channel row has state 3 after updateState.
    EXPECT_EQ(0, fv_test::countRows(db, "ChannelsDictionary WHERE State != 3"));
}

TEST(DbHolder, DamagedFileIsMovedAsideAndAFreshOneStarted)
{
    fv_test::TempDir dir;
    fv_test::DbLogCapture log(dir);
    std::string real;
    {
        CDbHolder writer(dir.file("real.db"));
        storeGroupWithFiles(writer, 1, 200);
    }
    real = fv_test::readFile(dir.file("real.db"));
    // More than 8 pages of 4096 bytes, so page 3 lies inside the file.
    ASSERT_GT(real.size(), 8u * 4096);
    std::string overwritten = real;
    // Overwrites the 4096 bytes at offset 3 × 4096 with random bytes.
    overwritten.replace(3 * 4096, 4096, randomBytes(4096, 3));

    struct Case {
        const char* name;
        std::string bytes;
        const char* companion; // a file SQLite keeps beside it, with `companionBytes`
        std::string companionBytes;
    };
    // Cases cover pure noise, a truncated file and one damaged page, alone or with a journal or
    // log beside it.
    const Case cases[] = {
        {"random bytes", randomBytes(20000, 1), "-shm", randomBytes(1000, 2)},
        {"truncated database", real.substr(0, real.size() / 2 + 100), "", ""},
        {"page overwritten", overwritten, "", ""},
        {"page overwritten, a journal beside it", overwritten, "-journal", randomBytes(3000, 4)},
        {"page overwritten, a log beside it", overwritten, "-wal", randomBytes(5000, 5)},
    };
    for (const Case& c : cases) {
        const std::string folder = dir.file(c.name);
        Poco::File(folder).createDirectories();
        const std::string path = folder + "/" + kDbName;
        fv_test::writeFile(path, c.bytes);
        const std::string companion = c.companion;
        // A companion is written only when the case names one.
        if (!companion.empty())
            fv_test::writeFile(path + companion, c.companionBytes);
        log.mark();

        // Opening the damaged file must succeed with a fresh, empty database.
        CDbHolder holder(path);
        ASSERT_TRUE(holder.isConnected()) << c.name;
        EXPECT_TRUE(holder.getFilesDbInfo()->insert(fileDesc("new"), 1)) << c.name;
        std::vector<fv_transfers::CFilesDbInfo::FileInfo> files;
        ASSERT_TRUE(holder.getFilesDbInfo()->selectAll(files)) << c.name;
        // Only the new row exists, so nothing of the old content was kept in the fresh file.
        EXPECT_EQ(1u, files.size()) << c.name;

        // Expects the moved file, plus its companion when there is one.
        const auto aside = namesStartingWith(folder, std::string(kDbName) + ".damaged-");
        ASSERT_EQ(companion.empty() ? 1u : 2u, aside.size()) << c.name;
        const std::string asidePath = folder + "/" + aside.front();
        // The moved file keeps exactly the damaged bytes and is owner-only.
        EXPECT_EQ(c.bytes, fv_test::readFile(asidePath)) << c.name;
        EXPECT_EQ(0600u, modeOf(asidePath)) << c.name;
        // No journal may be left beside the fresh database.
        EXPECT_TRUE(namesStartingWith(folder, std::string(kDbName) + "-journal").empty()) << c.name;
        if (!companion.empty()) {
            EXPECT_EQ(c.companionBytes, fv_test::readFile(asidePath + companion)) << c.name;
            EXPECT_EQ(0600u, modeOf(asidePath + companion)) << c.name;
        }
        // The log names the exact path the damaged file was moved to.
        EXPECT_EQ(1u, log.count("The transfer database was damaged; it is kept as " + asidePath)) << c.name;
    }
}

TEST(DbHolder, ADamagedFilesLogOfLastCommitsIsKeptWithIt)
{
    fv_test::TempDir dir;
    fv_test::DbLogCapture log(dir);
    const std::string source = dir.file("source.db");
    {
        // The first writer is closed, so its 200 files are in the main file.
        CDbHolder writer(source);
        storeGroupWithFiles(writer, 1, 200);
    }
    const std::string path = dir.file(kDbName);
    std::string wal;
    {
        // The state a crash leaves: the last commits only in the -wal, an index beside it.
        CDbHolder writer(source);
        // The second writer is still open, so group 2's commits sit in source's -wal while the
        // files are copied.
        storeGroupWithFiles(writer, 2, 5);
        std::string bytes = fv_test::readFile(source);
        ASSERT_GT(bytes.size(), 12u * 4096);
        // Damages page 6 of the copy, beyond page 12 having been checked to exist.
        bytes.replace(6 * 4096, 4096, randomBytes(4096, 7));
        fv_test::writeFile(path, bytes);
        wal = fv_test::readFile(source + "-wal");
        ASSERT_FALSE(wal.empty());
        // The log and its index are copied beside the damaged file, as a crash would leave them.
        fv_test::writeFile(path + "-wal", wal);
        fv_test::writeFile(path + "-shm", fv_test::readFile(source + "-shm"));
    }
    const std::string damaged = fv_test::readFile(path);
    log.mark();

    {
        CDbHolder holder(path);
        ASSERT_TRUE(holder.isConnected());
        std::vector<fv_transfers::CGroupsDbInfo::GroupInfo> groups;
        ASSERT_TRUE(holder.getGroupsDbInfo()->selectAll(groups));
        // An empty groups table shows the fresh database did not replay the old log.
        EXPECT_TRUE(groups.empty()) << "the fresh database met the old log";
    }

    const auto aside = namesStartingWith(dir.path(), std::string(kDbName) + ".damaged-");
    // The main file, its -wal and its -shm are all moved aside.
    ASSERT_EQ(3u, aside.size());
    const std::string asidePath = dir.file(aside.front());
    EXPECT_EQ(1u, log.count("The transfer database was damaged; it is kept as " + asidePath));
    EXPECT_EQ(damaged, fv_test::readFile(asidePath));
    // The log is kept byte for byte; for the index, only its presence is checked.
    EXPECT_EQ(wal, fv_test::readFile(asidePath + "-wal"));
    EXPECT_TRUE(Poco::File(asidePath + "-shm").exists());
}
