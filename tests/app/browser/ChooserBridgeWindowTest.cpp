#include "app/bridge/FileListing.h"
#include "support/fixtures/JsonText.h"
#include "app/browser/BrowserHostFixture.h"
#include "app/browser/DesktopDrag.h"
#include "app/browser/LifecycleProbe.h"
#include "app/browser/TestAppWindow.h"
#include "app/shell/DockListener.h"
#include "app/shell/ScopedVariable.h"
#include "support/fixtures/HoldGate.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/GtkDriver.h"
#include "support/gui/MainContextWait.h"
#include "transfers/upload/UploadManagerFixture.h"

#include "AppConfig.h"

#include "bridge/QueryHandlerFileHandleChooser.h"
#include "bridge/QueryHandlerNativeApp.h"
#include "bridge/QueryHandlerRegistry.h"
#include "bridge/QueryHandlerUploadManager.h"
#include "bridge/UserGrantedPaths.h"
#include "browser/FerrovanCefApp.h"
#include "host/linux/CefBrowserLinux.h"
#include "host/linux/CefUiThreadLinux.h"
#include "shell/AppController.h"
#include "shell/AppSettings.h"
#include "shell/FerrovanLogger.h"
#include "shell/FileUrl.h"
#include "shell/HandOffHub.h"
#include "shell/OstrelController.h"
#include "shell/linux/UiTaskQueueLinux.h"
#include "upload/UploadPlan.h"

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

// The library's log as it stands: its lower lines reach the file in batches.
std::string libraryLog()
{
    fv_transfers::flushLog();
    return readFile(fv_transfers::getLogFilePath());
}

const char* const kNativeAppBridge = "nativeAppBridge_IPC";
const char* const kUploads = "uploadManagerBridge_IPC";
const char* const kChooser = "fileHandleChooserBridge_IPC";
const char* const kBridges[] = {kNativeAppBridge, kUploads, kChooser};
const char* const kPickerUser = "picker";
const char* const kPickerPassword = "picker-password";
const std::string kDockEntry = std::string("application://") + FV_APP_ID + ".desktop";
const WindowMatch kFilesChooser{GTK_TYPE_FILE_CHOOSER_DIALOG, "Choose files"};
const std::string kNotChosen = "File was not chosen by the user";

