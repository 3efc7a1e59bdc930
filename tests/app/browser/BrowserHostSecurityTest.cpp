/*
 * Tests that a page shown in the real host window over a real WebKit view cannot take the window
 * elsewhere, open a second view, load local or inline addresses, use the bridge from a foreign
 * frame or save anything. The fixture starts GTK, points the logger at its folder, prepares the
 * app folder and starts the app with a bridge handler that counts queries, then waits for the web
 * application to reach that bridge. A ViewWitness hooks WebKit signals class-wide, so it records
 * the policy questions, load starts and downloads of every view. Each Attempt row loads a fixture
 * page, acts, waits until the host was consulted, then checks the log, the desktop browser
 * launches, the window's address, the view count and the bridge.
 */
#include "app/browser/TestAppWindow.h"
#include "app/shell/FixedBundleInfo.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/FakeDesktopHandlers.h"
#include "support/gui/GtkDriver.h"
#include "support/gui/MainContextWait.h"
#include "support/service/TestService.h"

#include "bridge/QueryHandlerNativeApp.h"
#include "bridge/QueryHandlerRegistry.h"
#include "browser/FerrovanCefApp.h"
#include "browser/LocalPages.h"
#include "browser/PendingFilesStore.h"
#include "host/linux/CefBrowserLinux.h"
#include "host/linux/CefUiThreadLinux.h"
#include "shell/AppEnvironment.h"
#include "shell/AppSettings.h"
#include "shell/BrowserSettings.h"
#include "shell/CommandLineArguments.h"
#include "shell/FerrovanLogger.h"
#include "shell/linux/UiTaskQueueLinux.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

// Registered as the name of the counting handler and listed as the only bridge name; askTheBridge
// calls the page function of the same name.
const char* const kNativeApp = "nativeAppBridge_IPC";
// blockedLines counts this text in the whole log, so callers compare against a count taken before
// the attempt.
const char* const kBlocked = "Navigation blocked.";

// GIO reads the desktop's handlers once, so they are written before any test touches GIO.
FakeDesktopHandlers& handlers()
{
    // Built on first call and kept for the whole program, so every test shares one instance; SetUp
    // and each attempt clear its recorded calls instead of replacing it.
    static FakeDesktopHandlers instance;
    return instance;
}

// The program's own bridge, counting every query that reaches it.
class CountingNativeApp : public ferrovan::CQueryHandlerNativeApp {
public:
    // Keeps a reference to the fixture's counter, so the handler must not outlive it; TearDown
    // clears the registry before the fixture is destroyed.
    explicit CountingNativeApp(std::size_t& queries) : m_queries(queries) {}
    bool OnQuery(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                 std::int64_t queryId, const fvcef::CefString& request, bool persistent,
                 fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> callback) override
    {
        // Counted before delegating, so queries the base handler refuses still count; startApp
        // treats the first count as the sign that the web application reached its bridge.
        ++m_queries;
        return CQueryHandlerNativeApp::OnQuery(browser, frame, queryId, request, persistent, callback);
    }

private:
    std::size_t& m_queries;
};

// What the views were asked and did, seen ahead of any handler of the host, whatever it decides.
class ViewWitness {
public:
    // One decide-policy emission: its decision type, the request's address, and whether the
    // navigation came from a user gesture, which stays false for response decisions.
    struct Question {
        WebKitPolicyDecisionType type;
        std::string url;
        bool gesture;
    };

    // Emission hooks belong to the signal, not to one instance, so a witness built before the app
    // also sees views and contexts the app creates later.
    ViewWitness()
    {
        hook(WEBKIT_TYPE_WEB_VIEW, "decide-policy", &ViewWitness::onDecidePolicy);
        hook(WEBKIT_TYPE_WEB_VIEW, "load-changed", &ViewWitness::onLoadChanged);
        hook(WEBKIT_TYPE_WEB_CONTEXT, "download-started", &ViewWitness::onDownloadStarted);
    }
    ViewWitness(const ViewWitness&) = delete;
    ViewWitness& operator=(const ViewWitness&) = delete;
    ~ViewWitness()
    {
        // Each hook holds this as its data, so leaving one installed would call into a destroyed
        // witness during a later test.
        for (const auto& [signal, id] : m_hooks)
            g_signal_remove_emission_hook(signal, id);
    }

