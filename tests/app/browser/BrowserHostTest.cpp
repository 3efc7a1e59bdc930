#include "app/browser/BrowserHostFixture.h"
#include "app/browser/LifecycleProbe.h"
#include "app/shell/FixedBundleInfo.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/GtkDriver.h"
#include "support/gui/MainContextWait.h"
#include "support/net/ClosedPort.h"
#include "support/net/ConnectProxy.h"
#include "support/service/TestService.h"

#include "bridge/IDragHandler.h"
#include "bridge/QueryHandlerBase.h"
#include "bridge/QueryHandlerNativeApp.h"
#include "bridge/QueryHandlerRegistry.h"
#include "bridge/UserGrantedPaths.h"
#include "browser/FerrovanCefApp.h"
#include "browser/PendingFilesStore.h"
#include "browser/TestEvents.h"
#include "host/linux/CefBrowserLinux.h"
#include "host/linux/CefUiThreadLinux.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "shell/AppEnvironment.h"
#include "shell/AppSettings.h"
#include "shell/BrowserSettings.h"
#include "shell/CommandLineArguments.h"
#include "shell/FerrovanLogger.h"
#include "shell/PlatformInit.h"
#include "shell/linux/UiTaskQueueLinux.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

const char* const kNativeAppName = "nativeAppBridge_IPC";
const char* const kLifecycleBridge = "uploadManagerBridge_IPC";
const char* const kDragBridge = "fileHandleChooserBridge_IPC";

// What the stand-in handlers saw, in order.
struct Record {
    int startups = 0;
    int shutdowns = 0;
    bool registryHeldHandlersAtShutdown = false;
    struct Drop {
        std::list<std::string> paths;
        bool complete;
        bool defer;
    };
    std::vector<Drop> drops;
};

// Offers the drag interface, as the chooser bridge does.
class DropHandler : public ferrovan::CQueryHandlerBase, public ferrovan::IDragHandler {
public:
    explicit DropHandler(Record& record) : m_record(record) {}
    Poco::Any getInterface(int id) override
    {
        if (id == ferrovan::kDragHandlerInterface)
            return static_cast<ferrovan::IDragHandler*>(this);
        return {};
    }
    bool filesDragged(const ferrovan::DragRecord&) override { return true; }
    void dragDropped(const ferrovan::DragRecord&) override {}
    void filesDropped(const std::list<std::string>& paths, bool complete, bool defer) override
    {
        m_record.drops.push_back({paths, complete, defer});
    }

private:
    Record& m_record;
};

// Counts the platform's preparations.
class CountingPlatformInit : public ferrovan::IPlatformInit {
public:
    explicit CountingPlatformInit(int& inits) : m_inits(inits) {}
    bool init() override
    {
        ++m_inits;
        return true;
    }

private:
    int& m_inits;
};

