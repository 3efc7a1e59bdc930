/*
 * Drives the program's real window, bridges and transfer managers against an in-process test
 * service and faked desktop services, and checks what the page, the disk, the library log and the
 * desktop fakes see. Each test starts the app through startApp, which builds the environment and
 * options, then waits on reports the page sends back to the service, read through reportsOf,
 * repliesOf and eventsOfType. SetUp must configure and initialize the transfer library before any
 * app is made, and TearDown empties the process-wide registry, pending files and sleep counter
 * before dropping the managers and uninitializing the library. The managers are created by the app
 * through the option factories, which also hand them to the test, and the close probe records the
 * registry and log at the moment of closing.
 */
#include "support/fixtures/JsonText.h"
#include "app/browser/BrowserHostFixture.h"
#include "app/browser/LifecycleProbe.h"
#include "app/shell/DockListener.h"
#include "app/shell/FixedBundleInfo.h"
#include "support/fixtures/FakeLogind.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/DbusMock.h"
#include "support/gui/FakeNotificationDaemon.h"
#include "support/gui/FakeDesktopHandlers.h"
#include "support/gui/GtkDriver.h"
#include "support/gui/MainContextWait.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"

#include "bridge/BridgeSleepCounter.h"
#include "bridge/QueryHandlerRegistration.h"
#include "bridge/QueryHandlerRegistry.h"
#include "bridge/UserGrantedPaths.h"
#include "browser/FerrovanCefApp.h"
#include "browser/PendingFilesStore.h"
#include "host/linux/CefBrowserLinux.h"
#include "host/linux/CefUiThreadLinux.h"
#include "shell/AppEnvironment.h"
#include "shell/AppSettings.h"
#include "shell/BrowserSettings.h"
#include "shell/CommandLineArguments.h"
#include "shell/FerrovanLogger.h"
#include "shell/FileUrl.h"
#include "shell/TransfersConfiguration.h"
#include "shell/linux/UiTaskQueueLinux.h"

#include "FvTransfersInitializer.h"
#include "core/log/FvTransfersLogger.h"
#include "download/DownloadManager.h"
#include "upload/UploadManager.h"

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <json/json.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

// The library's log as it stands: its lower lines reach the file in batches.
std::string libraryLog()
{
    // Flushed first because lower-level lines sit in a batch until written; without it a search
    // for a shutdown line could miss one that was already logged.
    fv_transfers::flushLog();
    return readFile(fv_transfers::getLogFilePath());
}

const char* const kPageDownloads = "downloadManagerBridge_IPC";
const char* const kPageUploads = "uploadManagerBridge_IPC";
const char* const kPageFileManagerName = "org.freedesktop.FileManager1";
const char* const kPageFileManagerPath = "/org/freedesktop/FileManager1";
const char* const kPageUser = "page-user";
const char* const kPagePassword = "page-password";
const char* const kPageBucketToken = "bucket-secret-5ee7";

// GIO reads the desktop's handlers once, so they are written before the first GIO call.
FakeDesktopHandlers& desktopHandlers()
{
    static FakeDesktopHandlers instance;
    return instance;
}