    // With byUser false any gesture matches; with true only gesture-marked questions do, e.g. a
    // scripted navigation matches asked(type, url) but not asked(type, url, true).
    bool asked(WebKitPolicyDecisionType type, const std::string& url, bool byUser = false) const
    {
        return std::any_of(questions.begin(), questions.end(),
                           [&](const Question& q) { return q.type == type && q.url == url && (q.gesture || !byUser); });
    }

    std::vector<Question> questions;
    std::vector<std::string> loadsStarted;
    int downloads = 0;

private:
    using Hook = gboolean (*)(GSignalInvocationHint*, guint, const GValue*, gpointer);

    void hook(GType type, const char* name, Hook function)
    {
        // Signals exist once their class does.
        gpointer klass = g_type_class_ref(type);
        const guint signal = g_signal_lookup(name, type);
        g_type_class_unref(klass);
        // Both the signal id and the hook id are kept, since removing an emission hook needs the
        // pair.
        m_hooks.emplace_back(signal, g_signal_add_emission_hook(signal, 0, function, this, nullptr));
    }

    static gboolean onDecidePolicy(GSignalInvocationHint*, guint, const GValue* values, gpointer self)
    {
        // values[0] is the emitting view; the decision and its type follow as the signal's first
        // two parameters.
        auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&values[1]));
        const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
        Question question{type, {}, false};
        // A response decision carries no navigation action, so its address comes from the
        // response's request and it is never marked as a gesture; navigation and new-window
        // decisions both take the other branch.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            question.url = webkit_uri_request_get_uri(
                webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
        } else {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            question.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            question.gesture = webkit_navigation_action_is_user_gesture(action);
        }
        static_cast<ViewWitness*>(self)->questions.push_back(question);
        // Returning TRUE keeps the hook for later emissions; FALSE would remove it after its first
        // call.
        return TRUE;
    }

    static gboolean onLoadChanged(GSignalInvocationHint*, guint, const GValue* values, gpointer self)
    {
        auto* view = static_cast<WebKitWebView*>(g_value_get_object(&values[0]));
        // The view may have no address yet at load start; that case is recorded as an empty
        // string.
        const char* uri = webkit_web_view_get_uri(view);
        if (static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1])) == WEBKIT_LOAD_STARTED)
            static_cast<ViewWitness*>(self)->loadsStarted.push_back(uri != nullptr ? uri : "");
        return TRUE;
    }

    // Hooked on the web context type, so a download started through any context is counted.
    static gboolean onDownloadStarted(GSignalInvocationHint*, guint, const GValue*, gpointer self)
    {
        ++static_cast<ViewWitness*>(self)->downloads;
        return TRUE;
    }

    // Pairs of signal id and emission hook id, one per hook.
    std::vector<std::pair<guint, gulong>> m_hooks;
};

// Every regular file under `root`, recursively.
std::set<std::string> filesUnder(const std::string& root)
{
    // An explicit stack rather than recursion; symbolic links are skipped both as folders and as
    // files, so the walk never leaves the tree or loops, and a missing root yields an empty set.
    std::set<std::string> found;
    std::vector<Poco::File> pending{Poco::File(root)};
    while (!pending.empty()) {
        Poco::File folder = pending.back();
        pending.pop_back();
        if (!folder.exists() || !folder.isDirectory() || folder.isLink())
            continue;
        std::vector<Poco::File> children;
        folder.list(children);
        for (const Poco::File& child : children) {
            if (child.isLink())
                continue;
            if (child.isDirectory())
                pending.push_back(child);
            else
                found.insert(child.path());
        }
    }
    return found;
}

// The result slot of one asynchronous script run; the callback fills value and then sets done.
struct Evaluation {
    bool done = false;
    std::string value;
};