// The real window, bridges and upload manager over the test service's page: what the user hands
// the page, through the chooser or from the shell, reaches it and may be uploaded; nothing else.
class ChooserBridgeWindowTest : public UploadManagerFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GtkDriver::startGtk());
        ferrovan::CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log"));
        m_settings = prepareAppFolder(m_dir);
        makeManager();
        m_shared = m_manager.release();
    }

    void TearDown() override
    {
        if (m_app) {
            m_app->closeMainWindow();
            runMainContextUntil([&] { return m_app->getClientHandler()->isClosed(); }, 30s);
            m_app.reset();
        }
        ferrovan::QueryHandlerRegistry::getInstance().clear();
        runMainContextUntil([] { return false; }, 200ms);
        m_shared = nullptr;
        ferrovan::CFerrovanLogger::destroyInstance();
    }

    // The page at `appPath` ("/app?..."; empty: the bundle's path).
    void startApp(const std::string& appPath = "")
    {
        FerrovanCefApp::Options options;
        options.handlerParts.registerQueryHandlers = [this] {
            auto& registry = ferrovan::QueryHandlerRegistry::getInstance();
            registry.addHandler(kNativeAppBridge, new ferrovan::CQueryHandlerNativeApp);
            registry.addHandler(kUploads, new ferrovan::CQueryHandlerUploadManager);
            registry.addHandler(kChooser, new ferrovan::CQueryHandlerFileHandleChooser(
                                              m_chooserDesktop, ferrovan::UserGrantedPaths::getInstance()));
            registry.addHandler(kLifecycleProbeName, new LifecycleProbe(nullptr, [this] { m_close.record(); }));
        };
        options.handlerParts.uploadManager = [this] { return m_shared; };
        options.handlerParts.downloadManager = [] { return Poco::SharedPtr<fv_transfers::CDownloadManager>(); };
        options.bridgeNames = [] { return std::vector<std::string>(std::begin(kBridges), std::end(kBridges)); };
        options.extensionsDirectory = FV_WEB_EXTENSIONS_BUILD_DIR;
        const std::size_t readyBefore = repliesTo("onAppReady").size();
        m_app = makeTestApp(m_dir, m_settings, m_service.url(""), std::move(options), appPath);
        ASSERT_TRUE(m_app->OnContextInitialized());
        ASSERT_TRUE(runMainContextUntil([&] { return repliesTo("onAppReady").size() > readyBefore; }, 60s)) << appLog();
    }

    // The program's window beside the display's top left corner, where a drag source stands; its
    // view in `view`.
    void startAppBesideADragSource(GtkWidget*& view)
    {
        ASSERT_NO_FATAL_FAILURE(startApp());
        GtkWindow* window = GTK_WINDOW(m_app->getNativeWindow());
        gtk_window_move(window, 240, 0);
        gtk_window_resize(window, 800, 600);
        view = GTK_WIDGET(webViewOf(*m_app));
        ASSERT_TRUE(runMainContextUntil(
            [&] {
                int x = 0, y = 0;
                gtk_window_get_position(window, &x, &y);
                return x == 240 && gtk_widget_get_mapped(view);
            },
            30s));
    }

    void runScript(const std::string& script)
    {
        auto* browser = dynamic_cast<ferrovan::CefBrowserLinux*>(m_app->getClientHandler()->getBrowser().get());
        ASSERT_NE(browser, nullptr);
        webkit_web_view_evaluate_javascript(browser->getWebView(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }

    // The page's reports of the answers `method` got: "reply" with [bridge, method, text], or
    // "failure" with [bridge, method, code, message].
    std::vector<Json::Value> repliesTo(const std::string& method) const
    {
        std::vector<Json::Value> found;
        for (const Json::Value& report : m_service.pageReports()) {
            const std::string call = report["call"].asString();
            if ((call == "reply" || call == "failure") && report["args"][1].asString() == method)
                found.push_back(report);
        }
        return found;
    }
    std::string appLog() const { return readFile(m_dir.file("fv_app.log")); }

    // A file the service expects under `uid`.
    void expectUpload(const std::string& uid, const std::string& path, const std::string& content)
    {
        writeFile(path, content);
        m_rest.addFile(kBucket, uid, content.size());
    }

    // The page creates a group and queues `files` ({"id", "fileURL"} each) as the web application
    // does; answers the page's report of "queueFiles".
    Json::Value queueThroughPage(const Json::Value& files)
    {
        const std::size_t before = repliesTo("queueFiles").size();
        runScript("fvQueryAndReport('" + std::string(kUploads) +
                  "', 'createGroup', {bucketId: 'B1', bucketType: 'UPLOAD', token: 'T1', tokenExpires: 0})"
                  ".then(function (created) {"
                  "  return fvQueryAndReport('" +
                  kUploads + "', 'queueFiles', {groupId: created.id, files: " + compactJson(files) +
                  "}).then(function () { return fvQueryAndReport('" + kUploads +
                  "', 'markQueue', {groupId: created.id}); });"
                  "});");
        EXPECT_TRUE(runMainContextUntil([&] { return repliesTo("markQueue").size() > before; }, 60s)) << appLog();
        const std::vector<Json::Value> replies = repliesTo("queueFiles");
        return replies.size() > before ? replies[before] : Json::Value();
    }

    // The id of the group the page created last; empty when it created none.
    std::string lastGroupId() const
    {
        const std::vector<Json::Value> created = repliesTo("createGroup");
        return created.empty() ? std::string() : parseJson(created.back()["args"][2].asString())["id"].asString();
    }

    // The events the page got through `call` whose member `key` is `value`, in order.
    std::vector<Json::Value> eventsOf(const char* call, const char* key, const std::string& value) const
    {
        std::vector<Json::Value> events;
        for (const Json::Value& report : m_service.pageReports(call))
            if (report["args"][0][key].asString() == value)
                events.push_back(report["args"][0]);
        return events;
    }
    std::vector<Json::Value> groupEvents(const std::string& id) const
    {
        return eventsOf("_uploadManager_groupStateChanged", "id", id);
    }
    // Of the file with service id `fileId`.
    std::vector<Json::Value> fileEvents(const std::string& fileId) const
    {
        return eventsOf("_uploadManager_fileStateChanged", "fileId", fileId);
    }

    // The service's files of `bucket`, by name.
    std::map<std::string, ServiceFile> filesOfBucket(const std::string& bucket)
    {
        return m_service.model().withState([&](ServiceState& state) {
            std::map<std::string, ServiceFile> files;
            for (const auto& [id, file] : state.files)
                if (file.bucketId == bucket)
                    files[file.name] = file;
            return files;
        });
    }

    // The parts of the completed multipart upload of `fileId`; none when it went in one piece.
    std::vector<MultipartPart> completedParts(const std::string& fileId) const
    {
        for (const auto& [id, session] : m_rest.multipartSessions())
            if (session.fileId == fileId && session.completed)
                return session.parts;
        return {};
    }

    std::string failures() const { return pageFailures(m_service); }

    bool groupCompleted(const std::string& id) const
    {
        const std::vector<Json::Value> events = groupEvents(id);
        return std::any_of(events.begin(), events.end(),
                           [](const Json::Value& event) { return event["type"] == "COMPLETED"; });
    }

    // What the registry and the upload manager were when the close, after the bridges, told the
    // probe.
    struct CloseRecord {
        int shutdowns = 0;
        bool bridgesRegistered = false;
        // How often the library's log says an upload engine stopped.
        int enginesStopped = 0;

        void record()
        {
            ++shutdowns;
            const auto& registry = ferrovan::QueryHandlerRegistry::getInstance();
            bridgesRegistered = std::all_of(std::begin(kBridges), std::end(kBridges), [&](const char* bridge) {
                return std::any_of(registry.begin(), registry.end(),
                                   [&](const auto& entry) { return entry.first == bridge; });
            });
            enginesStopped = stoppedEngines();
        }
        static int stoppedEngines() { return occurrences(libraryLog(), "Upload engine finished shutting down!"); }
    };

    TempDir m_dir;
    CloseRecord m_close;
    ferrovan::UiTaskQueueLinux m_queue;
    ferrovan::CefUiThreadLinux m_uiThread{m_queue};
    Poco::SharedPtr<ferrovan::AppSettings> m_settings;
    Poco::SharedPtr<fv_transfers::CUploadManager> m_shared;
    std::unique_ptr<FerrovanCefApp> m_app;
    // The program's desktop; a test may watch the chooser bridge's listings.
    ferrovan::ChooserDesktop m_chooserDesktop = ferrovan::ChooserDesktop::system();
    // The chooser is GTK's own dialog, never a portal's.
    ScopedVariable m_noPortal{"GTK_USE_PORTAL", nullptr};
    Watchdog m_watchdog{"chooser bridge window test", 110s};
};

// The shell hands over a folder A, a file inside it, a missing path and a hidden file: the page
// gets A's files once, in a later turn, with the hand-over's flags, and may upload exactly those.
TEST_F(ChooserBridgeWindowTest, HandedOverFilesReachThePageOnceAndMayBeUploaded)
{
    const std::string folder = m_files.file("A");
    Poco::File(folder + "/sub").createDirectories();
    const std::map<std::string, std::string> contents{
        {"F1", "first"}, {"F2", std::string(70000, 'x')}, {"F3", "hidden, but handed over"}};
    expectUpload("F1", folder + "/one.txt", contents.at("F1"));
    expectUpload("F2", folder + "/sub/two.bin", contents.at("F2"));
    expectUpload("F3", folder + "/.hidden.txt", contents.at("F3"));
    writeFile(folder + "/.left-out", "never listed");
    writeFile(m_files.file("beside.txt"), "not handed over");
    startApp();

    m_app->getClientHandler()->filesDropped(
        {folder, folder + "/one.txt", m_files.file("missing.txt"), folder + "/.hidden.txt"}, false, true);

    ASSERT_TRUE(
        runMainContextUntil([&] { return !m_service.pageReports("_fileHandleChooser_handleDropFiles").empty(); }, 60s))
        << appLog();
    runMainContextUntil([] { return false; }, 300ms);
    const std::vector<Json::Value> drops = m_service.pageReports("_fileHandleChooser_handleDropFiles");
    ASSERT_EQ(drops.size(), 1u);
    const Json::Value drop = drops[0]["args"][0];
    EXPECT_EQ(fileListing(drop["files"]), (std::vector<std::string>{"-|.hidden.txt", "-|one.txt", "sub|two.bin"}));
    EXPECT_EQ(drop["complete"], false);
    EXPECT_EQ(drop["defer"], true);
    EXPECT_FALSE(drop.isMember("summary"));
    EXPECT_FALSE(drop.isMember("directoryName"));
    EXPECT_NE(appLog().find("Handling files drop: Item " + folder + "/one.txt is a child of another item."),
              std::string::npos);

    // A file beside what was handed over is refused, and nothing of that request is queued.
    Json::Value refused(Json::arrayValue);
    Json::Value beside;
    beside["id"] = "X";
    std::string besideUrl;
    ASSERT_TRUE(ferrovan::pathToFileUrl(m_files.file("beside.txt"), besideUrl));
    beside["fileURL"] = besideUrl;
    refused.append(beside);
    const Json::Value refusal = queueThroughPage(refused);
    EXPECT_EQ(refusal["call"], "failure") << refusal;
    EXPECT_EQ(refusal["args"][3], kNotChosen) << refusal;

    const std::map<std::string, std::string> uidOf{{"one.txt", "F1"}, {"two.bin", "F2"}, {".hidden.txt", "F3"}};
    Json::Value files(Json::arrayValue);
    for (const Json::Value& entry : drop["files"]) {
        Json::Value file;
        file["id"] = uidOf.at(entry["name"].asString());
        file["fileURL"] = entry["fileURL"];
        files.append(file);
    }
    const Json::Value accepted = queueThroughPage(files);
    EXPECT_EQ(accepted["call"], "reply") << accepted;
    EXPECT_EQ(accepted["args"][2], "{}\n") << accepted;
    // Not the refused request's group, which is empty and done at once.
    const std::string group = lastGroupId();
    ASSERT_TRUE(runMainContextUntil([&] { return groupCompleted(group); }, 60s)) << appLog();
    for (const auto& [uid, content] : contents)
        EXPECT_TRUE(stored(uid) == content) << uid;
}

// A handed-over folder of many files is listed off the window's thread: while its listing is held,
// the page's queries are answered; once it goes on, the page gets the folder's files, granted.
TEST_F(ChooserBridgeWindowTest, WhileAHandedOverFolderIsListedThePageIsAnswered)
{
    const std::string folder = m_files.file("many");
    Poco::File(folder).createDirectories();
    for (int i = 0; i < 500; ++i)
        writeFile(folder + "/f" + std::to_string(i) + ".txt", "x");
    HoldGate listing;
    m_chooserDesktop.listingEnters = [&](const std::string&, const std::atomic<bool>& stop) { listing.hold(&stop); };
    startApp();

    m_app->getClientHandler()->filesDropped({folder}, true, false);
    ASSERT_TRUE(runMainContextUntil([&] { return listing.held(); }, 30s));
    const std::size_t asked = repliesTo("getConfiguration").size();
    runScript("fvQueryAndReport('" + std::string(kUploads) + "', 'getConfiguration')");
    ASSERT_TRUE(runMainContextUntil([&] { return repliesTo("getConfiguration").size() > asked; }, 30s)) << appLog();
    EXPECT_TRUE(m_service.pageReports("_fileHandleChooser_handleDropFiles").empty());
    EXPECT_FALSE(ferrovan::UserGrantedPaths::getInstance().isGranted(folder + "/f0.txt"));

    listing.open();
    ASSERT_TRUE(
        runMainContextUntil([&] { return !m_service.pageReports("_fileHandleChooser_handleDropFiles").empty(); }, 60s))
        << appLog();
    const Json::Value drop = m_service.pageReports("_fileHandleChooser_handleDropFiles")[0]["args"][0];
    EXPECT_EQ(drop["files"].size(), 500u);
    EXPECT_TRUE(ferrovan::UserGrantedPaths::getInstance().isGranted(folder + "/f499.txt"));
}

// The shell hands over many paths through the hand-off: while they are filtered (held here), the
// window goes on and the page's queries are answered; once the filter goes on, the page gets them.
TEST_F(ChooserBridgeWindowTest, WhileAHandOverOfManyPathsIsFilteredThePageIsAnswered)
{
    constexpr int kPaths = 300;
    std::list<std::string> paths;
    for (int i = 0; i < kPaths; ++i) {
        paths.push_back(m_files.file("h" + std::to_string(i) + ".txt"));
        writeFile(paths.back(), "x");
    }
    startApp();
    HoldGate filtering;
    std::atomic<bool> filterHeld{false}, filterWentOn{false};
    ferrovan::HandOffHub hub;
    Poco::SharedPtr<ferrovan::AppController> handOff(new ferrovan::AppController(
        *m_app, ferrovan::CFerrovanLogger::getInstance(), [&](const std::atomic<bool>& stop) {
            filterHeld = true;
            // Not a bound on anything: a filter on the window's thread would hold it until then.
            filtering.hold(&stop, 20s);
            filterWentOn = true;
        }));
    ferrovan::OstrelController controller(hub, handOff);
    ASSERT_TRUE(controller.registerHandler());

    hub.send(paths);

    ASSERT_TRUE(runMainContextUntil([&] { return filterHeld.load(); }, 30s));
    const std::size_t asked = repliesTo("getConfiguration").size();
    runScript("fvQueryAndReport('" + std::string(kUploads) + "', 'getConfiguration')");
    ASSERT_TRUE(runMainContextUntil([&] { return repliesTo("getConfiguration").size() > asked; }, 30s)) << appLog();
    EXPECT_FALSE(filterWentOn.load()) << "the page was answered only once the filter had gone on";
    EXPECT_TRUE(m_service.pageReports("_fileHandleChooser_handleDropFiles").empty());

    filtering.open();
    ASSERT_TRUE(
        runMainContextUntil([&] { return !m_service.pageReports("_fileHandleChooser_handleDropFiles").empty(); }, 60s))
        << appLog();
    const Json::Value drop = m_service.pageReports("_fileHandleChooser_handleDropFiles")[0]["args"][0];
    EXPECT_EQ(drop["files"].size(), static_cast<Json::ArrayIndex>(kPaths));
    EXPECT_EQ(drop["complete"], false);
    EXPECT_EQ(drop["defer"], true);
    EXPECT_TRUE(ferrovan::UserGrantedPaths::getInstance().isGranted(paths.back()));
    controller.release();
}

// A handed-over folder of many files: the page's queries, sent one after another from before the
// hand-over until after the page received it, are each answered while the folder is listed and its
// reply delivered; the page gets every file in one call, each granted, and what was granted before
// stays granted.
TEST_F(ChooserBridgeWindowTest, WhileAFolderOfManyFilesIsDeliveredThePageIsAnswered)
{
    constexpr int kFiles = 2000;
    const std::string folder = m_files.file("large");
    Poco::File(folder).createDirectories();
    for (int i = 0; i < kFiles; ++i)
        writeFile(folder + "/f" + std::to_string(i) + ".txt", "x");
    const std::string earlier = m_files.file("earlier.txt");
    writeFile(earlier, "granted before");
    auto& grants = ferrovan::UserGrantedPaths::getInstance();
    ASSERT_TRUE(grants.grant(earlier));
    startApp();
    runScript("fvRunScenario('benchHandOver')");
    ASSERT_TRUE(runMainContextUntil([&] { return !m_service.pageReports("bench-ready").empty(); }, 30s)) << appLog();

    m_app->getClientHandler()->filesDropped({folder}, true, false);

    ASSERT_TRUE(awaitPageScenario(m_service, "benchHandOver")) << failures() << appLog();
    const std::vector<Json::Value> figures = m_service.pageReports("bench");
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0]["args"][0], "handOver");
    EXPECT_EQ(figures[0]["args"][1]["files"], kFiles);
    EXPECT_GT(figures[0]["args"][1]["probes"].asInt(), 0);
    const std::vector<Json::Value> drops = m_service.pageReports("_fileHandleChooser_handleDropFiles");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0]["args"][0]["files"].size(), static_cast<Json::ArrayIndex>(kFiles));
    EXPECT_EQ(drops[0]["args"][0]["complete"], true);
    int granted = 0;
    for (int i = 0; i < kFiles; ++i)
        granted += grants.isGranted(folder + "/f" + std::to_string(i) + ".txt") ? 1 : 0;
    EXPECT_EQ(granted, kFiles);
    EXPECT_TRUE(grants.isGranted(earlier));
    EXPECT_FALSE(grants.isGranted(folder));
}

