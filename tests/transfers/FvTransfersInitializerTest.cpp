#include "FvTransfersInitializer.h"
#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/log/FvTransfersLogger.h"
#include "core/system/ServiceWindow.h"
#include "db/DbHolder.h"
#include "db/GroupsDbInfo.h"
#include "support/fixtures/ChildProcess.h"
#include "support/fixtures/DriverProcess.h"
#include "support/fixtures/FakeLogind.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/TestService.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fv_transfers;
using namespace std::chrono_literals;

namespace {

const char* const kLockFile = "fv_transfers.lock";

struct Initializer : ::testing::Test {
    fv_test::NoSystemBus noBus;
    fv_test::TempDir dir;
    std::string appDir = dir.path() + "/data";
    std::string dbPath = appDir + "/fv_transfers_v8.db";

    void SetUp() override { CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(utf8ToWide(appDir)); }
    void TearDown() override { CFvTransfersInitializer::unitialize(); }
};

// Two library processes over one application files folder, each a real program of this build.
struct TwoProcesses : Initializer {
    fv_test::TestService service;

    fv_test::DriverOptions driverOptions() const
    {
        fv_test::DriverOptions options;
        options.appFolder = appDir;
        options.restUrl = service.baseUrl();
        return options;
    }
    // The first line that tells how the driver's start went: "ready" or "failed".
    static Json::Value started(fv_test::DriverProcess& driver)
    {
        return driver.waitFor(
            [](const Json::Value& line) {
                return line["event"].asString() == "ready" || line["event"].asString() == "failed";
            },
            60s);
    }
    // What initialize answers in a process of its own on `folder`.
    static std::optional<int> initializeElsewhere(const std::string& folder)
    {
        return fv_test::ChildProcess(FV_INITIALIZE_ONCE, {folder}).waitExit(60s);
    }
    // The same on a folder the process may only read, as `user` when one is given. Its log lines
    // cannot be written there: each costs only itself, which the leak checker confirms at exit.
    static std::optional<int> initializeReadOnly(const std::string& folder, const std::string& user)
    {
        if (user.empty())
            return fv_test::ChildProcess(FV_INITIALIZE_ONCE, {folder}).waitExit(60s);
        return fv_test::ChildProcess("/usr/bin/setpriv", {"--reuid=" + user, "--regid=nogroup", "--clear-groups",
                                                          FV_INITIALIZE_ONCE, folder})
            .waitExit(60s);
    }
};

} // namespace

TEST_F(Initializer, StartsWithoutASystemBusAndKeepsOneServiceThreadWhenCalledTwice)
{
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    const auto first = CServiceWindow::getInstance();
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    EXPECT_EQ(first, CServiceWindow::getInstance());

    CFvTransfersInitializer::unitialize();
    EXPECT_THROW(CServiceWindow::getInstance(), CServiceWindow::CNotInitializedException);
    // A later start brings up a new service thread.
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    EXPECT_NO_THROW(CServiceWindow::getInstance());
}