// Modification time in whole milliseconds, or -1 when the file cannot be stat'ed; e.g. 1600000000
// s and 123456789 ns give 1600000000123, matching a seeded time to the millisecond.
std::int64_t modificationMs(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    // Nanoseconds are truncated by integer division, not rounded, so 999999 ns adds 0 ms.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// What the managers and the registry were when the close, after the transfer bridges, told the
// probe.
struct CloseProbeRecord {
    // Counts calls of record, so a test can check the probe was told exactly once.
    int shutdowns = 0;
    bool registryHeldBridges = false;
    bool managersShutDown = false;

    void record()
    {
        ++shutdowns;
        std::size_t bridges = 0;
        // Only the two transfer bridges are counted among all registry entries; any other handler
        // leaves the count alone.
        for (const auto& entry : ferrovan::QueryHandlerRegistry::getInstance())
            if (entry.first == kPageUploads || entry.first == kPageDownloads)
                ++bridges;
        // True only for exactly two, i.e. both bridges still registered when the probe ran; one or
        // three give false.
        registryHeldBridges = bridges == 2;
        // What each manager's shutdown writes once its engine has stopped.
        const std::string log = libraryLog();
        // Both lines must be present, so one manager's shutdown alone leaves this false.
        managersShutDown = log.find("Upload engine finished shutting down!") != std::string::npos &&
                           log.find("Download engine finished shutting down!") != std::string::npos;
    }
};

// The program's window over the test service's page, with the program's own bridges and
// transfer managers, the library configured as the program configures it, against the same
// service. logind, the file manager and the default handlers are the desktop's fakes.
class WebAppTransfersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before anything touches GIO, since GIO reads the desktop's handlers only once
        // per process and a later write would go unseen.
        desktopHandlers().clear();
        ASSERT_TRUE(GtkDriver::startGtk());
        // Set before any component logs, so logText reads every line this test wrote.
        ferrovan::CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log"));
        writeHostResources(m_dir);
        m_settings = new ferrovan::AppSettings(m_dir.file("fv_settings.json"));
        // The library is configured with the same environment the program would build for "/app",
        // and must be configured before initialize below.
        ferrovan::configureTransfers(*environment("/app"));
        ASSERT_TRUE(fv_transfers::CFvTransfersInitializer::initialize());
        // The credentials every scenario and bucket query in this file log in with.
        m_rest.addUser(kPageUser, kPagePassword);
    }

    void TearDown() override
    {
        // These three are process-wide singletons that outlive the app; cleared here so the next
        // test starts with no handlers, pending files or sleep holds.
        ferrovan::QueryHandlerRegistry::getInstance().clear();
        ferrovan::PendingFilesStore::getInstance().takeAll();
        ferrovan::BridgeSleepCounter::getInstance().releaseAll();
        // A condition that never holds just pumps the main context for 200 ms, letting queued
        // callbacks run while the managers still exist.
        runMainContextUntil([] { return false; }, 200ms);
        // Dropping the test's holds on the managers before the library is uninitialized.
        m_uploads = nullptr;
        m_downloads = nullptr;
        fv_transfers::CFvTransfersInitializer::unitialize();
        // Last, so the shutdown steps above can still log.
        ferrovan::CFerrovanLogger::destroyInstance();
    }

    Poco::SharedPtr<ferrovan::AppEnvironment> environment(const std::string& appPath)
    {
        // The app URL and the REST endpoint both point at the test service; only the path differs
        // per test.
        return new ferrovan::AppEnvironment(new FixedBundleInfo(), m_dir.file("bin/Ferrovan"),
                                            {{ferrovan::CommandLineArguments::kAppUrl, m_service.baseUrl()},
                                             {ferrovan::CommandLineArguments::kRestPath, appPath},
                                             {ferrovan::CommandLineArguments::kRestEndpointUrl, m_service.baseUrl()}});
    }

    // The program's bridges and managers; the test keeps a hold on the managers to look at them.
    FerrovanCefApp::Options options()
    {
        FerrovanCefApp::Options options;
        // Registers the program's handlers, then adds the probe whose callback snapshots the
        // registry and log into m_closeProbe when the close reaches it.
        options.handlerParts.registerQueryHandlers = [this] {
            ferrovan::registerQueryHandlers(true);
            ferrovan::QueryHandlerRegistry::getInstance().addHandler(
                kLifecycleProbeName, new LifecycleProbe(nullptr, [this] { m_closeProbe.record(); }));
        };
        options.handlerParts.uploadManager = [this] {
            // The factory keeps a shared hold in the fixture, so the test can inspect the manager,
            // e.g. hasActiveTransfers, and TearDown decides when it is released.
            m_uploads = new fv_transfers::CUploadManager;
            return m_uploads;
        };
        options.handlerParts.downloadManager = [this] {
            m_downloads = new fv_transfers::CDownloadManager;
            return m_downloads;
        };
        // The web extensions come from the build tree, so the page gets the program's own bridge
        // functions.
        options.extensionsDirectory = FV_WEB_EXTENSIONS_BUILD_DIR;
        return options;
    }

    // The page at `appPath` ("/app?scenario=..."), its window not yet shown.
    std::unique_ptr<FerrovanCefApp> startApp(const std::string& appPath)
    {
        auto app = std::make_unique<FerrovanCefApp>(
            environment(appPath), m_settings, nullptr,
            ferrovan::makeBrowserSettings(m_dir.file("data"), m_dir.file("cache"), m_dir.file("browser.log"),
                                          "FerrovanTest/1.0", true),
            options());
        // Checked rather than asserted, because an ASSERT cannot return the app from a function
        // with a return value; the caller still gets the app.
        EXPECT_TRUE(app->OnContextInitialized());
        return app;
    }

    static WebKitWebView* view(FerrovanCefApp& app) { return webViewOf(app); }

    static void runScript(FerrovanCefApp& app, const std::string& script) { runPageScript(app, script); }

    std::vector<Json::Value> reportsOf(const std::string& call) const { return m_service.pageReports(call); }

    // The replies of one bridge method, in order, parsed.
    std::vector<Json::Value> repliesOf(const std::string& bridge, const std::string& method) const
    {
        std::vector<Json::Value> found;
        // Each "reply" report carries bridge name, method name and the reply as JSON text, in that
        // order; only matching ones are parsed, in report order.
        for (const Json::Value& report : reportsOf("reply"))
            if (report["args"][0].asString() == bridge && report["args"][1].asString() == method)
                found.push_back(parseJson(report["args"][2].asString()));
        return found;
    }

    // The group events of one kind ("_uploadManager_groupStateChanged") with this state name.
    std::size_t eventsOfType(const std::string& call, const std::string& type) const
    {
        const std::vector<Json::Value> events = reportsOf(call);
        // Matches on the "type" of the first argument, e.g. "COMPLETED", so repeated events for
        // one group are each counted.
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const Json::Value& report) {
            return report["args"][0]["type"].asString() == type;
        }));
    }

    bool awaitScenario(const std::string& name, std::size_t times = 1)
    {
        // times lets a test wait for a scenario that has run more than once, as after a reload.
        return awaitPageScenario(m_service, name, times);
    }

    std::string failures() const { return pageFailures(m_service); }

    static bool closeAndWait(FerrovanCefApp& app)
    {
        // Closing goes through the program's own path, and the loop must then quit on its own; a
        // false result means the close never finished.
        app.closeMainWindow();
        return runLoopUntilQuit(app);
    }

    std::string logText() const { return readFile(m_dir.file("fv_app.log")); }

    // A downloadable bucket "B1" with these files, as its list gives them.
    void seedBucket(const std::vector<SeededFile>& files)
    {
        seedDownloadBucket(m_service, m_rest, "B1", kPageBucketToken, files);
    }

    static std::string bucketQuery(const std::string& folder, const std::string& summary)
    {
        return bucketDownloadQuery(kPageUser, kPagePassword, kPageBucketToken, folder, summary);
    }

    // Declared first so the fake logind is destroyed last, after everything that could still hold
    // sleep through it.
    FakeLogind m_logind;
    TempDir m_dir;
    TestService m_service;
    // Built on m_service, which is declared just above and so is constructed first.
    RestRoutes m_rest{m_service};
    ferrovan::UiTaskQueueLinux m_queue;
    // Likewise depends on m_queue being constructed before it.
    ferrovan::CefUiThreadLinux m_uiThread{m_queue};
    Poco::SharedPtr<ferrovan::AppSettings> m_settings;
    Poco::SharedPtr<fv_transfers::CUploadManager> m_uploads;
    Poco::SharedPtr<fv_transfers::CDownloadManager> m_downloads;
    CloseProbeRecord m_closeProbe;
    // Bounds the whole test at 110 s, above the longest single wait of 60 s.
    Watchdog m_watchdog{"web app transfers test", 110s};
};

