/*
 * Tests version-number parsing and ordering, appcast feed parsing, and what the updater tells the
 * user when it checks a feed served by a local test service. The updater gets a fake loop and a
 * fake dialog whose state the fixture also holds. Each posted task waits in LoopState until the
 * test thread runs it with runNext, and each box the dialog shows is appended to a Told list. The
 * feed is fetched without blocking the caller, and the dialog is only reached through the posted
 * task. So a check is observed by calling it, running the next task, then reading m_told. The
 * repeating timer is only recorded, and tests fire it themselves through tick.
 */
#include "app/shell/FeedBundleInfo.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/net/TestCa.h"
#include "support/service/TestService.h"

#include "shell/AppSettings.h"
#include "shell/AppcastFeed.h"
#include "shell/CommandLineArguments.h"
#include "shell/Updater.h"
#include "shell/UpdaterDialog.h"
#include "shell/UpdaterLoop.h"
#include "shell/VersionNumber.h"

#include <Poco/SharedPtr.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace fv_test;
using ferrovan::AppcastFeed;
using ferrovan::AppcastItem;
using ferrovan::AppSettings;
using ferrovan::CommandLineArguments;
using ferrovan::Updater;
using ferrovan::VersionNumber;

namespace {

// The test thread plays the UI thread: it runs what the updater posts, when it chooses to.
struct LoopState {
    // Guards tasks, and is the lock that runNext waits on through posted.
    std::mutex mutex;
    // Notified on each post so a waiting runNext wakes as soon as a task arrives.
    std::condition_variable posted;
    std::deque<std::function<void()>> tasks;
    unsigned repeatSeconds = 0; // 0: no timer
    // The callback the updater last registered; a test calls it directly to stand in for the timer
    // firing.
    std::function<void()> tick;
    // Counts stopRepeating calls, so a test can see that cleanup stopped the timer exactly once.
    unsigned stops = 0;

    // Runs the next posted task; false when none came in time.
    bool runNext(std::chrono::seconds deadline = std::chrono::seconds(30))
    {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate form returns false only when the deadline passes with the queue still
            // empty; a zero deadline therefore takes just what is already queued.
            if (!posted.wait_for(lock, deadline, [this] { return !tasks.empty(); }))
                return false;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        // Runs after the lock is released, so a task that posts again does not block on the mutex.
        task();
        return true;
    }
    // Number of posted tasks not yet run; tests expect 0 to show that nothing was posted.
    std::size_t pending()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tasks.size();
    }
};

// A loop over the shared LoopState: posted tasks are queued for the test thread, and timers are
// recorded but never scheduled.
class FakeLoop : public ferrovan::IUpdaterLoop {
public:
    explicit FakeLoop(std::shared_ptr<LoopState> state) : m_state(std::move(state)) {}
    void post(std::function<void()> task) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->tasks.push_back(std::move(task));
        m_state->posted.notify_all();
    }
    // Schedules nothing; it only keeps the interval and callback for the test to inspect or call.
    void startRepeating(unsigned seconds, std::function<void()> tick) override
    {
        m_state->repeatSeconds = seconds;
        m_state->tick = std::move(tick);
    }
    void stopRepeating() override
    {
        m_state->repeatSeconds = 0;
        m_state->tick = nullptr;
        ++m_state->stops;
    }

private:
    std::shared_ptr<LoopState> m_state;
};

// What the user was told, one line per box: "offer:<text>|<page>" or "message:<text>".
using Told = std::vector<std::string>;

// A dialog that records each offer or message in the shared Told list, in the format described
// above Told.
class FakeDialog : public ferrovan::IUpdaterDialog {
public:
    explicit FakeDialog(std::shared_ptr<Told> told) : m_told(std::move(told)) {}
    void offerUpdate(const std::string& text, const std::string& downloadPage) override
    {
        m_told->push_back("offer:" + text + "|" + downloadPage);
    }
    void showMessage(const std::string& text) override { m_told->push_back("message:" + text); }

private:
    std::shared_ptr<Told> m_told;
};