// The real host classes and window over a real view, the web application being the test
// service's page; the transfer bridges are stood in for.
class BrowserHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GtkDriver::startGtk());
        ferrovan::CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log"));
        ferrovan::setTestEventsEnabled(true);
        writeHostResources(m_dir);
        m_settings = new ferrovan::AppSettings(m_dir.file("fv_settings.json"));
    }

    void TearDown() override
    {
        ferrovan::QueryHandlerRegistry::getInstance().clear();
        ferrovan::PendingFilesStore::getInstance().takeAll();
        runMainContextUntil([] { return false; }, 200ms);
        ferrovan::setTestEventsEnabled(false);
        ferrovan::CFerrovanLogger::destroyInstance();
    }

    void recordShutdown()
    {
        ++m_record.shutdowns;
        m_record.registryHeldHandlersAtShutdown = !ferrovan::QueryHandlerRegistry::getInstance().empty();
    }

    Poco::SharedPtr<ferrovan::AppEnvironment> environment(const std::string& appUrl)
    {
        return new ferrovan::AppEnvironment(new FixedBundleInfo(), m_dir.file("bin/Ferrovan"),
                                            {{ferrovan::CommandLineArguments::kAppUrl, appUrl}});
    }

    FerrovanCefApp::Options options()
    {
        FerrovanCefApp::Options options;
        options.handlerParts.registerQueryHandlers = [this] {
            auto& registry = ferrovan::QueryHandlerRegistry::getInstance();
            registry.addHandler(kNativeAppName, new ferrovan::CQueryHandlerNativeApp);
            registry.addHandler(kLifecycleBridge,
                                new LifecycleProbe([this] { ++m_record.startups; }, [this] { recordShutdown(); }));
            registry.addHandler(kDragBridge, new DropHandler(m_record));
        };
        options.handlerParts.uploadManager = [] { return Poco::SharedPtr<fv_transfers::CUploadManager>(); };
        options.handlerParts.downloadManager = [] { return Poco::SharedPtr<fv_transfers::CDownloadManager>(); };
        options.bridgeNames = [] { return std::vector<std::string>{kNativeAppName, kLifecycleBridge, kDragBridge}; };
        options.extensionsDirectory = FV_WEB_EXTENSIONS_BUILD_DIR;
        return options;
    }

    // `proxyUrl` empty: no proxy.
    std::unique_ptr<FerrovanCefApp> makeApp(const std::string& appUrl, FerrovanCefApp::Options options,
                                            const std::string& proxyUrl = "")
    {
        ferrovan::BrowserSettings settings = ferrovan::makeBrowserSettings(
            m_dir.file("data"), m_dir.file("cache"), m_dir.file("browser.log"), "FerrovanTest/1.0", true);
        settings.proxyUrl = proxyUrl;
        return std::make_unique<FerrovanCefApp>(environment(appUrl), m_settings, nullptr, std::move(settings),
                                                std::move(options));
    }

    static GtkWidget* window(FerrovanCefApp& app) { return GTK_WIDGET(app.getNativeWindow()); }

    static bool showsErrorPage(FerrovanCefApp& app)
    {
        const char* uri = webkit_web_view_get_uri(view(app));
        return uri != nullptr && std::string(uri).rfind("fv-resource://local/error.html?retry=", 0) == 0;
    }

    static WebKitWebView* view(FerrovanCefApp& app) { return webViewOf(app); }

public:
    void runScript(FerrovanCefApp& app, const std::string& script) { runPageScript(app, script); }

protected:
    std::size_t readyReplies() const
    {
        std::size_t count = 0;
        for (const Json::Value& report : m_service.pageReports("reply"))
            if (report["args"][1].asString() == "onAppReady")
                ++count;
        return count;
    }

    std::vector<std::string> routesSeen() const
    {
        std::vector<std::string> routes;
        for (const Json::Value& report : m_service.pageReports("Backbone.history.navigate"))
            routes.push_back(report["args"][0].asString());
        return routes;
    }

    // The test events of the log, "name json" each, in order.
    std::vector<std::string> testEvents() const
    {
        std::vector<std::string> events;
        const std::string text = readFile(m_dir.file("fv_app.log"));
        const std::string marker = "TEST-EVENT ";
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            const std::size_t end = text.find('\n', at);
            events.push_back(text.substr(at + marker.size(), end - at - marker.size()));
        }
        return events;
    }

    TempDir m_dir;
    TestService m_service;
    ferrovan::UiTaskQueueLinux m_queue;
    ferrovan::CefUiThreadLinux m_uiThread{m_queue};
    Poco::SharedPtr<ferrovan::AppSettings> m_settings;
    Record m_record;
    Watchdog m_watchdog{"browser host test", 110s};
};