// "selectFiles" opens GTK's chooser, modal for the main window; the files picked there reach the
// page with their folder as the summary, and the page uploads them as the web application does,
// with the multipart threshold lowered to the engine's least (one byte): every file of two bytes
// or more goes in parts. Each file arrives whole, the empty one too; the page follows each file,
// and the group, to one end; the dock shows the progress, then hides it; no log holds the bucket's
// token.
TEST_F(ChooserBridgeWindowTest, FilesPickedInTheRealChooserReachThePageAndTheService)
{
    const std::string folder = m_files.file("pick");
    Poco::File(folder).createDirectories();
    const std::string odd = "\xC3\xA9 \xF0\x9D\x84\x9E #1.bin";
    // The large one goes in as many parts as the engine makes of a file, slowly enough to outlast
    // the interval the library keeps between a group's progress events.
    const std::string large = "large.bin";
    const std::map<std::string, std::string> contents{
        {"empty.bin", ""}, {odd, "odd name"}, {large, patternedBytes(64 * KiB + 3, 5)}};
    std::vector<std::string> expected;
    for (const auto& [name, content] : contents) {
        writeFile(folder + "/" + name, content);
        expected.push_back(folder + "/" + name);
    }
    std::sort(expected.begin(), expected.end());
    m_rest.addUser(kPickerUser, kPickerPassword);
    const DockListener dock;
    startApp("/app?user=" + queryText(kPickerUser) + "&password=" + queryText(kPickerPassword) +
             "&configuration=" + queryText(R"({"minMultipartSize":1,"throttleBytesPerSecond":32768})"));

    GtkWindow* parent = nullptr;
    GtkDriver driver;
    driver.when(kFilesChooser,
                GtkDriver::chooserShows(
                    folder, [](GtkFileChooser* chooser) { gtk_file_chooser_select_all(chooser); }, expected),
                [&](GtkWindow* window) {
                    parent = gtk_window_get_transient_for(window);
                    GtkDriver::respond(window, GTK_RESPONSE_ACCEPT);
                });
    runScript("fvRunScenario('upload')");

    ASSERT_TRUE(awaitPageScenario(m_service, "upload")) << failures() << appLog();
    EXPECT_TRUE(driver.allDone());
    EXPECT_EQ(parent, GTK_WINDOW(m_app->getNativeWindow()));
    const Json::Value chosen = parseJson(repliesTo("selectFiles").at(0)["args"][2].asString());
    EXPECT_EQ(fileListing(chosen["files"]), (std::vector<std::string>{"-|empty.bin", "-|large.bin", "-|" + odd}));
    EXPECT_EQ(chosen["summary"], "pick");
    for (const Json::Value& entry : chosen["files"])
        EXPECT_EQ(entry["size"].asUInt64(), contents.at(entry["name"].asString()).size());
    EXPECT_EQ(parseJson(repliesTo("setConfiguration").at(0)["args"][2].asString())["minMultipartSize"], 1);

    const std::string group = lastGroupId();
    ASSERT_TRUE(runMainContextUntil([&] { return groupCompleted(group); }, 60s)) << appLog();
    // Events the finished group might still send arrive meanwhile.
    runScript("fvRunScenario('groups')");
    ASSERT_TRUE(awaitPageScenario(m_service, "groups")) << failures();
    const std::vector<Json::Value> groupStates = groupEvents(group);
    EXPECT_EQ(1, std::count_if(groupStates.begin(), groupStates.end(),
                               [](const Json::Value& event) { return event["type"] == "COMPLETED"; }));

    const std::string bucket = groupStates.at(0)["bucketId"].asString();
    const std::map<std::string, ServiceFile> uploaded = filesOfBucket(bucket);
    ASSERT_EQ(uploaded.size(), contents.size());
    for (const auto& [name, content] : contents) {
        SCOPED_TRACE(name);
        const std::string id = uploaded.at(name).id;
        EXPECT_TRUE(m_service.model().objects().contents(RestRoutes::fileKey(bucket, id)) == content);
        // Past the threshold of one byte, in the parts the engine plans.
        EXPECT_EQ(completedParts(id).size(),
                  content.size() > 1 ? fv_transfers::planUploadParts(content.size(), 1).size() : 0);

        // One end, the last event, with every byte. A file's first progress may fall inside the
        // group's event interval and never reach the page: only the large one is sure to show it.
        const std::vector<Json::Value> events = fileEvents(id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const Json::Value& event) { return event["type"] == "COMPLETED"; }),
                  1);
        EXPECT_EQ(events.back()["type"], "COMPLETED");
        EXPECT_EQ(events.back()["state"]["bytesTransfered"].asUInt64(), content.size());
        const bool progressed = std::any_of(events.begin(), events.end(), [&](const Json::Value& event) {
            const std::uint64_t bytes = event["state"]["bytesTransfered"].asUInt64();
            return event["type"] == "TRANSFERRING" && bytes > 0 && bytes < content.size();
        });
        EXPECT_TRUE(progressed || name != large);
    }

    // The dock shows the group's progress, then hides it.
    const auto shownThenHidden = [&] {
        const std::vector<DockUpdate>& updates = dock.updates();
        const auto shown = std::find_if(updates.begin(), updates.end(),
                                        [](const DockUpdate& update) { return update.visible && update.progress > 0; });
        return shown != updates.end() && !updates.back().visible;
    };
    EXPECT_TRUE(runMainContextUntil(shownThenHidden, 30s));
    EXPECT_TRUE(std::all_of(dock.updates().begin(), dock.updates().end(),
                            [](const DockUpdate& update) { return update.entry == kDockEntry; }));

    const std::string token = m_rest.bucket(bucket).token;
    ASSERT_FALSE(token.empty());
    const std::string logs = allLogs(m_dir.path()) + allLogs(UploadManagerFixture::m_app.path());
    EXPECT_NE(logs.find("Received query: method createGroup"), std::string::npos);
    EXPECT_EQ(logs.find(token), std::string::npos) << "the bucket's token stays out of every log";
}