// Expected Told entries for a check with nothing newer and for a feed that could not be used.
const char* const kUpToDate = "message:Ferrovan is up to date.";
const char* const kCouldNotCheck = "message:Could not check for updates.";

// An item with the versions as enclosure attributes, or as elements of the item.
std::string item(const std::string& version, const std::string& shortVersion, const std::string& notes,
                 bool asElements = false)
{
    const std::string enclosureUrl = "https://example.test/ferrovan-" + version + ".deb";
    std::string xml = "<item><title>Ferrovan " + version + "</title>";
    // An empty notes string leaves out the releaseNotesLink element entirely.
    if (!notes.empty())
        xml += "<up:releaseNotesLink>" + notes + "</up:releaseNotesLink>";
    if (asElements) {
        xml += "<up:version>" + version + "</up:version>";
        if (!shortVersion.empty())
            xml += "<up:shortVersionString>" + shortVersion + "</up:shortVersionString>";
        xml += "<enclosure url=\"" + enclosureUrl + "\" type=\"application/octet-stream\"/>";
    } else {
        xml += "<enclosure url=\"" + enclosureUrl + "\" up:version=\"" + version + "\"";
        if (!shortVersion.empty())
            xml += " up:shortVersionString=\"" + shortVersion + "\"";
        xml += " type=\"application/octet-stream\"/>";
    }
    return xml + "</item>";
}

// Wraps the items in an RSS 2.0 channel that binds the up prefix to AppcastFeed::kNamespace, so
// the up: names resolve; with no items the channel is empty.
std::string feed(const std::string& items)
{
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:up=\"") +
           AppcastFeed::kNamespace + "\"><channel><title>Ferrovan</title>" + items + "</channel></rss>";
}

TestServiceOptions httpsOptions()
{
    TestServiceOptions options;
    options.https = true;
    return options;
}

// Serves a certificate and key from TestCa's untrusted pair, while the updater trusts only
// TestCa's caFile, so verification fails against this server.
TestServiceOptions untrustedOptions()
{
    TestServiceOptions options = httpsOptions();
    options.certificateFile = TestCa::instance().untrustedCertFile();
    options.privateKeyFile = TestCa::instance().untrustedKeyFile();
    return options;
}

// Every GET of the path answers 200 with the body, which the lambda captures by value.
void serve(TestService& service, const std::string& path, const std::string& body)
{
    service.routes().add("GET", path, [body](ServiceRequest&, ServiceResponse& response) {
        response.setBody(200, body, "application/rss+xml");
    });
}

class UpdaterTest : public ::testing::Test {
protected:
    // An updater of version `current` reading the feed at `feedUrl`, the test CA trusted.
    std::unique_ptr<Updater> makeUpdater(const std::string& current, const std::string& feedUrl,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        // The fakes get shared pointers to m_loop and m_told, so the fixture can still read their
        // state after the updater owns them.
        Updater::Parts parts;
        parts.loop = std::make_unique<FakeLoop>(m_loop);
        parts.dialog = std::make_unique<FakeDialog>(m_told);
        parts.caFile = TestCa::instance().caFile();
        parts.limits.timeout = timeout;
        return std::make_unique<Updater>(Poco::makeShared<FeedBundleInfo>(current, feedUrl), std::move(parts));
    }

    // Runs one check and the task it posts, as the UI loop would; what the user was told.
    Told check(Updater& updater, bool interactive)
    {
        // Cleared first so the result holds only this check's boxes.
        m_told->clear();
        if (interactive)
            updater.checkForUpdatesWithUi();
        else
            updater.checkForUpdatesSilently();
        // Every check, silent or not, must post one task within 30 s; the task is run here, and
        // any dialog call happens inside it.
        EXPECT_TRUE(m_loop->runNext()) << "the check never reported back";
        return *m_told;
    }