// The real host and window over a real view, the web application being the test service's page;
// each attempt runs from one of the service's fixture pages, loaded into the same window.
class BrowserHostSecurityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before GTK starts, so no earlier test's browser launches remain.
        m_handlers.clear();
        ASSERT_TRUE(GtkDriver::startGtk());
        // Set before the app folder and app exist, so everything they log lands in the file that
        // log() reads.
        ferrovan::CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log"));
        m_settings = prepareAppFolder(m_dir);
        startApp();
    }

    void TearDown() override
    {
        if (m_app) {
            // The window is closed and the client handler awaited before the app is destroyed, so
            // teardown does not free it under pending close work.
            m_app->closeMainWindow();
            EXPECT_TRUE(runMainContextUntil([&] { return m_app->getClientHandler()->isClosed(); }, 30s));
            m_app.reset();
        }
        // Removing the handlers drops the counting handler that refers to m_queries, and emptying
        // pending files keeps one test's files out of the next.
        ferrovan::QueryHandlerRegistry::getInstance().clear();
        ferrovan::PendingFilesStore::getInstance().takeAll();
        // The condition is never true, so this runs the main context for the full 200
        // milliseconds, draining queued work before the logger goes.
        runMainContextUntil([] { return false; }, 200ms);
        ferrovan::CFerrovanLogger::destroyInstance();
    }