// Hidden until the loading page is there; the web application follows and, once it says it is
// ready, starts the transfer bridges once and receives the routes asked for meanwhile (menu
// routes first) and each hand-over as its route followed by its files, each exactly once.
TEST_F(BrowserHostTest, TheWebAppGetsWhatWaitedForItOnceInOrder)
{
    const auto app = makeApp(m_service.url(""), options());
    ASSERT_TRUE(app->OnContextInitialized());
    ASSERT_NE(nullptr, window(*app));
    EXPECT_FALSE(gtk_widget_get_visible(window(*app)));
    EXPECT_FALSE(app->isAppInitialized());

    app->navigateToNewShare(); // the menu's Share Files
    app->navigateToNewMessage();
    app->storePendingFiles({"/tmp/a"}, false, true);
    app->navigateToNewShare();
    app->storePendingFiles({"/tmp/b", "/tmp/c"}, true, true);

    ASSERT_TRUE(runMainContextUntil([&] { return gtk_widget_get_visible(window(*app)); }, 30s));
    ASSERT_TRUE(runMainContextUntil([&] { return m_record.drops.size() == 2 && routesSeen().size() == 3; }, 30s));
    EXPECT_TRUE(app->isAppInitialized());
    EXPECT_EQ(1, m_record.startups);
    EXPECT_EQ((std::vector<std::string>{"/share/new", "/message/new", "/share/new"}), routesSeen());
    EXPECT_EQ((std::list<std::string>{"/tmp/a"}), m_record.drops[0].paths);
    EXPECT_FALSE(m_record.drops[0].complete);
    EXPECT_EQ((std::list<std::string>{"/tmp/b", "/tmp/c"}), m_record.drops[1].paths);
    EXPECT_TRUE(m_record.drops[1].complete);
    // The host grants nothing by itself: only the chooser bridge's listing of a hand-over does.
    for (const char* path : {"/tmp/a", "/tmp/b", "/tmp/c"})
        EXPECT_FALSE(ferrovan::UserGrantedPaths::getInstance().isGranted(path)) << path;
    // The page's load event (its "onAppReady") may come before the view reports the load's end,
    // so only the deliveries are in a fixed order.
    std::vector<std::string> deliveries;
    const std::vector<std::string> events = testEvents();
    for (const std::string& event : events)
        if (event.rfind("route ", 0) == 0 || event.rfind("hand-over ", 0) == 0)
            deliveries.push_back(event);
    EXPECT_EQ((std::vector<std::string>{"route {\"route\":\"/share/new\"}", "route {\"route\":\"/message/new\"}",
                                        "hand-over {\"complete\":false,\"defer\":true,\"files\":1}",
                                        "route {\"route\":\"/share/new\"}",
                                        "hand-over {\"complete\":true,\"defer\":true,\"files\":2}"}),
              deliveries);
    for (const char* once : {"window-shown {}", "web-app-loaded {\"status\":200}"})
        EXPECT_EQ(1, std::count(events.begin(), events.end(), std::string(once))) << once;

    // A reload reports ready again: nothing starts again and nothing is handed over twice.
    webkit_web_view_reload(view(*app));
    ASSERT_TRUE(runMainContextUntil([&] { return readyReplies() == 2; }, 30s)) << readFile(m_dir.file("fv_app.log"));
    runMainContextUntil([] { return false; }, 300ms);
    EXPECT_EQ(1, m_record.startups);
    EXPECT_EQ(2u, m_record.drops.size());
    EXPECT_EQ(3u, routesSeen().size());

    // A route reaches the page as it was given, whatever it holds.
    const std::string odd = "/x'</script>\"\\y";
    app->getClientHandler()->navigateToAddress(odd);
    ASSERT_TRUE(runMainContextUntil([&] { return routesSeen().size() == 4; }, 30s));
    EXPECT_EQ(odd, routesSeen().back());

    app->closeMainWindow();
    ASSERT_TRUE(runLoopUntilQuit(*app));
    EXPECT_TRUE(app->getClientHandler()->isClosed());
    EXPECT_EQ(1, m_record.shutdowns);
}

// The handler makes the platform's preparation and runs it once, when its browser is made and before
// the page's bridges are wired.
TEST_F(BrowserHostTest, ThePlatformIsPreparedOnceBeforeTheBridgesAreWired)
{
    int made = 0;
    int inits = 0;
    int initsAtRegistration = -1;
    FerrovanCefApp::Options opts = options();
    opts.handlerParts.platformInit = [&made, &inits] {
        ++made;
        return std::make_unique<CountingPlatformInit>(inits);
    };
    const auto registerHandlers = opts.handlerParts.registerQueryHandlers;
    opts.handlerParts.registerQueryHandlers = [&initsAtRegistration, &inits, registerHandlers] {
        initsAtRegistration = inits;
        registerHandlers();
    };
    const auto app = makeApp(m_service.url(""), std::move(opts));
    ASSERT_TRUE(app->OnContextInitialized());
    ASSERT_TRUE(runMainContextUntil([&] { return app->getClientHandler()->getBrowser() != nullptr; }, 30s));
    EXPECT_EQ(1, made);
    EXPECT_EQ(1, inits);
    EXPECT_EQ(1, initsAtRegistration);

    app->closeMainWindow();
    ASSERT_TRUE(runLoopUntilQuit(*app));
    EXPECT_EQ(1, made);
    EXPECT_EQ(1, inits);
}

