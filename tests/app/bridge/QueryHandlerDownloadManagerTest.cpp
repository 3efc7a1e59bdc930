/*
 * Tests the download bridge handler against a real download manager on a temp database and the
 * test service, with a scripted desktop for choosers, alerts, permissions and the file manager.
 * The fixture builds the manager, points the desktop's downloads folder at the test folder, and
 * makes the handler with the page's browser and the manager as its context. Queries go through a
 * router stub and are answered on the test's thread, which PageOnUiThread runs as the UI thread.
 * Manager events reach the page as calls to two page functions, read back from the frame's
 * recorded scripts.
 */
#include "FakeDownloadDesktop.h"
#include "PageOnUiThread.h"
#include "bridge/IAppLifecycleEventsHandler.h"
#include "bridge/QueryHandlerDownloadManager.h"
#include "bridge/QueryHandlerRegistry.h"
#include "shell/FerrovanLogger.h"

#include "download/DownloadManagerProxy.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/JsonText.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "transfers/download/DownloadGroupFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ferrovan::CQueryHandlerDownloadManager;
using fv_test::QueryAnswer;
using fv_transfers::CDownloadManager;
using fv_transfers::CTransferManagerBase;

// Prefixes of the scripts run for group and file events; PageOnUiThread::calls parses the argument
// between a prefix and the closing ");".
constexpr const char* kGroupFunction = "_downloadManager_groupStateChanged(";
constexpr const char* kFileFunction = "_downloadManager_fileStateChanged(";

// The download bridge over a real manager on a temp database and the test service; the test's
// thread is the UI thread and runs the posted tasks when it waits.
class DownloadBridgeTest : public fv_test::DownloadTestBase {
protected:
    DownloadBridgeTest()
    {
        // The log file has its own temp dir so that appLog can read what the handler wrote.
        ferrovan::CFerrovanLogger::setLogFilePath(m_log.file("fv_app.log"));
        fv_transfers::CTransferManagerProxyBase::Environment environment;
        // The proxy environment's bucketCheckBound is one second, and restartManager sets the same
        // value so both runs match.
        environment.bucketCheckBound = std::chrono::milliseconds(1000);
        m_manager = new CDownloadManager(std::make_unique<fv_transfers::CDownloadManagerProxy>(environment));
        CTransferManagerBase::Configuration configuration = m_manager->getConfiguration();
        // preventSleep is switched off in the manager's configuration before the handler is made.
        configuration.preventSleep = false;
        m_manager->setConfiguration(configuration);
        m_desktop.downloadsDirectory = m_dest.path();
        makeHandler();
    }
    ~DownloadBridgeTest() override
    {
        // The handler is shut down before it is destroyed, and then the manager reference is
        // dropped; a test that already released or reset the handler skips the shutdown.
        if (m_handler)
            m_handler->onAppShutdown();
        m_handler.reset();
        m_manager = nullptr;
        ferrovan::CFerrovanLogger::destroyInstance();
    }

    // A manager on the same database, as the next run makes it.
    void restartManager()
    {
        // The fixture's reference to the old manager is dropped before the new one opens the same
        // database.
        m_manager = nullptr;
        fv_transfers::CTransferManagerProxyBase::Environment environment;
        environment.bucketCheckBound = std::chrono::milliseconds(1000);
        m_manager = new CDownloadManager(std::make_unique<fv_transfers::CDownloadManagerProxy>(environment));
    }

    // The manager started, a paused group made in the test's folder and `count` files at the
    // service ("Q0" onwards, of distinct sizes) queued into it through the page's request.
    struct Queueing {
        std::string groupId;
        std::vector<std::uint64_t> sizes;
        // The queueFiles callback, posted and not yet answered when startQueueing returns.
        fvcef::CefRefPtr<fv_test::RecordingQueryCallback> answer;