public:
    void startApp()
    {
        FerrovanCefApp::Options options;
        options.handlerParts.registerQueryHandlers = [this] {
            ferrovan::QueryHandlerRegistry::getInstance().addHandler(kNativeApp, new CountingNativeApp(m_queries));
        };
        // Both transfer managers are null shared pointers, so the host has no real upload or
        // download machinery in these tests.
        options.handlerParts.uploadManager = [] { return Poco::SharedPtr<fv_transfers::CUploadManager>(); };
        options.handlerParts.downloadManager = [] { return Poco::SharedPtr<fv_transfers::CDownloadManager>(); };
        options.bridgeNames = [] { return std::vector<std::string>{kNativeApp}; };
        options.extensionsDirectory = FV_WEB_EXTENSIONS_BUILD_DIR;
        // The service's root address is given as the web application's address.
        m_app = makeTestApp(m_dir, m_settings, m_service.url(""), std::move(options));
        ASSERT_TRUE(m_app->OnContextInitialized());
        // Visible alone is not enough: the wait also needs a bridge query, which comes only once
        // the web application page has loaded and run.
        ASSERT_TRUE(runMainContextUntil(
            [&] { return gtk_widget_get_visible(GTK_WIDGET(m_app->getNativeWindow())) && m_queries > 0; }, 30s))
            << log();
    }

    WebKitWebView* view() const
    {
        auto* browser = dynamic_cast<ferrovan::CefBrowserLinux*>(m_app->getClientHandler()->getBrowser().get());
        return browser != nullptr ? browser->getWebView() : nullptr;
    }

    std::string log() const { return readFile(m_dir.file("fv_app.log")); }

    std::size_t blockedLines() const
    {
        const std::string text = log();
        std::size_t count = 0;
        for (std::size_t at = text.find(kBlocked); at != std::string::npos; at = text.find(kBlocked, at + 1))
            ++count;
        return count;
    }

    // show compares this count before and after loading, so showing the same fixture again is
    // still detected.
    std::size_t loadsOf(const std::string& fixture) const
    {
        std::size_t count = 0;
        for (const Json::Value& report : m_service.pageReports("fixture-loaded"))
            if (report["args"][0].asString() == fixture)
                ++count;
        return count;
    }

    std::string fixtureUrl(const std::string& page, const std::string& host = "127.0.0.1") const
    {
        std::string url = m_service.url("/app/fixtures/" + page);
        return url.replace(url.find("127.0.0.1"), 9, host);
    }

    // Loads a fixture page as the program loads the web application, and waits for its script.
    void show(const std::string& fixture)
    {
        const std::size_t before = loadsOf(fixture);
        // Loaded through the browser's main frame, the way the program loads the web application.
        m_app->getClientHandler()->getBrowser()->GetMainFrame()->LoadURL(fixtureUrl(fixture + ".html"));
        ASSERT_TRUE(runMainContextUntil([&] { return loadsOf(fixture) > before; }, 30s)) << log();
    }

    std::string evaluate(const std::string& script)
    {
        // A deque keeps earlier elements where they are when one is added, and entries are never
        // removed, so the pointer given to the callback stays valid even if it arrives after the
        // wait gave up.
        Evaluation& evaluation = m_evaluations.emplace_back();
        webkit_web_view_evaluate_javascript(
            view(), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* evaluation = static_cast<Evaluation*>(data);
                GError* error = nullptr;
                if (JSCValue* value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
                    char* text = jsc_value_to_string(value);
                    evaluation->value = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    // A failed run becomes text starting with "error: ", so click's comma check
                    // fails and shows it.
                    evaluation->value = std::string("error: ") + error->message;
                    g_error_free(error);
                }
                evaluation->done = true;
            },
            &evaluation);
        EXPECT_TRUE(runMainContextUntil([&] { return evaluation.done; }, 30s)) << script;
        return evaluation.value;
    }

    // What the user does: the left button pressed and released over the element's middle.
    void click(const std::string& id)
    {
        // The element's centre in viewport pixels, returned as "x,y" and truncated to whole pixels
        // below.
        const std::string where =
            evaluate("(function () { var r = document.getElementById('" + id +
                     "').getBoundingClientRect(); return (r.left + r.width / 2) + ',' + (r.top + r.height / 2); })()");
        const std::size_t comma = where.find(',');
        ASSERT_NE(std::string::npos, comma) << where;
        GtkWidget* widget = GTK_WIDGET(view());
        GdkWindow* window = gtk_widget_get_window(widget);
        int x = static_cast<int>(std::atof(where.substr(0, comma).c_str()));
        int y = static_cast<int>(std::atof(where.substr(comma + 1).c_str()));
        // A widget without its own GdkWindow gets events in its parent window's coordinates, so
        // its allocation offset is added.
        if (!gtk_widget_get_has_window(widget)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(widget, &allocation);
            x += allocation.x;
            y += allocation.y;
        }
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
        // Motion first puts the pointer over the element before the press; the release carries the
        // button-1 state a real release has.
        for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            if (type == GDK_MOTION_NOTIFY) {
                // gdk_event_free drops the event's reference to its window, so one is taken here
                // to keep the view's window alive.
                event->motion.window = GDK_WINDOW(g_object_ref(window));
                event->motion.send_event = TRUE;
                event->motion.time = GDK_CURRENT_TIME;
                event->motion.x = x;
                event->motion.y = y;
            } else {
                event->button.window = GDK_WINDOW(g_object_ref(window));
                event->button.send_event = TRUE;
                event->button.time = GDK_CURRENT_TIME;
                event->button.x = x;
                event->button.y = y;
                event->button.button = 1;
                if (type == GDK_BUTTON_RELEASE)
                    event->button.state = GDK_BUTTON1_MASK;
            }
            gdk_event_set_device(event, pointer);
            // Dispatched synchronously into GTK, then the event is freed.
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
    }

    // One query of the page's own through its bridge: "answered", or what came instead.
    std::string askTheBridge()
    {
        // Only a report added after this count answers this query; the last one is read.
        const std::size_t before = m_service.pageReports("bridge-answer").size();
        // The script ends in 'asked' so evaluate returns a string instead of the bridge call's
        // value.
        evaluate("window.nativeAppBridge_IPC({request: JSON.stringify({method: 'supportedMethods'}),"
                 " onSuccess: function () { fvReport('bridge-answer', ['answered']); },"
                 " onFailure: function (code, text) { fvReport('bridge-answer', ['failed: ' + text]); }}); 'asked'");
        if (!runMainContextUntil([&] { return m_service.pageReports("bridge-answer").size() > before; }, 30s))
            return "no answer";
        return m_service.pageReports("bridge-answer").back()["args"][0].asString();
    }

    // The web application at `url` is there and has reached its bridge.
    bool loadedApp(const std::string& url) const
    {
        // The address must match exactly, and the reply test looks at every reply reported so far,
        // not only new ones.
        const std::vector<Json::Value> ready = m_service.pageReports("reply");
        return webkit_web_view_get_uri(view()) == url &&
               std::any_of(ready.begin(), ready.end(),
                           [](const Json::Value& reply) { return reply["args"][1].asString() == "supportedMethods"; });
    }

    int viewCount() const
    {
        int count = 0;
        // Counts web views under every toplevel window, so a popup window or a second view in the
        // same window raises it above one.
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next)
            count += static_cast<int>(GtkDriver::descendants(GTK_WIDGET(item->data), WEBKIT_TYPE_WEB_VIEW).size());
        g_list_free(toplevels);
        return count;
    }

    std::vector<std::string> historyUrls() const
    {
        // Back list, forward list, then the current item; only the list nodes are freed, as the
        // items belong to the history list.
        std::vector<std::string> urls;
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view());
        GList* back = webkit_back_forward_list_get_back_list(list);
        GList* forward = webkit_back_forward_list_get_forward_list(list);
        for (GList* items : {back, forward})
            for (GList* item = items; item != nullptr; item = item->next)
                urls.push_back(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(item->data)));
        if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list))
            urls.push_back(webkit_back_forward_list_item_get_uri(current));
        g_list_free(back);
        g_list_free(forward);
        return urls;
    }

    FakeDesktopHandlers& m_handlers = handlers(); // first: before anything reaches GIO
    TempDir m_dir;
    TestService m_service;
    // Constructed before SetUp starts the app, so its hooks are in place for the first load.
    ViewWitness m_witness;
    ferrovan::UiTaskQueueLinux m_queue;
    // Depends on m_queue, which is declared and so constructed before it.
    ferrovan::CefUiThreadLinux m_uiThread{m_queue};
    Poco::SharedPtr<ferrovan::AppSettings> m_settings;
    std::size_t m_queries = 0;
    std::deque<Evaluation> m_evaluations;
    std::unique_ptr<FerrovanCefApp> m_app;
    // Declared last, so it is constructed last and destroyed first.
    Watchdog m_watchdog{"browser host security test", 110s};
};