// The page downloads a bucket as the web application does: its files land whole under the
// folder it named plus the cleaned summary, with the service's times; the group finishes once
// and its folder is shown once; the page's list then has it as finished.
TEST_F(WebAppTransfersTest, ThePageDownloadsABucketIntoItsFolder)
{
    // A fake of the desktop's file-manager service on the session bus, answering the two methods
    // the app may call.
    DbusMock fileManager(kPageFileManagerName, {kPageFileManagerName, kPageFileManagerPath, kPageFileManagerName});
    fileManager.addMethod(kPageFileManagerPath, kPageFileManagerName, "ShowFolders", "ass");
    fileManager.addMethod(kPageFileManagerPath, kPageFileManagerName, "ShowItems", "ass");

    // One file over 3 MiB, one in a subfolder with a non-ASCII name, one small; each with a
    // distinct millisecond time to check on disk.
    const std::vector<SeededFile> seeded = {
        {"F1", "one.bin", patternedBytes(3 * 1024 * 1024 + 17, 1), 1600000000123},
        {"F2", "sub/\xC3\xA9.txt", "caf\xC3\xA9\n", 1500000000456},
        {"F3", "notes.txt", patternedBytes(1000, 2), 1700000000789},
    };
    seedBucket(seeded);
    const std::string destination = m_dir.file("downloads");
    // The summary holds '/' and ':', which the folder name below has as spaces.
    const auto app = startApp("/app?scenario=download&" + bucketQuery(destination, "Q3 / report: final"));

    ASSERT_TRUE(awaitScenario("download")) << failures() << logText();
    ASSERT_TRUE(
        runMainContextUntil([&] { return eventsOfType("_downloadManager_groupStateChanged", "COMPLETED") > 0; }, 60s))
        << failures() << logText();
    // "Q3 / report: final" becomes "Q3   report  final": the '/' and ':' are each a space, and the
    // spaces beside them stay.
    const std::string folder = destination + "/Q3   report  final";
    for (const SeededFile& file : seeded) {
        const std::string path = folder + "/" + file.name;
        EXPECT_TRUE(readFile(path) == file.content) << path;
        // Equal only if the service's time reached the file with its milliseconds.
        EXPECT_EQ(static_cast<std::int64_t>(file.modified), modificationMs(path)) << path;
    }

    std::string folderUrl;
    ASSERT_TRUE(ferrovan::pathToFileUrl(folder, folderUrl));
    // Waits for the folder to be shown before running the next scenario, so the later count is not
    // taken too early.
    ASSERT_TRUE(
        runMainContextUntil([&] { return !fileManager.callsOf(kPageFileManagerPath, "ShowFolders").empty(); }, 30s));

    // Later events of the finished group, if any, arrive meanwhile.
    runScript(*app, "fvRunScenario('groups')");
    ASSERT_TRUE(awaitScenario("groups")) << failures();
    // Exactly one completion, even after the extra round trip.
    EXPECT_EQ(1u, eventsOfType("_downloadManager_groupStateChanged", "COMPLETED"));
    // One call with the folder's file URL as its only item; showing items instead would fail the
    // next check.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"['" + folderUrl + "']", "''"}}),
              fileManager.callsOf(kPageFileManagerPath, "ShowFolders"));
    EXPECT_TRUE(fileManager.callsOf(kPageFileManagerPath, "ShowItems").empty());
    // No fallback through the default handlers when the file manager answered.
    EXPECT_TRUE(desktopHandlers().fileManagerCalls().empty());

    // The groups scenario asked once; its one list holds only this group.
    const std::vector<Json::Value> lists = repliesOf(kPageDownloads, "fetchGroupsState");
    ASSERT_EQ(1u, lists.size());
    ASSERT_EQ(1u, lists[0].size()) << compactJson(lists[0]);
    EXPECT_EQ("COMPLETED", lists[0][0]["type"].asString());
    EXPECT_EQ("B1", lists[0][0]["bucketId"].asString());
    const std::vector<Json::Value> created = repliesOf(kPageDownloads, "createGroup");
    ASSERT_EQ(1u, created.size());
    // The listed group is the one the page created, not a new one.
    EXPECT_EQ(created[0]["id"], lists[0][0]["id"]);
    // The bucket token went into the page's query, and no part of the app may log it.
    EXPECT_EQ(std::string::npos, logText().find(kPageBucketToken)) << "the bucket token stays out of the log";

    ASSERT_TRUE(closeAndWait(*app)) << logText();
}