        std::uint64_t sizeOfFirst(std::size_t count) const
        {
            // The sum of the first count sizes; with sizes 100, 101, 102, sizeOfFirst(2) is 201.
            // count must not exceed sizes.size().
            std::uint64_t total = 0;
            for (std::size_t index = 0; index < count; ++index)
                total += sizes[index];
            return total;
        }
    };
    Queueing startQueueing(int count)
    {
        // The manager is started before the group is created, and the group is paused before any
        // file is queued into it.
        m_handler->onAppStartup();
        Queueing queueing;
        const QueryAnswer created = ask(fv_test::bridgeRequest(
            "createGroup", R"({"bucketId":"B1","token":"T1","downloadPath":")" + m_dest.path() + "\"}"));
        queueing.groupId = fv_test::parseJson(created.text)["id"].asString();
        ask(fv_test::bridgeRequest("pauseGroup", R"({"groupId":)" + queueing.groupId + "}"));
        Json::Value files(Json::arrayValue);
        for (int index = 0; index < count; ++index) {
            const std::string id = "Q" + std::to_string(index);
            // Each size is 100 plus the file's index, so each prefix of the files has its own
            // total, and the group's byte count shows how many files were kept.
            const std::uint64_t size = 100 + index;
            // seed's third argument cycles through 1 to 250 as index % 250 + 1.
            seed(id, size, static_cast<unsigned>(index % 250 + 1));
            queueing.sizes.push_back(size);
            Json::Value file(Json::objectValue);
            file["id"] = id;
            file["path"] = "q/" + id + ".bin";
            file["size"] = Json::UInt64(size);
            files.append(file);
        }
        // Posted rather than asked, so the caller decides when the UI thread runs and can look at
        // the query before it is answered.
        queueing.answer = m_router->post(fv_test::bridgeRequest(
            "queueFiles", R"({"groupId":)" + queueing.groupId + R"(,"files":)" + fv_test::compactJson(files) + "}"));
        return queueing;
    }

    void makeHandler()
    {
        // The new handler gets the desktop's callbacks, which capture m_desktop, and the current
        // m_browser and m_manager as its context; a test calls this again after replacing the
        // browser.
        m_handler = std::make_unique<CQueryHandlerDownloadManager>(m_desktop.desktop());
        ferrovan::QueryHandlerContext context;
        context.browser = m_browser;
        context.downloadManager = m_manager;
        m_handler->setContext(context);
        m_router = std::make_unique<fv_test::QueryRouterStub>(*m_handler);
    }

    QueryAnswer ask(const std::string& text) { return fv_test::askOnce(m_page, *m_router, text); }
    bool runUntil(const std::function<bool()>& done) { return m_page.runUntil(done); }
    void drain() { m_page.drain(); }
    std::vector<Json::Value> calls(const std::string& prefix) const { return m_page.calls(prefix); }
    std::string appLog() const { return fv_test::readFile(m_log.file("fv_app.log")); }

    fv_test::TempDir m_log;
    fv_test::FakeDownloadDesktop m_desktop;
    fv_test::PageOnUiThread m_page;
    // A copy of the page's browser, so a test can replace it before calling makeHandler.
    fvcef::CefRefPtr<fvcef::CefBrowser> m_browser = m_page.browser;
    Poco::SharedPtr<CDownloadManager> m_manager;
    std::unique_ptr<CQueryHandlerDownloadManager> m_handler;
    std::unique_ptr<fv_test::QueryRouterStub> m_router;
    fv_test::Watchdog m_watchdog{"download bridge test", std::chrono::seconds(110)};
};