TEST_F(Initializer, LeavesTheDatabaseToItsFirstUser)
{
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    EXPECT_FALSE(Poco::File(dbPath).exists());

    ASSERT_TRUE(CDbHolder::getInstance()->isConnected());
    ASSERT_TRUE(Poco::File(dbPath).exists());
    struct stat st {};
    ASSERT_EQ(0, ::stat(dbPath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// A folder in the file's place cannot be opened by anyone, root included. What a read-only file
// allows is the holder's own test (DbHolder) and the program's (DataFolderProgramTest).
TEST_F(Initializer, OpeningTheDatabaseTellsWhatItAllows)
{
    const struct {
        const char* name;
        bool running;
        bool folderInPlaceOfTheFile;
        DatabaseAccess expected;
    } cases[] = {
        {"a writable file", true, false, DatabaseAccess::readWrite},
        {"a folder in place of the file", true, true, DatabaseAccess::none},
        {"no running library", false, false, DatabaseAccess::none},
    };
    for (const auto& c : cases) {
        fv_test::TempDir folder;
        const std::string db = folder.file("fv_transfers_v8.db");
        CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(utf8ToWide(folder.path()));
        if (c.folderInPlaceOfTheFile)
            fv_test::makeFolder(db);
        if (c.running) {
            ASSERT_TRUE(CFvTransfersInitializer::initialize()) << c.name;
        }

        EXPECT_EQ(c.expected, CFvTransfersInitializer::openDatabase()) << c.name;
        const Poco::File file(db);
        EXPECT_EQ(c.expected != DatabaseAccess::none, file.exists() && file.isFile()) << c.name;
        CFvTransfersInitializer::unitialize();
    }
}

TEST_F(Initializer, ATableHeldAcrossARestartKeepsWorkingAndTheNextUserGetsAFreshHolder)
{
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    auto groups = CDbHolder::getInstance()->getGroupsDbInfo();
    CGroupsDbInfo::GroupInfo group;
    group.GroupId = 4;
    group.BucketUid = "b4";
    ASSERT_TRUE(groups->insert(group));

    CFvTransfersInitializer::unitialize();
    ASSERT_TRUE(CFvTransfersInitializer::initialize());

    std::vector<CGroupsDbInfo::GroupInfo> rows;
    ASSERT_TRUE(groups->selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("b4", rows[0].BucketUid);
    rows.clear();
    ASSERT_TRUE(CDbHolder::getInstance()->getGroupsDbInfo()->selectAll(rows));
    ASSERT_EQ(1u, rows.size());
}

TEST_F(Initializer, ALogLineAfterUnitializeOpensTheLogAgain)
{
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    FV_LOG_INFO("first run");
    CFvTransfersInitializer::unitialize();
    FV_LOG_INFO("after shutdown");
    flushLog();
    const std::string text = fv_test::readFile(appDir + "/fv_transfers.log");
    EXPECT_NE(std::string::npos, text.find("first run"));
    EXPECT_NE(std::string::npos, text.find("after shutdown"));
}

TEST_F(Initializer, ListensForPowerEventsWhenLogindIsThere)
{
    fv_test::FakeLogind logind;
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    EXPECT_TRUE(CServiceWindow::getInstance()->listensToPower());
}

// Two processes over one folder would restore the same groups and write into the same files.
TEST_F(TwoProcesses, ASecondDriverOnTheFolderIsRefusedUntilTheFirstHasEnded)
{
    fv_test::Watchdog watchdog("two drivers", 110s);
    fv_test::DriverProcess first(driverOptions());
    ASSERT_EQ("ready", started(first)["event"].asString());

    fv_test::DriverProcess second(driverOptions());
    const Json::Value refused = started(second);
    EXPECT_EQ("failed", refused["event"].asString());
    EXPECT_EQ(dt_app_folder_in_use, refused["result"].asInt());
    EXPECT_EQ(std::optional<int>(3), second.waitExit(60s));

    first.closeInput();
    ASSERT_EQ(std::optional<int>(0), first.waitExit(60s));
    fv_test::DriverProcess third(driverOptions());
    EXPECT_EQ("ready", started(third)["event"].asString());
}

TEST_F(TwoProcesses, InitializeFailsWithItsOwnCodeWhileAnotherProcessRunsTheFolder)
{
    fv_test::Watchdog watchdog("folder of another process", 110s);
    fv_test::DriverProcess other(driverOptions());
    ASSERT_EQ("ready", started(other)["event"].asString());

    EXPECT_EQ(dt_app_folder_in_use, CFvTransfersInitializer::initializeWithResult());
    flushLog();
    EXPECT_EQ(1, fv_test::occurrences(fv_test::readFile(appDir + "/fv_transfers.log"),
                                      "another process is using the application files folder " + appDir));
    EXPECT_FALSE(CFvTransfersInitializer::initialize());

    // A killed process holds nothing once it is reaped.
    other.kill9();
    ASSERT_EQ(std::optional<int>(-SIGKILL), other.waitExit(30s));
    EXPECT_EQ(dt_success, CFvTransfersInitializer::initializeWithResult());
}

TEST_F(TwoProcesses, TheFolderIsHeldFromInitializeToUnitializeAndAgainAfterARestart)
{
    fv_test::Watchdog watchdog("restart", 110s);
    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    EXPECT_EQ(std::optional<int>(dt_app_folder_in_use), initializeElsewhere(appDir));

    CFvTransfersInitializer::unitialize();
    EXPECT_EQ(std::optional<int>(dt_success), initializeElsewhere(appDir));

    ASSERT_TRUE(CFvTransfersInitializer::initialize());
    EXPECT_EQ(std::optional<int>(dt_app_folder_in_use), initializeElsewhere(appDir));
    struct stat st {};
    ASSERT_EQ(0, ::stat((appDir + "/" + kLockFile).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// A folder its user may only read still runs; the lock file, when it is there, is locked through
// a read-only descriptor. Root may write anywhere, so there the other process runs as nobody.
TEST_F(TwoProcesses, AReadOnlyFolderRunsAndHonoursALockFileHeldThere)
{
    fv_test::Watchdog watchdog("read-only folder", 110s);
    const bool asRoot = ::geteuid() == 0;
    const std::string user = asRoot ? "nobody" : std::string();
    const std::string lockPath = appDir + "/" + kLockFile;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    Poco::File(appDir).createDirectories();
    ASSERT_EQ(0, ::chmod(appDir.c_str(), 0555));

    EXPECT_EQ(std::optional<int>(dt_success), initializeReadOnly(appDir, user)) << "without a lock file";
    EXPECT_FALSE(Poco::File(lockPath).exists());

    ASSERT_EQ(0, ::chmod(appDir.c_str(), 0755));
    fv_test::writeFile(lockPath, "");
    ASSERT_EQ(0, ::chmod(lockPath.c_str(), 0444));
    ASSERT_EQ(0, ::chmod(appDir.c_str(), 0555));
    const int held = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));
    EXPECT_EQ(std::optional<int>(dt_app_folder_in_use), initializeReadOnly(appDir, user)) << "a held lock file";

    ::close(held);
    EXPECT_EQ(std::optional<int>(dt_success), initializeReadOnly(appDir, user)) << "a free lock file";
    ASSERT_EQ(0, ::chmod(appDir.c_str(), 0755));
}

// Whoever may write the folder could point the lock file elsewhere: nothing is made there.
TEST_F(Initializer, ALinkInPlaceOfTheLockFileIsNeverFollowed)
{
    const std::string target = dir.path() + "/elsewhere";
    fv_test::makeFolder(appDir);
    fv_test::makeLink(target, appDir + "/" + kLockFile);

    EXPECT_EQ(dt_success, CFvTransfersInitializer::initializeWithResult());
    EXPECT_FALSE(Poco::File(target).exists());
}

namespace {

// What stands at the path of the lock file older versions use.
enum class LockEntry { absent, regular, anotherUsers, link, danglingLink, folder, fifo };

struct FolderLockCase {
    const char* name;
    LockEntry entry;
    bool writable; // the folder, for the user the processes run as
};

void PrintTo(const FolderLockCase& c, std::ostream* out)
{
    *out << c.name;
}

// Root may open any file and write any folder, so as root both processes run as nobody and the
// entries are made for that user; another user's file is then root's. A user who is not root
// cannot make another user's file: an own file with mode 0000 stands in for it, which that user
// cannot open either.
struct FolderLockRunner : Initializer {
    const bool asRoot = ::geteuid() == 0;

    void makeEntry(LockEntry entry, const std::string& path) const
    {
        switch (entry) {
        case LockEntry::absent: return;
        case LockEntry::regular:
            fv_test::writeFile(path, "");
            giveToRunner(path);
            return;
        case LockEntry::anotherUsers:
            fv_test::writeFile(path, "");
            ASSERT_EQ(0, ::chmod(path.c_str(), asRoot ? 0600 : 0));
            return;
        case LockEntry::link:
            fv_test::writeFile(dir.path() + "/elsewhere", "");
            fv_test::makeLink(dir.path() + "/elsewhere", path);
            return;
        case LockEntry::danglingLink: fv_test::makeLink(dir.path() + "/missing", path); return;
        case LockEntry::folder:
            fv_test::makeFolder(path);
            giveToRunner(path);
            return;
        case LockEntry::fifo:
            ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
            giveToRunner(path);
            return;
        }
    }
    void giveToRunner(const std::string& path) const
    {
        if (!asRoot)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        const group* nogroup = ::getgrnam("nogroup");
        ASSERT_TRUE(nobody && nogroup);
        ASSERT_EQ(0, ::lchown(path.c_str(), nobody->pw_uid, nogroup->gr_gid));
    }
    // fv-initialize-once on the folder, as the user the processes run as.
    std::unique_ptr<fv_test::ChildProcess> initializeOnce(std::vector<std::string> arguments) const
    {
        if (!asRoot)
            return std::make_unique<fv_test::ChildProcess>(FV_INITIALIZE_ONCE, arguments);
        arguments.insert(arguments.begin(),
                         {"--reuid=nobody", "--regid=nogroup", "--clear-groups", FV_INITIALIZE_ONCE});
        return std::make_unique<fv_test::ChildProcess>("/usr/bin/setpriv", arguments);
    }
};

struct FolderLock : FolderLockRunner, ::testing::WithParamInterface<FolderLockCase> {};

} // namespace

// A folder that may be neither read nor written leaves no lock to take: the start is refused
// rather than run unguarded.
TEST_F(FolderLockRunner, AFolderNoLockCanBeTakenInIsRefused)
{
    fv_test::Watchdog watchdog("a folder without a lock", 110s);
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    fv_test::makeFolder(appDir);
    giveToRunner(appDir);
    ASSERT_EQ(0, ::chmod(appDir.c_str(), 0111));
    EXPECT_EQ(std::optional<int>(dt_app_folder_in_use), initializeOnce({appDir})->waitExit(60s));
    ASSERT_EQ(0, ::chmod(appDir.c_str(), 0755));
}

// Whatever stands at the old lock file's path, and whether or not the folder may be written, one
// process runs the folder and a second is refused while the first runs.
TEST_P(FolderLock, AtMostOneProcessRunsTheFolder)
{
    const FolderLockCase& c = GetParam();
    fv_test::Watchdog watchdog("two processes on one folder", 110s);
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    fv_test::makeFolder(appDir);
    giveToRunner(appDir);
    makeEntry(c.entry, appDir + "/" + kLockFile);
    if (!c.writable) {
        ASSERT_EQ(0, ::chmod(appDir.c_str(), 0555));
    }
    const std::string readyFolder = dir.path() + "/ready";
    fv_test::makeFolder(readyFolder);
    ASSERT_EQ(0, ::chmod(readyFolder.c_str(), 0777));
    const std::string ready = readyFolder + "/first";

    const auto first = initializeOnce({appDir, ready});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!Poco::File(ready).exists() && first->isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Poco::File(ready).exists()) << "the first process ended with " << first->waitExit(0ms).value_or(-1);

    EXPECT_EQ(std::optional<int>(dt_app_folder_in_use), initializeOnce({appDir})->waitExit(60s));
    first->signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), first->waitExit(60s));
    ASSERT_EQ(0, ::chmod(appDir.c_str(), 0755));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FolderLock,
    ::testing::Values(FolderLockCase{"Absent", LockEntry::absent, true},
                      FolderLockCase{"AbsentFromAReadOnlyFolder", LockEntry::absent, false},
                      FolderLockCase{"Regular", LockEntry::regular, true},
                      FolderLockCase{"RegularInAReadOnlyFolder", LockEntry::regular, false},
                      FolderLockCase{"AnotherUsersFile", LockEntry::anotherUsers, true},
                      FolderLockCase{"AnotherUsersFileInAReadOnlyFolder", LockEntry::anotherUsers, false},
                      FolderLockCase{"Link", LockEntry::link, true},
                      FolderLockCase{"LinkInAReadOnlyFolder", LockEntry::link, false},
                      FolderLockCase{"DanglingLink", LockEntry::danglingLink, true},
                      FolderLockCase{"DanglingLinkInAReadOnlyFolder", LockEntry::danglingLink, false},
                      FolderLockCase{"Folder", LockEntry::folder, true},
                      FolderLockCase{"FolderInAReadOnlyFolder", LockEntry::folder, false},
                      FolderLockCase{"Fifo", LockEntry::fifo, true},
                      FolderLockCase{"FifoInAReadOnlyFolder", LockEntry::fifo, false}),
    [](const ::testing::TestParamInfo<FolderLockCase>& info) { return std::string(info.param.name); });