// A file manager that takes "show the folder" and never answers holds neither the window nor the
// page: while it holds the call, the page's queries are answered, and the call is not given up.
TEST_F(WebAppTransfersTest, AFileManagerThatNeverAnswersHoldsNoQuery)
{
    DbusMock fileManager(kPageFileManagerName, {kPageFileManagerName, kPageFileManagerPath, kPageFileManagerName});
    // A held method takes the call and does not reply until releaseHeld.
    fileManager.addHeldMethod(kPageFileManagerPath, kPageFileManagerName, "ShowFolders", "ass");
    seedBucket({{"F1", "one.bin", patternedBytes(1000, 4), 1600000000123}});
    const auto app = startApp("/app?scenario=download&" + bucketQuery(m_dir.file("downloads"), "held"));

    ASSERT_TRUE(awaitScenario("download")) << failures() << logText();
    // Only once the fake holds the call does the check below say anything about queries answered
    // meanwhile.
    ASSERT_TRUE(runMainContextUntil([&] { return fileManager.holdingACall(); }, 60s)) << logText();
    runScript(*app, "fvRunScenario('groups')");
    ASSERT_TRUE(awaitScenario("groups")) << failures() << logText();
    // No give-up message, so the app still waits on the held call.
    EXPECT_EQ(logText().find("the file manager did not answer"), std::string::npos) << logText();
    // And while it waits, it has not fallen back to opening the folder another way.
    EXPECT_TRUE(desktopHandlers().fileManagerCalls().empty());

    // Answered before the service goes, which would fail the call and open the folder meanwhile.
    fileManager.releaseHeld();
    // Still the same single call: releasing it made no retry.
    EXPECT_EQ(1u, fileManager.callsOf(kPageFileManagerPath, "ShowFolders").size());
    ASSERT_TRUE(closeAndWait(*app)) << logText();
}