// One row of the first test, run in table order in the same window.
struct Attempt {
    const char* what;
    const char* fixture;
    std::function<void(BrowserHostSecurityTest&)> act;
    // Whether the host has had its say.
    std::function<bool(const BrowserHostSecurityTest&)> decided;
    bool logsBlocked;
    std::string toBrowser; // the address the desktop's browser gets, empty for none
    // Extra assertions run after the common ones; by default none.
    std::function<void(const BrowserHostSecurityTest&)> check = [](const BrowserHostSecurityTest&) {};
    // Where the window goes when the attempt is the web application's own; empty: the page stays.
    std::string landsOn = std::string();
};

std::function<void(BrowserHostSecurityTest&)> clicking(const std::string& id)
{
    return [id](BrowserHostSecurityTest& test) { test.click(id); };
}

std::function<void(BrowserHostSecurityTest&)> running(const std::string& script)
{
    // The appended 'ran' makes every script return a string, whatever its own last value is.
    return [script](BrowserHostSecurityTest& test) { test.evaluate(script + "; 'ran'"); };
}

// Scripts run from the test count as the user's doing, and so does what they start within the
// view's second of grace; a page's own timer after that does not.
std::function<void(BrowserHostSecurityTest&)> navigatingLater(const std::string& url)
{
    // The 1500 millisecond delay puts the navigation past the view's second of grace.
    return running("window.setTimeout(function () { window.location = '" + url + "'; }, 1500)");
}

std::function<bool(const BrowserHostSecurityTest&)> asked(WebKitPolicyDecisionType type, const std::string& url)
{
    return [type, url](const BrowserHostSecurityTest& test) { return test.m_witness.asked(type, url); };
}