    // Rewrites the same settings file on each call and loads a fresh AppSettings from it.
    AppSettings settingsWithAutoUpdates(bool enabled)
    {
        writeFile(m_dir.file("fv_settings.json"),
                  std::string("{\"autoUpdatesEnabled\": ") + (enabled ? "true" : "false") + "}");
        return AppSettings(m_dir.file("fv_settings.json"));
    }

    TempDir m_dir;
    std::shared_ptr<LoopState> m_loop = std::make_shared<LoopState>();
    std::shared_ptr<Told> m_told = std::make_shared<Told>();
};

} // namespace

TEST(VersionNumber, ComparesDottedNumbersPartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // order is the expected sign of a.compare(b). Missing parts count as zero ("4.1" equals
    // "4.1.0"), leading zeros are ignored, and the last case holds parts too large for a 64-bit
    // integer.
    const Case cases[] = {
        {"4.1.10", "4.1.9", 1},
        {"4.10", "4.9", 1},
        {"4.1", "4.1.0", 0},
        {"4.1.0.0", "4.1", 0},
        {"04.01", "4.1", 0},
        {"4.1.9", "4.2", -1},
        {"3.99.99", "4.0", -1},
        {"0", "0.0.0", 0},
        {"4.1.1", "4.1", 1},
        {"5", "4.99.99", 1},
        {"123456789012345678901.0", "123456789012345678900.9", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const std::optional<VersionNumber> a = VersionNumber::parse(c.a);
        const std::optional<VersionNumber> b = VersionNumber::parse(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(c.order, a->compare(*b));
        // The reverse comparison must give the opposite sign.
        EXPECT_EQ(-c.order, b->compare(*a));
    }
}

TEST(VersionNumber, AnythingButDottedNumbersIsNoVersion)
{
    // Suffixes, empty parts, a leading or trailing dot, surrounding spaces, a comma, a sign or a
    // letter each make the text no version.
    for (const char* text : {"4.1-beta", "", "4..1", "4.1.", ".4", "v4.1", "4.1 ", " 4.1", "4,1", "-4.1", "4.1a"})
        EXPECT_FALSE(VersionNumber::parse(text)) << '"' << text << '"';
}

// "4.1.10" must win over "4.1.9" even though it sorts lower as text, and "9.0-beta" is skipped as
// no version even though its label looks higher.
TEST(AppcastFeed, ReadsEachItemInEitherFormAndPicksTheHighestNumericVersion)
{
    const AppcastFeed parsed =
        AppcastFeed::parse(feed(item("4.1.9", "4.1.9", "https://example.test/notes/4.1.9") +
                                item("4.1.10", "4.1.10 (Autumn)", "", true) + item("9.0-beta", "9 beta", "")));

    ASSERT_EQ(3u, parsed.items().size());
    // The second item uses the element form, and its notes are absent, so releaseNotesLink is
    // empty.
    const AppcastItem& second = parsed.items()[1];
    EXPECT_EQ("4.1.10", second.version);
    EXPECT_EQ("4.1.10 (Autumn)", second.shortVersion);
    EXPECT_EQ("", second.releaseNotesLink);
    EXPECT_EQ("https://example.test/ferrovan-4.1.10.deb", second.enclosureUrl);
    EXPECT_EQ("https://example.test/notes/4.1.9", parsed.items()[0].releaseNotesLink);
    ASSERT_TRUE(parsed.newest());
    EXPECT_EQ("4.1.10", parsed.newest()->item.version);
}

TEST(AppcastFeed, RefusesWhatIsNotAnRssChannel)
{
    // An unclosed document, non-XML, HTML, an rss without a channel and empty text must all throw
    // MalformedAppcast.
    for (const char* text : {"<rss><channel>", "not xml at all", "<html><body/></html>", "<rss version=\"2.0\"/>", ""})
        EXPECT_THROW(AppcastFeed::parse(text), ferrovan::MalformedAppcast) << text;
    // A well-formed channel with no items parses but has no newest item.
    EXPECT_FALSE(AppcastFeed::parse(feed("")).newest());
}

// Silent checks only offer a newer release; checks the user asked for also say when there is
// none or the feed could not be used. A feed that is not https, not verified, redirected,
// oversized, late or too slow as a whole counts as unusable.
TEST_F(UpdaterTest, TellsWhatTheFeedOffers)
{
    Watchdog watchdog("update checks", std::chrono::seconds(240));
    TestService service(httpsOptions());
    TestService untrusted(untrustedOptions());
    // Against the current 4.1.9, only 4.1.10 is newer, so the offer names it and its notes link.
    const std::string newerFeed = feed(item("4.1.8", "4.1.8", "https://example.test/notes/4.1.8") +
                                       item("4.1.10", "4.1.10", "https://example.test/notes/4.1.10"));
    serve(service, "/newer.xml", newerFeed);
    // Element form with no short version or notes: the offer falls back to the plain version and
    // the enclosure URL.
    serve(service, "/plain.xml", feed(item("4.2.0", "", "", true)));
    serve(service, "/same.xml", feed(item("4.1.9", "4.1.9", "")));
    serve(service, "/older.xml", feed(item("4.1.8", "4.1.8", "")));
    // "5.0-beta" is no version and 4.1.8 is older, so this feed counts as up to date.
    serve(service, "/labels.xml", feed(item("5.0-beta", "5 beta", "") + item("4.1.8", "4.1.8", "")));
    serve(service, "/malformed.xml", "<rss version=\"2.0\"><channel><item>");
    // 2 << 20 is 2 MiB of comment padding, which pushes an otherwise newer feed over the 1 MiB
    // limit.
    serve(service, "/huge.xml", feed(item("4.1.10", "4.1.10", "") + "<!--" + std::string(2 << 20, 'x') + "-->"));
    serve(service, "/stalled.xml", newerFeed);
    // Requests for this path are stalled, so the answer never completes.
    service.faults().add(FaultRule{"GET", "/stalled.xml", 1, 0, Fault::stall()});
    // Every receive gets a byte well within the time-out; the whole answer would take half a minute.
    serve(service, "/trickled.xml", newerFeed);
    service.faults().add(FaultRule{"GET", "/trickled.xml", 1, 0, Fault::trickle(1, 50)});
    serve(untrusted, "/newer.xml", newerFeed);

    // The offer names the newer version and the current one, followed by the notes link as the
    // download page.
    const std::string offer = "offer:Ferrovan 4.1.10 is available. You have 4.1.9.|https://example.test/notes/4.1.10";
    struct Case {
        const char* name;
        std::string url;
        std::string silent; // "": nothing told
        std::string interactive;
        std::string neverAsked; // a path the service must never see
    };
    // In the redirect and http cases, /newer.xml must never be requested: the redirect is not
    // followed, and a plain http URL is refused before any request is made.
    const Case cases[] = {
        {"newer", service.url("/newer.xml", true), offer, offer, ""},
        {"newer without notes or short version", service.url("/plain.xml", true),
         "offer:Ferrovan 4.2.0 is available. You have 4.1.9.|https://example.test/ferrovan-4.2.0.deb",
         "offer:Ferrovan 4.2.0 is available. You have 4.1.9.|https://example.test/ferrovan-4.2.0.deb", ""},
        {"same", service.url("/same.xml", true), "", kUpToDate, ""},
        {"older", service.url("/older.xml", true), "", kUpToDate, ""},
        {"a newer label that is no version", service.url("/labels.xml", true), "", kUpToDate, ""},
        {"malformed", service.url("/malformed.xml", true), "", kCouldNotCheck, ""},
        {"over 1 MiB", service.url("/huge.xml", true), "", kCouldNotCheck, ""},
        {"missing", service.url("/missing.xml", true), "", kCouldNotCheck, ""},
        {"redirected", service.redirectUrl(service.url("/newer.xml", true), true), "", kCouldNotCheck, "/newer.xml"},
        {"stalled", service.url("/stalled.xml", true), "", kCouldNotCheck, ""},
        {"trickled", service.url("/trickled.xml", true), "", kCouldNotCheck, ""},
        {"untrusted certificate", untrusted.url("/newer.xml", true), "", kCouldNotCheck, ""},
        {"http", service.url("/newer.xml", false), "", kCouldNotCheck, "/newer.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the neverAsked check sees only this case's requests.
        service.log().clear();
        // Only a feed that never completes should meet the limit: under a loaded sanitizer build a
        // TLS handshake alone can take seconds.
        const bool neverCompletes = std::string(c.name) == "stalled" || std::string(c.name) == "trickled";
        // A fresh updater for each case, with a 3 s limit for the two feeds that never complete
        // and 60 s for the others.
        const std::unique_ptr<Updater> updater =
            makeUpdater("4.1.9", c.url, neverCompletes ? std::chrono::seconds(3) : std::chrono::seconds(60));

        // Silent first and then interactive, on the same updater; each call clears m_told on its
        // own.
        const Told silent = check(*updater, false);
        const Told interactive = check(*updater, true);

        // An empty expectation means the silent check told nothing at all; otherwise it told
        // exactly one box.
        EXPECT_EQ(c.silent.empty() ? Told{} : Told{c.silent}, silent);
        EXPECT_EQ(Told{c.interactive}, interactive);
        if (!c.neverAsked.empty()) {
            EXPECT_TRUE(service.log().forPath(c.neverAsked).empty());
        }
    }
}

// Starting posts one check at once and registers a repeating check every 14400 s, which is 4 ×
// 3600.
TEST_F(UpdaterTest, AutomaticChecksRunAtOnceAndThenEveryFourHours)
{
    Watchdog watchdog("automatic checks", std::chrono::seconds(60));
    TestService service(httpsOptions());
    serve(service, "/feed.xml", feed(item("4.1.10", "4.1.10", "https://example.test/notes")));
    const std::unique_ptr<Updater> updater = makeUpdater("4.1.9", service.url("/feed.xml", true));

    EXPECT_TRUE(updater->startAutomaticChecks(settingsWithAutoUpdates(true), CommandLineArguments()));
    ASSERT_TRUE(m_loop->runNext());
    EXPECT_EQ(1u, service.log().forPath("/feed.xml").size());
    EXPECT_EQ(Updater::kCheckIntervalSeconds, m_loop->repeatSeconds);
    EXPECT_EQ(14400u, m_loop->repeatSeconds);

    // Fires the recorded timer by hand. m_told is never cleared in this test, so the two silent
    // offers of 4.1.10 leave two entries.
    m_loop->tick();
    ASSERT_TRUE(m_loop->runNext());
    EXPECT_EQ(2u, service.log().forPath("/feed.xml").size());
    EXPECT_EQ(2u, m_told->size());

    // Cleanup stops the timer: the interval is back to 0 and stopRepeating ran once.
    updater->cleanup();
    EXPECT_EQ(0u, m_loop->repeatSeconds);
    EXPECT_EQ(1u, m_loop->stops);
}

// The user's switch and the command-line option each keep the program from asking the feed on
// its own, but a check the user asks for still runs.
TEST_F(UpdaterTest, EitherSwitchKeepsAutomaticChecksOffButNotTheUsersOwn)
{
    Watchdog watchdog("switched-off checks", std::chrono::seconds(60));
    TestService service(httpsOptions());
    serve(service, "/feed.xml", feed(item("4.1.9", "4.1.9", "")));
    // The option counts whenever it is present, whatever its value: "" and "false" both switch
    // automatic checks off.
    const CommandLineArguments none;
    CommandLineArguments withOption;
    withOption.stringOptions[CommandLineArguments::kDisableAutoupdate] = ""; // any value counts
    CommandLineArguments withOptionValue;
    withOptionValue.stringOptions[CommandLineArguments::kDisableAutoupdate] = "false";
    struct Case {
        const char* name;
        bool setting;
        const CommandLineArguments& arguments;
    };
    const Case cases[] = {
        {"setting off", false, none},
        {"option without a value", true, withOption},
        {"option with a value", true, withOptionValue},
        {"both", false, withOption},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.log().clear();
        const std::unique_ptr<Updater> updater = makeUpdater("4.1.9", service.url("/feed.xml", true));

        // The static check and startAutomaticChecks agree: no timer, no posted task and no request
        // to the service.
        EXPECT_FALSE(Updater::automaticChecksAllowed(settingsWithAutoUpdates(c.setting), c.arguments));
        EXPECT_FALSE(updater->startAutomaticChecks(settingsWithAutoUpdates(c.setting), c.arguments));
        EXPECT_EQ(0u, m_loop->repeatSeconds);
        EXPECT_EQ(0u, m_loop->pending());
        EXPECT_EQ(0u, service.log().size());

        // A check the user asks for still reaches the feed; 4.1.9 equals the current version, so
        // it reports up to date after one request.
        EXPECT_EQ(Told{kUpToDate}, check(*updater, true));
        EXPECT_EQ(1u, service.log().size());
    }
}

TEST_F(UpdaterTest, NothingIsToldAfterCleanup)
{
    Watchdog watchdog("cleanup", std::chrono::seconds(60));
    TestService service(httpsOptions());
    serve(service, "/feed.xml", feed(item("4.1.10", "4.1.10", "")));
    service.faults().add(FaultRule{"GET", "/feed.xml", 1, 0, Fault::stall()});
    // Long enough for a handshake on a loaded machine: the request must arrive. The cleanup
    // below waits for the stalled check to meet it.
    const std::unique_ptr<Updater> updater =
        makeUpdater("4.1.9", service.url("/feed.xml", true), std::chrono::seconds(20));

    updater->checkForUpdatesWithUi();
    // Wait until the stalled request has reached the service, so cleanup meets a check that is
    // still running.
    ASSERT_TRUE(service.log().waitForRequests(1, std::chrono::seconds(30)));
    updater->cleanup();
    // A zero deadline drains only the tasks already queued and stops at the first empty queue.
    while (m_loop->runNext(std::chrono::seconds(0))) {
    }
    // A check asked after cleanup must neither post anything nor make a request.
    updater->checkForUpdatesWithUi();

    EXPECT_TRUE(m_told->empty());
    EXPECT_EQ(0u, m_loop->pending());
    EXPECT_EQ(1u, service.log().size());
}

// A check asked for while one runs joins it, and the user is told its result.
TEST_F(UpdaterTest, AskingDuringASilentCheckTellsItsResult)
{
    Watchdog watchdog("overlapping checks", std::chrono::seconds(60));
    TestService service(httpsOptions());
    // The handler blocks until this is set, which keeps the silent check's request in flight while
    // the interactive check is asked.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::string body = feed(item("4.1.9", "4.1.9", ""));
    service.routes().add("GET", "/feed.xml", [released, body](ServiceRequest&, ServiceResponse& response) {
        // Capped at 30 s, so the handler returns even if the promise is never set.
        released.wait_for(std::chrono::seconds(30));
        response.setBody(200, body, "application/rss+xml");
    });
    const std::unique_ptr<Updater> updater = makeUpdater("4.1.9", service.url("/feed.xml", true));

    updater->checkForUpdatesSilently();
    ASSERT_TRUE(service.log().waitForRequests(1, std::chrono::seconds(30)));
    updater->checkForUpdatesWithUi();
    release.set_value();
    // One posted result serves both checks; it tells the interactive answer although the running
    // check was silent, and the service sees a single request.
    ASSERT_TRUE(m_loop->runNext());

    EXPECT_EQ(Told{kUpToDate}, *m_told);
    EXPECT_EQ(1u, service.log().size());
}