// What a person does with scripts/run: the page's button downloads the bucket with the same
// calls, and its table follows the group to its end.
TEST_F(WebAppTransfersTest, ThePagesButtonDownloadsTheBucketAndItsTableFollows)
{
    const std::string content = patternedBytes(200 * 1024, 3);
    seedBucket({{"F1", "report.pdf", content, 1600000000000}});
    const std::string destination = m_dir.file("mine");
    // No scenario, so the page only loads and waits; the download is started by the button, as a
    // person would.
    const auto app = startApp("/app?" + bucketQuery(destination, "Mine"));
    ASSERT_TRUE(awaitScenario("none"));

    runScript(*app, "document.getElementById('download').click()");
    // Stops on any outcome, so a failure shows up at once instead of after the full timeout.
    ASSERT_TRUE(runMainContextUntil(
        [&] {
            return !reportsOf("download-started").empty() || !reportsOf("download-failed").empty() ||
                   !reportsOf("failure").empty();
        },
        60s));
    // A started download is not enough; a failed one is checked to be absent as well.
    ASSERT_TRUE(reportsOf("download-failed").empty()) << failures();
    ASSERT_TRUE(
        runMainContextUntil([&] { return eventsOfType("_downloadManager_groupStateChanged", "COMPLETED") > 0; }, 60s))
        << failures() << logText();
    EXPECT_TRUE(readFile(destination + "/Mine/report.pdf") == content);

    // The table's visible text, as a person would read it.
    runScript(*app, "fvReport('groups-table', [document.querySelector('#groups tbody').innerText])");
    ASSERT_TRUE(runMainContextUntil([&] { return !reportsOf("groups-table").empty(); }, 30s));
    const std::string table = reportsOf("groups-table")[0]["args"][0].asString();
    // Each value must be somewhere in the table text; their order and layout are not checked.
    for (const char* shown : {"download", "B1", "COMPLETED", "100 %"})
        EXPECT_NE(std::string::npos, table.find(shown)) << shown << " in " << table;

    ASSERT_TRUE(closeAndWait(*app)) << logText();
}