// Asked before the navigation starts, as the user's doing.
std::function<bool(const BrowserHostSecurityTest&)> followedByUser(const std::string& url)
{
    return [url](const BrowserHostSecurityTest& test) {
        return test.m_witness.asked(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, url, true);
    };
}

std::function<bool(const BrowserHostSecurityTest&)> reported(const std::string& call, const std::string& first)
{
    // True once any report of that call has first as its first argument.
    return [call, first](const BrowserHostSecurityTest& test) {
        const std::vector<Json::Value> reports = test.m_service.pageReports(call);
        return std::any_of(reports.begin(), reports.end(),
                           [&](const Json::Value& report) { return report["args"][0].asString() == first; });
    };
}

bool isLocalOrInline(const std::string& url)
{
    // A prefix test: rfind starting at position zero can only match at the start.
    return url.rfind("file:", 0) == 0 || url.rfind("data:", 0) == 0;
}

} // namespace

// Whatever a page tries, the window keeps its page: other places open in the desktop's browser or
// nowhere, never in a second view; local files never load, the bridge stays the web application's
// and nothing is saved.
TEST_F(BrowserHostSecurityTest, APageCannotTakeTheWindowElsewhere)
{
    const auto response = WEBKIT_POLICY_DECISION_TYPE_RESPONSE;
    // The address the steering fixture's foreign frame sends the window to; its decided condition
    // waits for that navigation question.
    const std::string steered = m_service.url("/app?scenario=none");
    // Loaded by the one attempt the host allows, which also sets landsOn to it.
    const std::string ownAddress = m_service.url("/app?scenario=supportedMethods");
    const Attempt attempts[] = {
        {"the user follows a link to another host", "links", clicking("other-host"),
         followedByUser("http://example.invalid/"), true, ""},
        {"the user follows a link to a local file", "links", clicking("local-file"),
         reported("link-clicked", "local-file"), false, ""},
        {"the user follows a link to a data address", "links", clicking("data"),
         followedByUser("data:text/html,%3Cp%3Edata%3C/p%3E"), true, ""},
        {"a window of a web page", "popup", clicking("other-origin"),
         [](const BrowserHostSecurityTest&) { return !handlers().browserCalls().empty(); }, false,
         fixtureUrl("popup-target.html", "localhost")},
        {"a window of a local file", "popup", clicking("local-file"), reported("window-open", "local-file"), false, ""},
        {"the page sends itself to a local file", "fileurl", running("location = 'file:///etc/passwd'"),
         [](const BrowserHostSecurityTest&) { return true; }, false, ""},
        {"the page sends itself to a data address", "links", navigatingLater("data:text/html,<p>x"),
         asked(response, "data:text/html,<p>x"), true, ""},
        {"a redirect to another origin", "links", navigatingLater("/app/fixtures/redirect"),
         asked(response, fixtureUrl("landing.html", "localhost")), true, ""},
        {"a download the page starts", "download", clicking("download"), asked(response, fixtureUrl("file.bin")), false,
         ""},
        {"a frame of another origin sends the window to the web application", "steering",
         [](BrowserHostSecurityTest&) {}, asked(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, steered), true, ""},
        {"the web application sends itself to its own address", "links", navigatingLater(ownAddress),
         [ownAddress](const BrowserHostSecurityTest& test) { return test.loadedApp(ownAddress); }, false, "",
         [](const BrowserHostSecurityTest&) {}, ownAddress},
        {"a frame of another origin", "iframe", [](BrowserHostSecurityTest&) {}, reported("frame-bridge", "undefined"),
         false, "",
         [](const BrowserHostSecurityTest& test) {
             // The frame's report must show the bridge as undefined and a call that threw, with no
             // reply or failure reported back.
             const Json::Value report = test.m_service.pageReports("frame-bridge").back();
             EXPECT_EQ("undefined", report["args"][1].asString());
             EXPECT_EQ(0u, report["args"][3].asString().rfind("threw", 0)) << report;
             EXPECT_TRUE(test.m_service.pageReports("frame-bridge-reply").empty());
             EXPECT_TRUE(test.m_service.pageReports("frame-bridge-failure").empty());
         }},
    };
    // Snapshot of the home folder before any attempt, compared after all of them so nothing is
    // saved there.
    const std::set<std::string> homeBefore = filesUnder(Poco::Path::home());
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        show(attempt.fixture);
        // Cleared after the fixture loads, so only launches caused by this attempt count.
        handlers().clear();
        const std::size_t blocked = blockedLines();
        const std::size_t queries = m_queries;
        attempt.act(*this);
        ASSERT_TRUE(runMainContextUntil([&] { return attempt.decided(*this); }, 20s)) << log();
        if (attempt.logsBlocked) {
            EXPECT_TRUE(runMainContextUntil([&] { return blockedLines() > blocked; }, 30s)) << log();
        }
        // With nothing expected, it still waits two seconds so a late launch is caught; an
        // expected launch gets thirty.
        const std::vector<std::string> launched = handlers().awaitBrowserCalls(1, attempt.toBrowser.empty() ? 2s : 30s);
        EXPECT_EQ(attempt.toBrowser.empty() ? std::vector<std::string>{} : std::vector<std::string>{attempt.toBrowser},
                  launched);
        // The window keeps the fixture page unless the row names where the web application goes.
        EXPECT_EQ(attempt.landsOn.empty() ? fixtureUrl(std::string(attempt.fixture) + ".html") : attempt.landsOn,
                  webkit_web_view_get_uri(view()));
        EXPECT_EQ(1, viewCount());
        // A page that stays makes no new bridge queries; the own-address row loads the web
        // application, which queries again.
        if (attempt.landsOn.empty()) {
            EXPECT_EQ(queries, m_queries);
        }
        attempt.check(*this);
        // Asked after every row, so a refused attempt that broke the bridge fails at its own row.
        EXPECT_EQ("answered", askTheBridge()) << "a refused attempt leaves the page's bridge as it was";
    }
    EXPECT_EQ(0u, loadsOf("landing"));
    EXPECT_EQ(0u, loadsOf("popup-target"));
    EXPECT_EQ(0, m_witness.downloads);
    // Every home file, and no file named like the fixture download anywhere in the test folder.
    EXPECT_EQ(homeBefore, filesUnder(Poco::Path::home()));
    for (const std::string& file : filesUnder(m_dir.path()))
        EXPECT_EQ(std::string::npos, file.find("file.bin")) << file;
    // Both started loads and the final history must be free of file: and data: addresses.
    for (const std::string& url : m_witness.loadsStarted)
        EXPECT_FALSE(isLocalOrInline(url)) << url;
    for (const std::string& url : historyUrls())
        EXPECT_FALSE(isLocalOrInline(url)) << url;
}

// A blank page asks the policy nothing: the window would stay white for good. The error page takes
// its place, offering the web application again (its button is the local pages' own test).
TEST_F(BrowserHostSecurityTest, APageThatBlanksItselfGetsTheErrorPage)
{
    std::string retry;
    // The retry address is encoded with '@' among the reserved characters, matching how the
    // expected error page address is built.
    Poco::URI::encode(m_service.url("/app"), "!#$&'()*+,/:;=?@[]%", retry);
    const std::string errorPage = ferrovan::localPageUrl(ferrovan::kErrorPage) + "?retry=" + retry;
    // Both the assignment and replace are tried, each from a fresh links page, and each must end
    // on the error page.
    for (const char* script : {"location.href = 'about:blank'", "document.location.replace('about:blank')"}) {
        SCOPED_TRACE(script);
        show("links");
        running(script)(*this);
        EXPECT_TRUE(runMainContextUntil([&] { return errorPage == webkit_web_view_get_uri(view()); }, 30s))
            << webkit_web_view_get_uri(view()) << log();
    }
    // The error page replaces the page in the same view; no second view appears.
    EXPECT_EQ(1, viewCount());
}