TEST_F(DownloadBridgeTest, ARealGroupDownloadsIntoThePagesFolderAndTheEventsReachThePage)
{
    // Two files at the test service, of 300 KiB and 1000 bytes; seed returns the content each
    // download must match.
    const std::string first = seed("F1", 300 * 1024, 1);
    const std::string second = seed("F2", 1000, 2);
    fv_test::RecordingProgress progress;
    // Both interfaces come from getInterface as Poco::Any values, cast to the interface pointer.
    auto* reporter = Poco::AnyCast<ferrovan::ITransferProgressReporter*>(
        m_handler->getInterface(ferrovan::kTransferProgressReporterInterface));
    reporter->setProgressCallback(&progress);
    auto* lifeCycle = Poco::AnyCast<ferrovan::IAppLifecycleEventsHandler*>(
        m_handler->getInterface(ferrovan::kAppLifecycleEventsHandlerInterface));
    lifeCycle->onAppStartup();
    lifeCycle->onAppStartup(); // a reload's second readiness starts nothing twice

    ASSERT_EQ(ask(fv_test::bridgeRequest("setConfiguration", R"({"autoDownload":false})")).code, 0);
    const QueryAnswer created = ask(
        fv_test::bridgeRequest("createGroup", R"({"bucketId":"B1","bucketType":"DOWNLOAD","token":"T1","tokenExpires":0,
                          "summary":"Q3 / report: final","downloadPath":")" +
                                                  m_dest.file("to") + "\"}"));
    ASSERT_TRUE(created.success) << created.text;
    const Json::Value reply = fv_test::parseJson(created.text);
    ASSERT_TRUE(reply["id"].isString());
    EXPECT_EQ(reply["state"]["bucketId"], "B1");
    // The slash and the colon in the summary each become a space, so "Q3 / report: final" gives
    // the folder "Q3   report  final" under the page's downloadPath.
    const std::string folder = m_dest.file("to/Q3   report  final");
    ASSERT_TRUE(std::filesystem::is_directory(folder));

    const QueryAnswer queued =
        ask(fv_test::bridgeRequest("queueFiles", R"({"groupId":)" + reply["id"].asString() + R"(,"files":[
        {"id":"F1","path":"one.bin","size":307200,"modified":1600000000000},
        {"id":"F2","path":"sub/é.txt","size":1000,"modified":1600000000000}]})"));
    // queueFiles answers with an empty object once the files are handed over.
    EXPECT_EQ(queued.text, "{}\n");

    // Completion reaches the page as a group event whose type is COMPLETED; runUntil runs UI tasks
    // until one appears.
    const auto groupCompleted = [&] {
        const auto events = calls(kGroupFunction);
        return std::any_of(events.begin(), events.end(), [](const Json::Value& e) { return e["type"] == "COMPLETED"; });
    };
    ASSERT_TRUE(runUntil(groupCompleted)) << m_page.frame->scripts().size() << " scripts";
    EXPECT_TRUE(first == fv_test::readFile(folder + "/one.bin"));
    // The path sub/é.txt must exist on disk under its UTF-8 bytes.
    EXPECT_TRUE(second == fv_test::readFile(folder + "/sub/\xC3\xA9.txt"));

    std::vector<std::string> completedFiles;
    for (const Json::Value& event : calls(kFileFunction)) {
        EXPECT_EQ(event["id"], reply["id"]);
        if (event["type"] == "COMPLETED") {
            completedFiles.push_back(event["fileId"].asString());
            EXPECT_EQ(event["state"]["bytesTransfered"], event["state"]["bytesTotal"]);
        }
    }
    std::sort(completedFiles.begin(), completedFiles.end());
    EXPECT_EQ(completedFiles, (std::vector<std::string>{"F1", "F2"}));
    for (const Json::Value& event : calls(kGroupFunction)) {
        EXPECT_EQ(event["id"], reply["id"]);
        EXPECT_EQ(event["state"]["id"], reply["id"]);
        // Each group event's type matches the type inside its state, and both ids match the
        // created group.
        EXPECT_EQ(event["type"], event["state"]["type"]);
    }
    EXPECT_FALSE(progress.states.empty()) << "the dock's progress follows the group";

    // Later events of the finished group open nothing more.
    drain();
    CDownloadManager::GroupState state;
    ASSERT_EQ(m_manager->getGroupState(std::stoi(reply["id"].asString()), state), 0);
    // The completed group's state is fed again after the drain. The folder must not open a second
    // time, so shownFolders keeps only the entry from the completion.
    m_handler->onGroupStateChanged(state);
    drain();
    ASSERT_EQ(m_desktop.shownFolders.size(), 1u);
    EXPECT_EQ(std::filesystem::path(m_desktop.shownFolders[0]), std::filesystem::path(folder));

    const Json::Value groups = fv_test::parseJson(ask(fv_test::bridgeRequest("fetchGroupsState")).text);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["type"], "COMPLETED");

    const std::string log = appLog();
    // The log masks the token as *** and never holds its value, T1.
    EXPECT_NE(log.find("token: ***"), std::string::npos);
    EXPECT_EQ(log.find("T1"), std::string::npos) << "the bucket's token never reaches the log";
}