// A page that loads again during an upload neither starts the managers again nor loses the
// group: the new page lists it and gets its events. The page's holds on sleep end with the
// page. Closing the window mid-transfer shuts the managers down while their bridges are still
// registered.
TEST_F(WebAppTransfersTest, APageThatLoadsAgainFindsItsRunningUpload)
{
    const std::string source = m_dir.file("hand-over/large.bin");
    Poco::File(m_dir.file("hand-over")).createDirectories();
    // 16 MiB at the 131072 bytes per second set below takes 128 s, longer than the 110 s watchdog,
    // so the upload is still running at the close.
    const std::string content = patternedBytes(16 * 1024 * 1024, 5);
    writeFile(source, content);
    // The bridge only reads files the user granted, so the path is granted before the page names
    // it.
    ASSERT_TRUE(ferrovan::UserGrantedPaths::getInstance().grant(source));
    std::string sourceUrl;
    ASSERT_TRUE(ferrovan::pathToFileUrl(source, sourceUrl));
    Json::Value files(Json::arrayValue);
    files[0]["fileURL"] = sourceUrl;
    files[0]["name"] = "large.bin";
    // The page's file list carries URL, name and size, the size as an unsigned 64-bit JSON value.
    files[0]["size"] = Json::UInt64(content.size());
    // Slow enough to be running through the whole test, and the page's sleep holds alone
    // with logind.
    const std::string configuration = R"({"throttleBytesPerSecond":131072,"preventSleep":false})";
    // Every query value goes through queryText, so the JSON arrays and objects survive as one
    // parameter each.
    const auto app =
        startApp("/app?scenario=upload&user=" + queryText(kPageUser) + "&password=" + queryText(kPagePassword) +
                 "&files=" + queryText(compactJson(files)) + "&configuration=" + queryText(configuration));

    ASSERT_TRUE(awaitScenario("upload")) << failures() << logText();
    const std::string uploadEvent = "_uploadManager_groupStateChanged";
    // Waits for bytes to move, so the reload below interrupts a running transfer, not a queued
    // one.
    ASSERT_TRUE(runMainContextUntil([&] { return eventsOfType(uploadEvent, "TRANSFERRING") > 0; }, 60s))
        << failures() << logText();
    const std::vector<Json::Value> created = repliesOf(kPageUploads, "createGroup");
    ASSERT_EQ(1u, created.size());
    const std::string groupId = created[0]["id"].asString();

    // As the program loads the web application.
    app->getClientHandler()->getBrowser()->GetMainFrame()->LoadURL(m_service.url("/app?scenario=groups"));
    ASSERT_TRUE(awaitScenario("groups")) << failures() << logText();
    // One per page load, so the second page announced itself as well.
    EXPECT_EQ(2u, repliesOf("nativeAppBridge_IPC", "onAppReady").size());
    // The engine was started for the first page only; the new page found it running.
    EXPECT_EQ(1, occurrences(libraryLog(), "Starting up upload engine!"));
    const std::vector<Json::Value> lists = repliesOf(kPageUploads, "fetchGroupsState");
    ASSERT_EQ(1u, lists.size());
    ASSERT_EQ(1u, lists[0].size()) << compactJson(lists[0]);
    EXPECT_EQ(groupId, lists[0][0]["id"].asString());
    EXPECT_EQ("TRANSFERRING", lists[0][0]["type"].asString());
    // The download manager's list is asked too and has no groups.
    EXPECT_TRUE(repliesOf(kPageDownloads, "fetchGroupsState")[0].empty());

    // The events resume in the new page, for the same group, and its bytes go on from where
    // they were.
    const std::size_t before = reportsOf(uploadEvent).size();
    const std::uint64_t listedBytes = lists[0][0]["bytesTransferred"].asUInt64();
    ASSERT_TRUE(runMainContextUntil([&] { return reportsOf(uploadEvent).size() > before; }, 30s)) << logText();
    for (const Json::Value& report : reportsOf(uploadEvent)) {
        EXPECT_EQ(groupId, report["args"][0]["id"].asString());
        EXPECT_NE("COMPLETED", report["args"][0]["type"].asString());
    }
    // The last event's bytes are at least those listed, so the transfer went on rather than
    // starting over.
    EXPECT_GE(reportsOf(uploadEvent).back()["args"][0]["state"]["bytesTransferred"].asUInt64(), listedBytes);

    // Two holds the page never gives back end with the page.
    const auto pageHolds = [&] {
        std::size_t count = 0;
        for (const FakeLogind::Inhibitor& inhibitor : m_logind.listInhibitors())
            if (inhibitor.mode == "block")
                ++count;
        return count;
    };
    runScript(*app, "fvRunScenario('holdSleep')");
    ASSERT_TRUE(awaitScenario("holdSleep")) << failures();
    // Two holds from the page show as one blocking inhibitor, while the counter below counts both.
    EXPECT_EQ(1u, pageHolds());
    EXPECT_EQ(2, ferrovan::BridgeSleepCounter::getInstance().held());
    // A second reload, this time through the web view, so awaitScenario waits for the groups
    // scenario's second run.
    webkit_web_view_reload(view(*app));
    ASSERT_TRUE(awaitScenario("groups", 2)) << failures();
    // Polled, since the inhibitor is given back asynchronously after the page goes.
    EXPECT_TRUE(runMainContextUntil([&] { return pageHolds() == 0; }, 20s));
    EXPECT_EQ(0, ferrovan::BridgeSleepCounter::getInstance().held());

    // Still running: the close stops it.
    ASSERT_TRUE(m_uploads->hasActiveTransfers());
    // Nothing has shut down yet, so the probe's findings below come from the close itself.
    ASSERT_EQ(std::string::npos, libraryLog().find("engine finished shutting down"));
    ASSERT_TRUE(closeAndWait(*app)) << logText();
    EXPECT_EQ(1, m_closeProbe.shutdowns);
    // When the probe ran, both bridges were still registered and both managers had already shut
    // down.
    EXPECT_TRUE(m_closeProbe.registryHeldBridges);
    EXPECT_TRUE(m_closeProbe.managersShutDown);
    // After the close the registry is empty, so TearDown's clear is not what emptied it.
    EXPECT_TRUE(ferrovan::QueryHandlerRegistry::getInstance().empty());
    // The transfer was stopped, not completed, by the close.
    EXPECT_EQ(0u, eventsOfType(uploadEvent, "COMPLETED"));
}