struct CloseRoad {
    const char* name;
    bool withholdCloseReport;
    std::function<void(BrowserHostTest&, FerrovanCefApp&)> close;
};

// Every road out ends the loop with the bridges shut down once, before their handlers are
// released; nothing queued for the page runs afterwards.
TEST_F(BrowserHostTest, EveryCloseRoadEndsEverythingOnce)
{
    const CloseRoad roads[] = {
        {"the window's close button", false,
         [](BrowserHostTest&, FerrovanCefApp& app) { gtk_window_close(GTK_WINDOW(app.getNativeWindow())); }},
        {"the page's onAppExit", false,
         [](BrowserHostTest& test, FerrovanCefApp& app) {
             test.runScript(app, "nativeAppBridge_IPC({request: JSON.stringify({method: 'onAppExit'}), "
                                 "onSuccess: function () {}, onFailure: function () {}})");
         }},
        {"the menu's Exit", false, [](BrowserHostTest&, FerrovanCefApp& app) { app.closeMainWindow(); }},
        {"a close report that never comes", true, [](BrowserHostTest&, FerrovanCefApp& app) { app.closeMainWindow(); }},
    };
    for (const CloseRoad& road : roads) {
        SCOPED_TRACE(road.name);
        m_record = Record();
        FerrovanCefApp::Options opts = options();
        opts.handlerParts.ignoreBrowserCloseReport = road.withholdCloseReport;
        opts.handlerParts.closeWatchdogMs = 500;
        const auto app = makeApp(m_service.url(""), std::move(opts));
        ASSERT_TRUE(app->OnContextInitialized());
        const std::size_t readyBefore = readyReplies();
        ASSERT_TRUE(runMainContextUntil([&] { return readyReplies() > readyBefore && m_record.startups == 1; }, 30s));

        road.close(*this, *app);
        ASSERT_TRUE(runLoopUntilQuit(*app));
        FvCefHandler* handler = app->getClientHandler();
        EXPECT_TRUE(handler->isClosed());
        EXPECT_EQ(1, m_record.shutdowns);
        EXPECT_TRUE(m_record.registryHeldHandlersAtShutdown);
        EXPECT_TRUE(ferrovan::QueryHandlerRegistry::getInstance().empty());

        // A late report of the browser's end changes nothing; a route asked for now reaches no page.
        const std::size_t routes = routesSeen().size();
        handler->OnBeforeClose(handler->getBrowser());
        handler->navigateToNewMessage();
        runMainContextUntil([] { return false; }, 300ms);
        EXPECT_EQ(1, m_record.shutdowns);
        EXPECT_EQ(routes, routesSeen().size());
    }
}

// A web application that cannot be reached, or whose certificate is not trusted, shows the error
// page, which offers to try again.
TEST_F(BrowserHostTest, AWebAppThatCannotBeShownGivesTheErrorPage)
{
    TestServiceOptions tls;
    tls.https = true;
    TestService secure(tls);
    const ClosedPort closed;
    const std::pair<const char*, std::string> cases[] = {
        {"nothing listens", closed.url("")},
        {"an untrusted certificate", secure.secureBaseUrl()},
    };
    for (const auto& [what, appUrl] : cases) {
        SCOPED_TRACE(what);
        m_record = Record();
        const auto app = makeApp(appUrl, options());
        ASSERT_TRUE(app->OnContextInitialized());
        ASSERT_TRUE(runMainContextUntil([&] { return showsErrorPage(*app); }, 30s))
            << readFile(m_dir.file("fv_app.log"));
        EXPECT_NE(std::string::npos, readFile(m_dir.file("fv_app.log")).find("Failed to load web app!"));
        EXPECT_EQ(0, m_record.startups);
        app->closeMainWindow();
        ASSERT_TRUE(runLoopUntilQuit(*app)) << readFile(m_dir.file("fv_app.log"));
    }
}