// Two files dragged from another program over the window, by the desktop's own drag protocol,
// reach the page's drop through the chooser bridge's "handleDrop": once, with their folder as the
// summary, granted for upload; asked again, "handleDrop" has nothing.
TEST_F(ChooserBridgeWindowTest, FilesDraggedOverTheWindowReachThePageOnce)
{
    const std::string folder = m_files.file("dragged");
    Poco::File(folder).createDirectories();
    const std::vector<std::string> files{folder + "/report 1.txt", folder + "/b.bin"};
    for (const std::string& file : files)
        writeFile(file, "x");
    GtkWidget* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(startAppBesideADragSource(view));

    Pointer pointer;
    DragSource source(uriListOf(files), "");
    // Dropped once the page has taken the drag, as a user lets go once the pointer shows it.
    ASSERT_TRUE(pointer.drag(source, view, [&] {
        return source.accepted && !m_service.pageReports("dragover").empty();
    })) << appLog();
    ASSERT_TRUE(pointer.drop(source));
    ASSERT_TRUE(runMainContextUntil([&] { return !repliesTo("handleDrop").empty(); }, 30s)) << appLog();
    EXPECT_EQ(m_service.pageReports("drop").size(), 1u);
    const Json::Value answer = repliesTo("handleDrop")[0];
    ASSERT_EQ(answer["call"], "reply") << answer;
    const Json::Value dropped = parseJson(answer["args"][2].asString());
    EXPECT_EQ(fileListing(dropped["files"]), (std::vector<std::string>{"-|b.bin", "-|report 1.txt"}));
    EXPECT_EQ(dropped["summary"], "dragged");
    for (const std::string& file : files)
        EXPECT_TRUE(ferrovan::UserGrantedPaths::getInstance().isGranted(file)) << file;

    runScript("fvQueryAndReport('" + std::string(kChooser) + "', 'handleDrop')");
    ASSERT_TRUE(runMainContextUntil([&] { return repliesTo("handleDrop").size() == 2; }, 30s));
    EXPECT_EQ(repliesTo("handleDrop")[1]["args"][2], "null\n");
}