// The page's own bad requests and its calls of the desktop's bridges, through the real window:
// each request gets its one answer, the bridge still serves afterwards, and the notification,
// the address book and the dock's bar do what the page asked and nothing else.
TEST_F(WebAppTransfersTest, ThePagesRequestsEachGetTheirAnswerAndTheDesktopsBridgesServeIt)
{
    FakeNotificationDaemon notifications;
    DockListener dock;
    const std::unique_ptr<FerrovanCefApp> app = startApp("/app?scenario=supportedMethods");
    ASSERT_TRUE(awaitScenario("supportedMethods")) << failures();
    for (const char* bridge : {"addressBookSearchManagerBridge_IPC", "dockProgressBarBridge_IPC",
                               "downloadManagerBridge_IPC", "eventNotificationBridge_IPC",
                               "fileHandleChooserBridge_IPC", "nativeAppBridge_IPC", "uploadManagerBridge_IPC"}) {
        // Each bridge answers supportedMethods exactly once, and its list names supportedMethods
        // itself.
        const std::vector<Json::Value> replies = repliesOf(bridge, "supportedMethods");
        ASSERT_EQ(1u, replies.size()) << bridge;
        const Json::Value& methods = replies[0];
        EXPECT_TRUE(std::any_of(methods.begin(), methods.end(), [](const Json::Value& method) {
            return method.asString() == "supportedMethods";
        })) << bridge;
    }

    const std::string openUrlRefused = "Exception caught when executing query handler: Json arg is missing or has "
                                       "wrong format. Func: ferrovan::CQueryHandlerNativeApp::openURL,  param: "
                                       "parameters";
    // Bad input paired with the failure message expected from the native app bridge; the last is a
    // well-formed call, with a comment in it, expected to succeed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Failed to parse JSON"},
        {"abc", "Failed to parse JSON"},
        {"[1]", "Key 'method' not found in input json!"},
        {"5", "Key 'method' not found in input json!"},
        {R"({"method":5})", "Key 'method' not found in input json!"},
        {R"({"method":null})", "Key 'method' not found in input json!"},
        {R"({"parameters":{}})", "Key 'method' not found in input json!"},
        {R"({"method":"nope"})", "The query has been canceled"},
        {R"({"method":"SupportedMethods"})", "The query has been canceled"},
        {R"({"method":"openURL","parameters":[1]})", openUrlRefused},
        {"nested", "Failed to parse JSON"},
        {"{\"method\":\"copyToClipboard\" /* a comment */, \"parameters\": {\"value\": \"x\"}}", "reply null\n"},
    };
    Json::Value requests(Json::arrayValue);
    for (const auto& c : cases)
        requests.append(c.first);
    // The deep nesting is made in the page: 100 000 levels are too long for a script's text.
    runScript(*app, "(function () {"
                    "  var requests = " +
                        compactJson(requests) +
                        ";"
                        "  requests.forEach(function (text, i) {"
                        "    if (text === 'nested')"
                        "      text = '['.repeat(100000) + ']'.repeat(100000);"
                        "    nativeAppBridge_IPC({request: text,"
                        "      onSuccess: function (reply) { fvReport('raw', [i, 'reply ' + reply]); },"
                        "      onFailure: function (code, message) { fvReport('raw', [i, code + ' ' + message]); }});"
                        "  });"
                        "})();");
    // Reports may arrive in any order, so each carries its case index.
    ASSERT_TRUE(runMainContextUntil([&] { return reportsOf("raw").size() >= cases.size(); }, 60s)) << failures();
    // A pause after the expected count, so a second answer to any request would be seen before
    // counting.
    runMainContextUntil([] { return false; }, 300ms);
    const std::vector<Json::Value> answers = reportsOf("raw");
    ASSERT_EQ(cases.size(), answers.size()) << "one answer each";
    std::vector<std::string> answerOf(cases.size());
    for (const Json::Value& answer : answers)
        answerOf.at(answer["args"][0].asUInt()) = answer["args"][1].asString();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Failures arrive as code and message; e.g. "abc" expects "-1 Failed to parse JSON", while
        // the last case expects "reply null\n" as it is.
        const std::string expected =
            cases[i].second.rfind("reply ", 0) == 0 ? cases[i].second : "-1 " + cases[i].second;
        EXPECT_EQ(expected, answerOf[i]) << cases[i].first;
    }

    // Chained so each call starts after the previous answer; the final supportedMethods reply
    // marks the end of the chain.
    runScript(*app, "fvQueryAndReport('eventNotificationBridge_IPC', 'handleEvent', {properties: {title: 'Sent', "
                    "message: '3 files \u00e9', url: 'https://example.com/t/1'}})"
                    ".then(function () { return fvQueryAndReport('addressBookSearchManagerBridge_IPC', 'search', "
                    "{query: 'a'}); })"
                    ".then(function () { return fvQueryAndReport('dockProgressBarBridge_IPC', 'setVisible', "
                    "{visible: true}); })"
                    ".then(function () { return fvQueryAndReport('dockProgressBarBridge_IPC', 'setProgress', "
                    "{percentTransferred: 40}); })"
                    ".then(function () { return fvQueryAndReport('dockProgressBarBridge_IPC', 'setState', "
                    "{state: 'paused'}); })"
                    ".then(function () { return fvQueryAndReport('nativeAppBridge_IPC', 'supportedMethods'); })");
    // Two replies: the first from the loop at the start of the test, the second ending this chain.
    ASSERT_TRUE(
        runMainContextUntil([&] { return repliesOf("nativeAppBridge_IPC", "supportedMethods").size() == 2; }, 60s))
        << failures();
    const std::vector<NotifyCall> shown = notifications.waitForNotifyCalls(1);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("Sent", shown[0].summary);
    EXPECT_EQ("3 files \u00e9", shown[0].body);
    // The search answers with an empty array.
    EXPECT_EQ((std::vector<Json::Value>{Json::Value(Json::arrayValue)}),
              repliesOf("addressBookSearchManagerBridge_IPC", "search"));
    // Visibility and progress make two updates; the refused state adds none.
    const std::vector<DockUpdate>& updates = dock.waitFor(2);
    ASSERT_GE(updates.size(), 2u);
    EXPECT_TRUE(updates.back().visible);
    // percentTransferred 40 reaches the bar as 0.4.
    EXPECT_DOUBLE_EQ(0.4, updates.back().progress);
    EXPECT_FALSE(updates.back().urgent) << "a refused state never reaches the bar";
    const std::vector<Json::Value> refusals = reportsOf("failure");
    // Exactly one call of the chain was refused, setState, and its message names the handler and
    // the parameter.
    ASSERT_EQ(1u, refusals.size()) << failures();
    EXPECT_EQ("setState", refusals[0]["args"][1].asString());
    EXPECT_NE(std::string::npos,
              refusals[0]["args"][3].asString().find("CQueryHandlerProgressBar::setState,  param: state"));
    ASSERT_TRUE(closeAndWait(*app)) << logText();
}

} // namespace