TEST_F(DownloadBridgeTest, StartsTheManagerOncePerBrowserAndAgainAfterAShutdown)
{
    // The group is created before any startup, so the first startup's report of the groups reaches
    // the page as group events.
    const Json::Value reply =
        fv_test::parseJson(ask(fv_test::bridgeRequest("createGroup", R"({"bucketId":"B1","autoDownload":true})")).text);
    ASSERT_TRUE(reply["id"].isString());
    const auto groupEvents = [&] { return calls(kGroupFunction).size(); };

    m_handler->onAppStartup();
    ASSERT_TRUE(runUntil([&] { return groupEvents() >= 1; }));
    const std::size_t afterFirst = groupEvents();
    // A second startup without a shutdown in between adds no group events; after onAppShutdown, a
    // startup reports again.
    m_handler->onAppStartup();
    drain();
    EXPECT_EQ(groupEvents(), afterFirst) << "no second start, no second report of every group";

    m_handler->onAppShutdown();
    m_handler->onAppStartup();
    EXPECT_TRUE(runUntil([&] { return groupEvents() > afterFirst; }));
}

TEST_F(DownloadBridgeTest, EventsFromLibraryThreadsReachThePageLaterOnTheUiThreadInTheirOrder)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 100;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back([&, thread] {
            for (int n = 0; n < kEach; ++n) {
                CTransferManagerBase::FileState state;
                state.id = thread;
                state.fileId = std::to_string(n);
                state.bytesTransferred = n;
                m_handler->onFileStateChanged(state);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // All the calls have returned and the threads are joined, yet no script has run: each event is
    // queued for the UI thread.
    EXPECT_TRUE(m_page.frame->scripts().empty()) << "nothing runs inside the library's call";

    ASSERT_TRUE(runUntil([&] { return m_page.frame->scripts().size() == kThreads * kEach; }));
    // next holds each thread's expected fileId. One thread's events must arrive as 0, 1, 2 and so
    // on even though the threads interleave, and all 800 must arrive.
    std::vector<int> next(kThreads, 0);
    for (const Json::Value& event : calls(kFileFunction)) {
        const int thread = std::stoi(event["id"].asString());
        EXPECT_EQ(event["fileId"].asString(), std::to_string(next[thread]++));
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST_F(DownloadBridgeTest, EventsQueuedForAHandlerThatIsGoneDoNothing)
{
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back([&] {
            for (int n = 0; n < 100; ++n) {
                CDownloadManager::GroupState state;
                state.state = CTransferManagerBase::GROUP_COMPLETED;
                state.percentTransferred = 100;
                m_handler->onGroupStateChanged(state);
                m_handler->onFileStateChanged(CTransferManagerBase::FileState());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Shutdown and destruction happen before the UI thread runs anything, so all 1600 queued
    // events find the handler gone: no script runs and no folder is shown, even for the completed
    // states at 100%.
    m_handler->onAppShutdown();
    m_handler.reset();

    drain();
    EXPECT_TRUE(m_page.frame->scripts().empty());
    EXPECT_TRUE(m_desktop.shownFolders.empty());
}

// As the browser closes: the manager is shut down while its threads still report, then the
// registry lets the handler go with events of it still queued.
TEST_F(DownloadBridgeTest, ARunningGroupsLateEventsFindNoHandlerOnceTheRegistryDroppedIt)
{
    // An 8 MiB file throttled to 1 MiB per second keeps the group running while the registry takes
    // and drops the handler.
    seed("F1", 8 * 1024 * 1024, 1);
    ASSERT_TRUE(ask(fv_test::bridgeRequest("setConfiguration", R"({"throttleBytesPerSecond":1048576})")).success);
    m_handler->onAppStartup();
    const Json::Value reply = fv_test::parseJson(
        ask(fv_test::bridgeRequest("createGroup", R"({"bucketId":"B1","downloadPath":")" + m_dest.path() + "\"}"))
            .text);
    ask(fv_test::bridgeRequest("queueFiles", R"({"groupId":)" + reply["id"].asString() +
                                                 R"(,"files":[{"id":"F1","path":"big.bin","size":8388608}]})"));
    // At least two file events show that the transfer is under way.
    ASSERT_TRUE(runUntil([&] { return calls(kFileFunction).size() >= 2; }));

    ferrovan::QueryHandlerRegistry& registry = ferrovan::QueryHandlerRegistry::getInstance();
    registry.clear();
    m_router.reset();
    // The router is dropped first because it refers to the handler. The registry then takes the
    // raw handler, and clear lets it go while the manager's threads may still be reporting.
    CQueryHandlerDownloadManager* handler = m_handler.release();
    registry.addHandler("downloadManagerBridge_IPC", handler);
    handler->onAppShutdown();
    // Scripts are counted after the shutdown; nothing still queued may add one.
    const std::size_t sent = m_page.frame->scripts().size();
    registry.clear();

    drain();
    EXPECT_EQ(m_page.frame->scripts().size(), sent);
    EXPECT_TRUE(m_desktop.shownFolders.empty());
}

TEST_F(DownloadBridgeTest, WithoutAMainFrameEventsAreDroppedButStillFeedTheProgress)
{
    // A browser without a main frame; makeHandler gives it to the new handler.
    m_browser = new fv_test::FakeBrowser(nullptr);
    makeHandler();
    fv_test::RecordingProgress progress;
    m_handler->setProgressCallback(&progress);
    CDownloadManager::GroupState state;
    state.state = CTransferManagerBase::GROUP_COMPLETED;
    state.percentTransferred = 100;
    state.downloadPath = L"/tmp";

    m_handler->onGroupStateChanged(state);
    m_handler->onFileStateChanged(CTransferManagerBase::FileState());
    drain();

    // The completed group still feeds one progress state, but no folder is shown.
    EXPECT_EQ(progress.states.size(), 1u);
    EXPECT_TRUE(m_desktop.shownFolders.empty());
}

// One group state, fed three times, and whether its folder must be shown; when autoOpen is false,
// autoOpenAfterDownload is switched off first.
struct FinishedCase {
    const char* name;
    std::int32_t state;
    float percent;
    bool cancelled;
    std::int32_t filesCompleted;
    const char* autoDownloadInfo; // the group's "AUTO_DOWNLOAD", or none
    bool autoOpen;
    bool shown;
};

class FinishedGroups : public DownloadBridgeTest, public ::testing::WithParamInterface<FinishedCase> {};

TEST_P(FinishedGroups, OpenTheirFolderOncePerRun)
{
    const FinishedCase& c = GetParam();
    if (!c.autoOpen) {
        ASSERT_TRUE(ask(fv_test::bridgeRequest("setConfiguration", R"({"autoOpenAfterDownload":false})")).success);
    }
    CDownloadManager::GroupState state;
    state.id = 4;
    state.bucketId = "B4";
    state.state = c.state;
    state.percentTransferred = c.percent;
    state.cancelled = c.cancelled;
    state.filesCompleted = c.filesCompleted;
    state.downloadPath = fv_transfers::utf8ToWide(m_dest.path());
    if (c.autoDownloadInfo)
        state.groupInfo = std::make_shared<CDownloadManager::GroupInfoMap>(
            CDownloadManager::GroupInfoMap{{ferrovan::kAutoDownloadGroupInfoKey, c.autoDownloadInfo}});

    // Three identical events each reach the page, but the folder may be shown at most once.
    for (int event = 0; event < 3; ++event)
        m_handler->onGroupStateChanged(state);
    drain();

    EXPECT_EQ(calls(kGroupFunction).size(), 3u);
    EXPECT_EQ(m_desktop.shownFolders, c.shown ? std::vector<std::string>{m_dest.path()} : std::vector<std::string>{});
    // The log reports holding the folder back only when an automatic group completes with
    // auto-open off and no folder is shown. For example, AutomaticHeldBack has info "1", autoOpen
    // false and state 3.
    const bool held = !c.shown && c.autoDownloadInfo && std::string(c.autoDownloadInfo) != "0" && !c.autoOpen &&
                      c.state == CTransferManagerBase::GROUP_COMPLETED;
    const std::string line = "Not opening folder in explorer after download completion due to corresponding option set";
    EXPECT_EQ(fv_test::occurrences(appLog(), line), held ? 1 : 0);
}

// State 3 at 100% with files done opens the folder, while 0% or state 1 does not. A cancelled
// group opens it only after a completed file. Auto-download info "1" holds it back when autoOpen
// is off, while "0" or no info opens it anyway.
INSTANTIATE_TEST_SUITE_P(
    States, FinishedGroups,
    ::testing::Values(FinishedCase{"Completed", 3, 100, false, 2, nullptr, true, true},
                      FinishedCase{"CompletedAtZeroPercent", 3, 0, false, 2, nullptr, true, false},
                      FinishedCase{"Transferring", 1, 50, false, 1, nullptr, true, false},
                      FinishedCase{"CancelledWithoutCompletedFiles", 3, 100, true, 0, nullptr, true, false},
                      FinishedCase{"CancelledAfterACompletedFile", 2, 40, true, 1, nullptr, true, true},
                      FinishedCase{"AutomaticHeldBack", 3, 100, false, 1, "1", false, false},
                      FinishedCase{"AutomaticShownWhenAsked", 3, 100, false, 1, "1", true, true},
                      FinishedCase{"NotAutomaticShownAnyway", 3, 100, false, 1, "0", false, true},
                      FinishedCase{"NoGroupInfoShownAnyway", 3, 100, false, 1, nullptr, false, true}),
    [](const ::testing::TestParamInfo<FinishedCase>& info) { return info.param.name; });

TEST_F(DownloadBridgeTest, ARefusedSettingChangesNothing)
{
    // The defaults before any change: autoDownload off, auto-open on, and an automatic folder
    // named Ferrovan under the desktop's downloads directory.
    const Json::Value before = fv_test::parseJson(ask(fv_test::bridgeRequest("getConfiguration")).text);
    EXPECT_EQ(before["autoDownload"], false);
    EXPECT_EQ(before["autoOpenAfterDownload"], true);
    EXPECT_EQ(before["autoDownloadPath"], m_dest.path() + "/Ferrovan");

    const std::string wrong = "Exception caught when executing query handler: Json arg is missing or has wrong "
                              "format. Func: ferrovan::CQueryHandlerDownloadManager::setConfiguration,  param: ";
    // Each refused request also carries connectionTimeoutSec 45 beside the bad member, so the
    // unchanged timeout shows that no part of a refused request is applied.
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"connectionTimeoutSec":45,"autoDownload":true,"maxConcurrentTransfers":-1})",
         wrong + "maxConcurrentTransfers"},
        {R"({"connectionTimeoutSec":45,"autoDownload":"yes"})", wrong + "autoDownload"},
        {R"({"connectionTimeoutSec":45,"autoDownload":true,"autoDownloadPath":"/srv/../etc"})",
         "The automatic download folder was refused"},
    };
    for (const auto& [request, reason] : refusals) {
        const QueryAnswer refused = ask(fv_test::bridgeRequest("setConfiguration", request));
        EXPECT_FALSE(refused.success) << request;
        EXPECT_EQ(refused.text, reason);
        EXPECT_EQ(fv_test::parseJson(ask(fv_test::bridgeRequest("getConfiguration")).text), before) << request;
        EXPECT_NE(m_manager->getConfiguration().connectionTimeoutMs, 45000u) << request;
    }

    // With no downloads directory from the desktop, getConfiguration leaves autoDownloadPath out.
    m_desktop.downloadsDirectory.clear();
    EXPECT_FALSE(fv_test::parseJson(ask(fv_test::bridgeRequest("getConfiguration")).text).isMember("autoDownloadPath"));
}

// The files are read and handed over off the UI thread: the call returns unanswered, and the
// answer can only come from a task the UI thread runs later.
TEST_F(DownloadBridgeTest, QueueFilesIsAnsweredOnceTheFilesAreHandedOverAndTheQueriesBehindItWait)
{
    // 600 files are posted and a fetch is posted after them; neither is answered before the UI
    // thread runs.
    const Queueing queueing = startQueueing(600);
    const auto states = m_router->post(fv_test::bridgeRequest("fetchGroupsState"));
    EXPECT_TRUE(queueing.answer->answers().empty());
    EXPECT_TRUE(states->answers().empty()) << "it waits for the queueing before it";

    ASSERT_TRUE(runUntil([&] { return !states->answers().empty(); }));
    ASSERT_EQ(queueing.answer->answers().size(), 1u);
    EXPECT_EQ(queueing.answer->answers()[0].text, "{}\n");
    // The 600 files are announced in a single log line.
    EXPECT_EQ(fv_test::occurrences(appLog(), "QueryHandlerDownloadManager: Adding 600 files to the group with id " +
                                                 queueing.groupId),
              1);
    // The group's total bytes reach the sum of all 600 sizes, polled for up to 60000 ms.
    EXPECT_TRUE(fv_test::waitUntil(
        [&] {
            CDownloadManager::GroupState state;
            return m_manager->getGroupState(std::stoi(queueing.groupId), state) == 0 &&
                   state.bytesTotal == queueing.sizeOfFirst(600);
        },
        60000));
}

// However far the queueing got when the program stops, the group holds whole batches of the
// files, in their order, and the next run restores exactly what it holds.
TEST_F(DownloadBridgeTest, AStopDuringAQueueingLeavesAGroupTheNextRunRestoresAsItWas)
{
    const Queueing queueing = startQueueing(2000);

    // Shutdown, the handler's destruction and a manager restart follow at once, so the queueing
    // stops wherever it had got to.
    m_handler->onAppShutdown();
    m_router.reset();
    m_handler.reset();
    restartManager();

    const std::int64_t kept = rows("DownloadFilesDictionary");
    ASSERT_GE(kept, 0);
    ASSERT_LE(kept, 2000);
    // The rows kept come in whole batches of 256, or all 2000 are kept. For example, with 512 rows
    // bytesTotal must be the sum of the first 512 sizes, a total that only that count gives.
    EXPECT_TRUE(kept % 256 == 0 || kept == 2000) << kept;
    CDownloadManager::GroupState state;
    ASSERT_EQ(m_manager->getGroupState(std::stoi(queueing.groupId), state), 0);
    EXPECT_EQ(state.bytesTotal, queueing.sizeOfFirst(static_cast<std::size_t>(kept)));
}

TEST_F(DownloadBridgeTest, RequestsAnswerInThePagesShapes)
{
    EXPECT_EQ(ask(fv_test::bridgeRequest("supportedMethods")).text,
              R"(["cancelGroup","createGroup","dequeueFiles","fetchGroupsState","getConfiguration","pauseGroup",)"
              R"("queueFiles","resumeGroup","setConfiguration","supportedMethods"])"
              "\n");
    // A groupId given as the text "77" is accepted by pauseGroup, unlike "x" below; queueFiles
    // without files and dequeueFiles with an empty list both answer {}.
    EXPECT_EQ(ask(fv_test::bridgeRequest("pauseGroup", R"({"groupId":"77"})")).text, "null\n");
    EXPECT_EQ(ask(fv_test::bridgeRequest("queueFiles", R"({"groupId":77})")).text, "{}\n");
    EXPECT_EQ(ask(fv_test::bridgeRequest("dequeueFiles", R"({"groupId":77,"files":[]})")).text, "{}\n");
    const std::string badId = "Exception caught when executing query handler: Json arg is missing or has wrong "
                              "format. Func: ferrovan::CQueryHandlerDownloadManager::";
    EXPECT_EQ(ask(fv_test::bridgeRequest("cancelGroup", R"({"groupId":"x"})")).text,
              badId + "cancelGroup,  param: groupId");
    EXPECT_EQ(ask(fv_test::bridgeRequest("queueFiles", R"({"files":[{"id":"F"}]})")).text,
              badId + "queueFiles,  param: groupId");
    EXPECT_EQ(ask(fv_test::bridgeRequest("createGroup", "[1]")).text, badId + "createGroup,  param: parameters");

    // No folder from the page and the user cancels the chooser.
    EXPECT_EQ(ask(fv_test::bridgeRequest("createGroup", R"({"bucketId":"B1","downloadPath":"/srv/../etc"})")).text,
              "null\n");
    // The page's folder is not taken, so the chooser ran once; with no scripted choice it cancels,
    // createGroup answers null, and no group exists.
    EXPECT_EQ(m_desktop.chooserTitles.size(), 1u);
    EXPECT_EQ(ask(fv_test::bridgeRequest("fetchGroupsState")).text, "[]\n");
}

TEST_F(DownloadBridgeTest, WithoutAManagerEveryRequestFails)
{
    // A handler whose context is never set, so it has no manager.
    m_handler = std::make_unique<CQueryHandlerDownloadManager>(m_desktop.desktop());
    m_router = std::make_unique<fv_test::QueryRouterStub>(*m_handler);

    for (const char* method : {"getConfiguration", "fetchGroupsState", "createGroup", "queueFiles", "pauseGroup"}) {
        const QueryAnswer answer = ask(fv_test::bridgeRequest(method, R"({"groupId":1,"bucketId":"B1"})"));
        EXPECT_FALSE(answer.success) << method;
        // Each method fails with a text containing "Null pointer", and starting up throws
        // Poco::NullPointerException.
        EXPECT_NE(answer.text.find("Null pointer"), std::string::npos) << answer.text;
    }
    EXPECT_THROW(m_handler->onAppStartup(), Poco::NullPointerException);
}

} // namespace
