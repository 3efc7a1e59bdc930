/*
 * Tests desktop notifications through a fake notification daemon: the fields each notify call
 * carries, that an "Open" action is offered only for web addresses with a host, and that
 * activating a notification opens its address until it is closed. RecordingOpener swaps the
 * listener singleton's URL opener for one that records URLs, and waits by running the main context
 * until enough have arrived. Notifications are sent through a handler that is created and dropped
 * per event. Daemon ids are checked across a daemon restart, and a child process checks that
 * notifying without a session bus exits cleanly.
 */
#include "shell/OsFileExplorer.h"
#include "shell/UserNotificationHandler.h"
#include "shell/linux/NotificationActionListenerLinux.h"

#include "support/fixtures/Watchdog.h"
#include "support/gui/FakeNotificationDaemon.h"
#include "support/gui/MainContextWait.h"

#include "AppConfig.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using fv_test::FakeNotificationDaemon;
using fv_test::NotifyCall;

// Stands in for the desktop's browser while the test runs.
class RecordingOpener {
public:
    // The lambda captures this, which is why copying is deleted and the destructor removes the
    // opener again; it returns true to report each open as done.
    RecordingOpener()
    {
        ferrovan::CNotificationActionListenerLinux::getInstance().setUrlOpener([this](const std::string& url) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_urls.push_back(url);
            return true;
        });
    }
    // Clears the opener so the singleton keeps no callback into a destroyed object.
    ~RecordingOpener() { ferrovan::CNotificationActionListenerLinux::getInstance().setUrlOpener(nullptr); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // Runs the main context until at least count URLs are recorded, then returns them all, so any
    // extra opens show up in the result.
    std::vector<std::string> waitFor(std::size_t count)
    {
        fv_test::runMainContextUntil([&] { return urls().size() >= count; });
        return urls();
    }

private:
    // Returns a copy taken under the lock, because the opener appends from its own calls.
    std::vector<std::string> urls()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_urls;
    }

    std::mutex m_lock;
    std::vector<std::string> m_urls;
};

// Like the bridge: a notifier for each event, gone right after it.
void notifyOnce(const std::string& title, const std::string& message, const std::string& url)
{
    // The handler is destroyed at the end of the statement, yet the later tests expect activating
    // its notification to still open the address.
    ferrovan::createUserNotificationHandler()->notify({title, message, url});
}

TEST(UserNotificationHandler, ShowsTheEventAndOffersToOpenOnlyWebAddresses)
{
    struct Case {
        std::string url;
        bool openable;
    };
    // An upper-case scheme is still a web address; empty text, file, javascript, a bare path, smb
    // and https without a host are not.
    const std::vector<Case> cases = {
        {"https://example.com/transfers?id=7&x=%20", true},
        {"HTTP://example.com/", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/bin/sh", false},
        {"smb://server/share", false},
        {"https:///no-host", false},
    };
    fv_test::Watchdog watchdog("notifications", std::chrono::seconds(90));
    FakeNotificationDaemon daemon;
    for (std::size_t i = 0; i < cases.size(); ++i)
        notifyOnce("Title " + std::to_string(i), "Message é " + std::to_string(i), cases[i].url);
    const std::vector<NotifyCall> calls = daemon.waitForNotifyCalls(cases.size());
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(calls[i].appName, FV_PRODUCT_NAME);
        EXPECT_EQ(calls[i].replacesId, 0u);
        EXPECT_EQ(calls[i].icon, FV_APP_ID);
        EXPECT_EQ(calls[i].summary, "Title " + std::to_string(i));
        EXPECT_EQ(calls[i].body, "Message é " + std::to_string(i));
        // Openable addresses carry the "default" and "Open" actions, and the rest carry none.
        const std::vector<std::string> actions =
            cases[i].openable ? std::vector<std::string>{"default", "Open"} : std::vector<std::string>{};
        EXPECT_EQ(calls[i].actions, actions);
        EXPECT_EQ(calls[i].desktopEntry, FV_APP_ID);
        EXPECT_EQ(calls[i].timeout, -1);
    }
}

TEST(UserNotificationHandler, ActivatingANotificationOpensItsWebAddressUntilItIsClosed)
{
    const std::string first = "https://example.com/first?a=1";
    const std::string second = "http://example.com/second";
    fv_test::Watchdog watchdog("notification actions", std::chrono::seconds(90));
    FakeNotificationDaemon daemon;
    RecordingOpener browser;
    notifyOnce("Local", "not a web address", "file:///etc/passwd"); // id 1
    notifyOnce("Web", "opens", first);                              // id 2
    ASSERT_EQ(daemon.waitForNotifyCalls(2).size(), 2u);

    // The daemon's signals reach the listener in order, after the answers to the calls: once
    // the last is handled, so are those before it.
    daemon.emitActionInvoked(1, "default");
    // Id 1 has no web address and id 99 was never issued, so neither opens anything; the later
    // expectation of exactly {first, second} shows that id 2's two activations open it only once.
    daemon.emitActionInvoked(2, "Open");
    daemon.emitActionInvoked(99, "default");
    daemon.emitActionInvoked(2, "default");
    EXPECT_EQ(browser.waitFor(1), std::vector<std::string>{first});

    // After id 2 is closed, activating it opens nothing, while the new id 3 still opens its own
    // address.
    daemon.emitClosed(2);
    daemon.emitActionInvoked(2, "default");
    notifyOnce("Web", "opens too", second); // id 3
    ASSERT_EQ(daemon.waitForNotifyCalls(3).size(), 3u);
    daemon.emitActionInvoked(3, "default");
    EXPECT_EQ(browser.waitFor(2), (std::vector<std::string>{first, second}));
}

TEST(UserNotificationHandler, ARestartedDaemonsIdsNeverOpenTheOldDaemonsAddresses)
{
    const std::string old = "https://example.com/old";
    const std::string current = "https://example.com/current";
    fv_test::Watchdog watchdog("notification daemon restart", std::chrono::seconds(90));
    RecordingOpener browser;
    {
        FakeNotificationDaemon daemon;
        notifyOnce("Web", "shown by the first daemon", old); // its id 1
        ASSERT_EQ(daemon.waitForNotifyCalls(1).size(), 1u);
    } // ends without closing its notification
    FakeNotificationDaemon daemon;
    // The new daemon issues id 1 again, for a file address, so activating it must not open the old
    // daemon's id 1 address.
    notifyOnce("Local", "not a web address", "file:///etc/passwd"); // id 1 again
    notifyOnce("Web", "opens", current);                            // id 2
    ASSERT_EQ(daemon.waitForNotifyCalls(2).size(), 2u);
    daemon.emitActionInvoked(1, "default");
    daemon.emitActionInvoked(2, "default");
    EXPECT_EQ(browser.waitFor(1), std::vector<std::string>{current});
}

TEST(DesktopUrlOpener, RefusesEverythingButWebAddresses)
{
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/bin/sh", "smb://server/share", ""}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(ferrovan::openWebPage(url));
    }
}

// In a child of its own: the bus connection is shared process-wide, and this has to be the
// first bus call of the process.
TEST(UserNotificationHandlerDeathTest, WithoutASessionBusNothingIsShown)
{
    // The child sets a disabled bus address before any bus use; notifying must then return
    // normally so the child exits with code 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            notifyOnce("Title", "Message", "https://example.com/");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