// The page processes this test process started.
std::vector<pid_t> webProcesses()
{
    std::vector<pid_t> found;
    for (Poco::DirectoryIterator it(std::string("/proc")), end; it != end; ++it) {
        const std::string name = it.name();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            stat = readFile("/proc/" + name + "/stat");
        } catch (const std::exception&) {
            continue;
        }
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state != 'Z')
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// A page process that dies is replaced and the page loaded again once; dying again soon after
// shows the error page instead of a reload loop.
TEST_F(BrowserHostTest, APageProcessThatDiesIsReloadedOnceThenTheErrorPageShows)
{
    // "Soon after" spans the reload between the two deaths, however long a busy machine takes.
    FerrovanCefApp::Options opts = options();
    opts.handlerParts.processEndWindowMs = 300000;
    const auto app = makeApp(m_service.url(""), opts);
    ASSERT_TRUE(app->OnContextInitialized());
    ASSERT_TRUE(runMainContextUntil([&] { return readyReplies() == 1; }, 30s));
    for (pid_t pid : webProcesses())
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(runMainContextUntil([&] { return readyReplies() == 2; }, 30s));
    EXPECT_EQ(1, m_record.startups);

    for (pid_t pid : webProcesses())
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(runMainContextUntil([&] { return showsErrorPage(*app); }, 30s));
    EXPECT_EQ(2u, readyReplies());
    app->closeMainWindow();
    ASSERT_TRUE(runLoopUntilQuit(*app));
    EXPECT_EQ(1, m_record.shutdowns);
}

const WindowMatch kProxyPrompt{GTK_TYPE_DIALOG, "Proxy Authentication"};
const char* const kAnswered = "fv-test-answered";

// Types `answer` ("user:password") into the proxy prompt and confirms it, or cancels it ("cancel").
void answerProxyPrompt(GtkWindow* prompt, const std::string& answer)
{
    // Until its modal loop returns, the window stays mapped: it is not a surplus one.
    g_object_set_data(G_OBJECT(prompt), kAnswered, GINT_TO_POINTER(1));
    if (answer == "cancel") {
        EXPECT_TRUE(GtkDriver::clickButton(GTK_WIDGET(prompt), "Cancel"));
        return;
    }
    const std::size_t colon = answer.find(':');
    // The user name is the entry shown in the clear, the password the hidden one.
    for (GtkWidget* entry : GtkDriver::descendants(GTK_WIDGET(prompt), GTK_TYPE_ENTRY))
        GtkDriver::setEntryText(entry, gtk_entry_get_visibility(GTK_ENTRY(entry)) ? answer.substr(0, colon)
                                                                                  : answer.substr(colon + 1));
    EXPECT_TRUE(GtkDriver::clickButton(GTK_WIDGET(prompt), "OK"));
}

std::string basicCredentials(const std::string& pair)
{
    return "Basic " + base64(pair);
}

// Turns down every proxy prompt the test did not expect, so a surplus one is counted instead of
// holding the test in its modal loop.
class SurplusPrompts {
public:
    explicit SurplusPrompts(const GtkDriver& driver)
        : m_driver(driver), m_source(g_timeout_add(100, &SurplusPrompts::poll, this))
    {
    }
    ~SurplusPrompts() { g_source_remove(m_source); }
    SurplusPrompts(const SurplusPrompts&) = delete;
    SurplusPrompts& operator=(const SurplusPrompts&) = delete;

    int count() const { return m_count; }

private:
    static gboolean poll(gpointer self)
    {
        auto* surplus = static_cast<SurplusPrompts*>(self);
        if (!surplus->m_driver.allDone())
            return G_SOURCE_CONTINUE;
        GtkWindow* prompt = GtkDriver::findMappedWindow(kProxyPrompt);
        if (prompt != nullptr && g_object_get_data(G_OBJECT(prompt), kAnswered) == nullptr) {
            ++surplus->m_count;
            GtkDriver::respond(prompt, GTK_RESPONSE_CANCEL);
        }
        return G_SOURCE_CONTINUE;
    }