// Files dragged across the window but let go elsewhere, or a drag cancelled over it, are never the
// page's: asked on its own, "handleDrop" has nothing, and nothing is granted.
TEST_F(ChooserBridgeWindowTest, FilesDraggedAcrossTheWindowButNotDroppedAreNeverHandedOver)
{
    const std::string secret = m_files.file("never dropped.txt");
    writeFile(secret, "x");
    GtkWidget* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(startAppBesideADragSource(view));

    const struct {
        const char* name;
        std::function<bool(Pointer&, DragSource&)> end;
    } cases[] = {
        {"cancelled with Escape over the window",
         [](Pointer& pointer, DragSource& source) { return pointer.cancel(source); }},
        {"moved on and dropped where nothing takes it",
         [](Pointer& pointer, DragSource& source) {
             // The desktop beyond both windows, where nothing takes a drop.
             pointer.moveTo(1270, 1015);
             return pointer.stirUntil([&] { return !source.accepted; }) && pointer.drop(source);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int enters = occurrences(appLog(), "OnDragEnter: Drag detected!");
        const std::size_t asked = repliesTo("handleDrop").size();
        Pointer pointer;
        DragSource source(uriListOf({secret}), "");
        const std::shared_ptr<void> release(nullptr, [&](void*) { pointer.button(false); });
        ASSERT_TRUE(pointer.drag(source, view, [&] {
            return source.accepted && occurrences(appLog(), "OnDragEnter: Drag detected!") > enters;
        })) << appLog();
        ASSERT_TRUE(c.end(pointer, source));
        runScript("fvQueryAndReport('" + std::string(kChooser) + "', 'handleDrop')");
        ASSERT_TRUE(runMainContextUntil([&] { return repliesTo("handleDrop").size() > asked; }, 30s));
        EXPECT_EQ(repliesTo("handleDrop").back()["args"][2], "null\n");
        EXPECT_TRUE(m_service.pageReports("drop").empty());
        EXPECT_FALSE(ferrovan::UserGrantedPaths::getInstance().isGranted(secret));
    }
}

// The chooser runs its own loop inside the page's query, and the close may come meanwhile: by
// the page's exit, or by the window's close as the menu's Exit and a stop signal ask for it. The
// chooser goes with the window, the page gets nothing from it, the close runs once while the
// bridges are there and stops the upload manager, and the program's loop ends.
TEST_F(ChooserBridgeWindowTest, ACloseWhileTheChooserIsOpenEndsEverythingOnce)
{
    const struct {
        const char* name;
        std::function<void()> close;
    } roads[] = {
        {"the page's onAppExit",
         [this] { runScript("fvQueryAndReport('" + std::string(kNativeAppBridge) + "', 'onAppExit')"); }},
        {"the window's close", [this] { m_app->closeMainWindow(); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        m_close = CloseRecord();
        const int stoppedBefore = CloseRecord::stoppedEngines();
        startApp();

        bool leftOpen = false;
        GtkDriver driver;
        driver.when(kFilesChooser, [&](GtkWindow*) { road.close(); });
        // A chooser the close left open would hold the loop for ever: it is answered here, and
        // counted.
        driver.when(
            kFilesChooser, [&](GtkWindow*) { return m_app->getClientHandler()->isClosed(); },
            [&](GtkWindow* chooser) {
                leftOpen = true;
                GtkDriver::respond(chooser, GTK_RESPONSE_CANCEL);
            },
            60s);
        runScript("fvQueryAndReport('" + std::string(kChooser) + "', 'selectFiles')");

        ASSERT_TRUE(runLoopUntilQuit(*m_app)) << appLog();
        EXPECT_EQ(driver.stepsDone(), 1);
        EXPECT_FALSE(leftOpen);
        EXPECT_EQ(GtkDriver::findMappedWindow(kFilesChooser), nullptr);
        EXPECT_TRUE(m_app->getClientHandler()->isClosed());
        EXPECT_EQ(m_close.shutdowns, 1);
        EXPECT_TRUE(m_close.bridgesRegistered);
        EXPECT_EQ(m_close.enginesStopped, stoppedBefore + 1);
        EXPECT_TRUE(ferrovan::QueryHandlerRegistry::getInstance().empty());
        EXPECT_TRUE(repliesTo("selectFiles").empty());

        // The next road starts over with a window and a manager of its own.
        m_app.reset();
        m_shared = nullptr;
        makeManager();
        m_shared = m_manager.release();
    }
}

} // namespace
