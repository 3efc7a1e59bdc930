/*
 * Tests the program's platform helpers. Forked children are used to check process-exit waiting on
 * a zombie, a live process, a process killed by a third process and pids with no process.
 * Table-driven cases cover path and home-folder helpers, the resources folder the build fills, and
 * the bundle identity taken from build configuration. The `Child` helper owns each fork and kills
 * and reaps it on scope exit. Each wait test is bounded by a `Watchdog`, so a hang fails the test
 * rather than stalling the run.
 */
#include "shell/AppBundleInfo.h"
#include "shell/PlatformServices.h"

#include "ChildZombie.h"
#include "PasswordDatabaseHome.h"
#include "ScopedVariable.h"

#include "support/fixtures/Watchdog.h"

#include "AppConfig.h"
#include "FvVersion.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ferrovan::waitForProcessExit;

// A forked child that is killed and reaped when the scope ends, whatever the test did.
class Child {
public:
    // `ExitsAtOnce` leaves a zombie until the destructor reaps it; `RunsUntilKilled` sleeps in
    // `pause` until a signal ends it.
    enum class Kind { ExitsAtOnce, RunsUntilKilled };

    // In the child (`m_pid` 0) the constructor never returns: it either pauses forever or calls
    // `_exit`, so the child never runs the rest of the test. `_exit` skips atexit handlers and
    // stdio flushing inherited from the parent. A failed fork leaves -1, which the tests reject
    // with `ASSERT_GT`.
    explicit Child(Kind kind) : m_pid(::fork())
    {
        if (m_pid == 0) {
            if (kind == Kind::RunsUntilKilled) {
                for (;;)
                    ::pause();
            }
            ::_exit(0);
        }
    }
    ~Child()
    {
        // Only a failed fork (-1) reaches here with a non-positive pid, because the child never
        // returns from the constructor.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Copies are deleted so that exactly one object kills and reaps each pid.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    bool isUnreapedZombie() const { return fv_test::isUnreapedZombie(m_pid); }
    void awaitZombie() const { fv_test::awaitZombie(m_pid); }

private:
    pid_t m_pid;
};

// A pid that was just freed: its process has been reaped.
unsigned int unusedPid()
{
    // The child exits at once and is reaped, so the returned pid names no process, at least until
    // the system hands it out again.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<unsigned int>(pid);
}

TEST(WaitForProcessExit, AZombieChildHasExited)
{
    fv_test::Watchdog watchdog("waiting for a zombie", std::chrono::seconds(60));
    Child child(Child::Kind::ExitsAtOnce);
    ASSERT_GT(child.pid(), 0);
    // Waiting for the zombie state first keeps the test from racing the child's exit.
    child.awaitZombie();
    // The first argument is the pid; the second is the limit, here 20000.
    EXPECT_TRUE(waitForProcessExit(static_cast<unsigned int>(child.pid()), 20000));
    // The wait neither reaped it nor needed it reaped.
    EXPECT_TRUE(child.isUnreapedZombie());
}

TEST(WaitForProcessExit, ALiveProcessOutlastsTheTimeOut)
{
    fv_test::Watchdog watchdog("waiting for a live child", std::chrono::seconds(60));
    Child child(Child::Kind::RunsUntilKilled);
    ASSERT_GT(child.pid(), 0);
    // The limit of 200 runs out while the child is paused, so the result is false, and the child
    // is still running rather than a zombie.
    EXPECT_FALSE(waitForProcessExit(static_cast<unsigned int>(child.pid()), 200));
    EXPECT_FALSE(child.isUnreapedZombie());
}

// Without a limit the wait lasts until the process ends, here killed from another process.
TEST(WaitForProcessExit, NoTimeOutWaitsUntilTheEnd)
{
    fv_test::Watchdog watchdog("waiting without a limit", std::chrono::seconds(60));
    Child child(Child::Kind::RunsUntilKilled);
    ASSERT_GT(child.pid(), 0);
    // The killer is a second fork that sleeps 100 ms (100 * 1000 microseconds) and then kills the
    // child. This process is blocked in the wait, so the end has to come from elsewhere.
    const pid_t killer = ::fork();
    if (killer == 0) {
        ::usleep(100 * 1000);
        ::kill(child.pid(), SIGKILL);
        ::_exit(0);
    }
    // The child is killed by the killer, not reaped by it, so the wait returns once the child
    // becomes a zombie.
    EXPECT_TRUE(waitForProcessExit(static_cast<unsigned int>(child.pid()), 0));
    ::waitpid(killer, nullptr, 0);
}

TEST(WaitForProcessExit, NoSuchProcessCountsAsExited)
{
    fv_test::Watchdog watchdog("waiting for no process", std::chrono::seconds(60));
    // The pids are a freshly freed one, 0, and two values above any positive `pid_t`. Each must
    // count as exited, both with no limit (0) and with a limit of 200.
    for (const unsigned int pid : {unusedPid(), 0u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(waitForProcessExit(pid, 0)) << pid;
        EXPECT_TRUE(waitForProcessExit(pid, 200)) << pid;
    }
}

// The results keep a trailing slash. A path ending in a slash gives its own parent,
// "/opt//ferrovan/Ferrovan" gives "/opt/ferrovan/", and the root is its own parent.
TEST(PlatformServices, ParentDirectoryOfAPath)
{
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"/opt/ferrovan/bin/Ferrovan", "/opt/ferrovan/bin/"},
        {"/opt/ferrovan/bin/", "/opt/ferrovan/"},
        {"/opt//ferrovan/Ferrovan", "/opt/ferrovan/"},
        {"/Ferrovan", "/"},
        {"/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ferrovan::getParentDirectory(c.path), c.parent) << c.path;
}

// The conversion happens in place on a copy of each input. A leading double backslash becomes
// "//", and empty input stays empty.
TEST(PlatformServices, ForwardSlashesReplaceEveryBackslash)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"C:\\Users\\x\\file.txt", "C:/Users/x/file.txt"},
        {"\\\\server\\share", "//server/share"},
        {"already/forward", "already/forward"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        ferrovan::toForwardSlashes(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// The home folder of the password database, as a user without $HOME has it.
TEST(PlatformServices, UserProfileIsHomeElseThePasswordDatabaseEntry)
{
    const std::string fromDatabase = fv_test::passwordDatabaseHome();
    // An empty reference would make the fallback cases pass trivially.
    ASSERT_FALSE(fromDatabase.empty());
    struct Case {
        const char* home;
        std::string expected;
    };
    // An absolute HOME is used as given, even with a blank or as "/". An unset, empty or relative
    // HOME falls back to the password database's folder.
    const Case cases[] = {
        {"/home/someone else", "/home/someone else"},
        {"/", "/"},
        {nullptr, fromDatabase},
        {"", fromDatabase},
        {"relative/home", fromDatabase},
    };
    for (const Case& c : cases) {
        // Each case's value is bound to this loop body; a null value is labelled "unset" in the
        // failure message.
        fv_test::ScopedVariable home("HOME", c.home);
        EXPECT_EQ(c.expected, ferrovan::getUserProfileDirectory()) << (c.home != nullptr ? c.home : "unset");
    }
}

// The program looks for its own pages in the folder of this name beside it, where the build
// copies them.
TEST(PlatformServices, ResourcesFolderIsTheOneTheBuildFillsBesideTheProgram)
{
    // `FV_BUILD_PROGRAM_DIR` comes from the build, so this checks the folder the program resolves
    // against what the build produced.
    const std::string folder = std::string(FV_BUILD_PROGRAM_DIR) + "/" + ferrovan::getResourcesDirectoryName();
    for (const char* page : {"loading.html", "error.html"})
        EXPECT_TRUE(Poco::File(folder + "/" + page).exists()) << folder << "/" << page;
}

// The build's values, as configured; the update feed is the Linux one.
TEST(AppBundleInfo, GivesTheConfiguredIdentityAndAddresses)
{
    using Getter = bool (ferrovan::IAppBundleInfo::*)(std::string&);
    // Each row pairs a label with a pointer to a member getter that returns success and fills a
    // string out-parameter.
    const struct {
        const char* name;
        Getter getter;
        std::string expected;
    } cases[] = {
        {"version", &ferrovan::IAppBundleInfo::getVersion, FV_VERSION_STRING},
        {"product", &ferrovan::IAppBundleInfo::getProductName, "Ferrovan"},
        {"display name", &ferrovan::IAppBundleInfo::getDisplayName, "Ferrovan"},
        {"web site", &ferrovan::IAppBundleInfo::getWebsiteUrl, FV_WEB_URL},
        {"web app path", &ferrovan::IAppBundleInfo::getWebAppPath, FV_WEB_APP_PATH},
        {"company", &ferrovan::IAppBundleInfo::getCompanyName, FV_COMPANY_NAME},
        {"update feed", &ferrovan::IAppBundleInfo::getAppcastUrl, FV_APPCAST_URL},
        {"REST", &ferrovan::IAppBundleInfo::getRestApiUrl, FV_REST_URL},
    };
    const auto info = ferrovan::createAppBundleInfo();
    for (const auto& c : cases) {
        // Starting from "stale" shows that the getter overwrites the value; the non-empty check
        // catches a configured empty value.
        std::string value = "stale";
        EXPECT_TRUE(((*info).*c.getter)(value)) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
        EXPECT_FALSE(value.empty()) << c.name;
    }
    std::string feed;
    info->getAppcastUrl(feed);
    const std::string linuxFeed = "/linux/v4.1/updates.xml";
    // Without this guard, `substr` on a feed shorter than the suffix would throw `out_of_range`.
    ASSERT_GE(feed.size(), linuxFeed.size());
    EXPECT_EQ(feed.substr(feed.size() - linuxFeed.size()), linuxFeed);
}

} // namespace