    const GtkDriver& m_driver;
    guint m_source;
    int m_count = 0;
};

// The web application behind a proxy that wants a Basic pair. The user is asked; a pair the proxy
// refuses is never sent again, the user is asked again at once; the pair that let the page through
// goes to the transfer library. A cancelled prompt ends the load and keeps nothing. No log holds a
// password.
TEST_F(BrowserHostTest, ProxyCredentialsAreAskedForOnARealLoad)
{
    const std::string right = "ann:pw-Right-81q";
    const std::string wrong = "ann:pw-Wrong-27z";
    const struct {
        const char* name;
        std::vector<std::string> answers; // one prompt each
        bool loads;
    } rows[] = {
        {"the right pair", {right}, true},
        {"a wrong pair, then the right one", {wrong, right}, true},
        {"cancelled", {"cancel"}, false},
    };
    auto* library = fv_transfers::CFvTransfersGlobalConfig::getInstance();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_record = Record();
        library->setProxyCredentials("", "");
        ConnectProxy proxy(ConnectProxy::Credentials{"ann", "pw-Right-81q", "Staff"});
        GtkDriver driver;
        for (const std::string& answer : row.answers)
            driver.when(kProxyPrompt, [answer](GtkWindow* prompt) { answerProxyPrompt(prompt, answer); });
        const SurplusPrompts surplus(driver);
        const std::size_t readyBefore = readyReplies();

        const auto app = makeApp(m_service.url(""), options(), "http://127.0.0.1:" + std::to_string(proxy.port()));
        ASSERT_TRUE(app->OnContextInitialized());
        ASSERT_TRUE(runMainContextUntil([&] { return driver.allDone(); }, 60s)) << readFile(m_dir.file("fv_app.log"));
        if (row.loads)
            ASSERT_TRUE(runMainContextUntil([&] { return readyReplies() > readyBefore; }, 30s))
                << readFile(m_dir.file("fv_app.log"));
        else
            // The cancelled challenge fails the load, which shows the error page.
            ASSERT_TRUE(runMainContextUntil([&] { return showsErrorPage(*app); }, 30s));
        runMainContextUntil([] { return false; }, 500ms);

        EXPECT_EQ(0, surplus.count());
        // One challenge per prompt: nothing the user typed was sent twice.
        EXPECT_EQ(static_cast<int>(row.answers.size()), proxy.challengesSent());
        const std::vector<ConnectProxy::Request> requests = proxy.requests();
        EXPECT_EQ(row.answers.size() > 1 ? 1 : 0,
                  std::count_if(requests.begin(), requests.end(), [&](const ConnectProxy::Request& request) {
                      return request.proxyAuthorization == basicCredentials(wrong);
                  }));
        fv_transfers::ProxyConfig config;
        library->getProxyConfig(config, m_service.url(""));
        const std::vector<std::string> accepted = proxy.acceptedCredentials();
        if (row.loads) {
            EXPECT_FALSE(accepted.empty());
            EXPECT_TRUE(std::all_of(accepted.begin(), accepted.end(), [&](const auto& pair) { return pair == right; }));
            EXPECT_EQ(right, config.userName + ":" + config.password);
            EXPECT_EQ(1, m_record.startups);
        } else {
            EXPECT_TRUE(accepted.empty());
            EXPECT_EQ("", config.userName + config.password);
            EXPECT_EQ(readyBefore, readyReplies());
            EXPECT_EQ(0, m_record.startups);
        }

        app->closeMainWindow();
        ASSERT_TRUE(runLoopUntilQuit(*app));
    }
    library->setProxyCredentials("", "");
    const std::string logs = allLogs(m_dir.path());
    EXPECT_NE(std::string::npos, logs.find("Received request from CEF for credentials, proxy: 1"));
    for (const char* secret : {"pw-Right-81q", "pw-Wrong-27z"})
        EXPECT_EQ(std::string::npos, logs.find(secret)) << secret;
}

} // namespace
