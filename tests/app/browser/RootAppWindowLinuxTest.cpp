/*
 * Runs the main application window under GTK on the tests' X display, with a real web view, a real
 * settings file in a temporary directory and the test service's page. openWindow builds a window
 * from AppSettings through config, adds the browser view with the shared RecordingClient, waits
 * for the load, then activates the window and waits until it is mapped. Placement tests attach
 * window event catchers either to a WindowPlacementSaver, whose scheduler is captured so writes
 * happen only on flush, or to RecordingWindowEvents, which turns reports into strings. Maximising
 * and iconifying go straight through X, since the display has no window manager.
 */
#include "app/browser/RecordingClient.h"
#include "app/browser/RecordingMenuCallback.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/GtkDriver.h"
#include "support/gui/MainContextWait.h"
#include "support/service/TestService.h"

#include "AppConfig.h"
#include "browser/RootAppWindow.h"
#include "browser/WindowEventCatcher.h"
#include "browser/WindowPlacementSaver.h"
#include "host/linux/CefUiThreadLinux.h"
#include "shell/AppSettings.h"
#include "shell/BrowserSettings.h"
#include "shell/FerrovanLogger.h"
#include "shell/linux/UiTaskQueueLinux.h"

#include <Poco/File.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// After gtest: X11's macros take names gtest uses.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace fv_test;
using ferrovan::AppSettings;
using ferrovan::IWindowEventCatcher;
using ferrovan::RootAppWindow;
using ferrovan::ScreenRect;
using ferrovan::WindowPlacementSaver;

namespace {

// Upper bound for every wait here; the Watchdog member ends a stuck run after 110 seconds overall.
constexpr std::chrono::seconds kDeadline{30};

// A window's outer position and size as GTK reports them, compared as a whole; operator<< lets
// gtest print one on failure.
struct Frame {
    int x, y, width, height;

    bool operator==(const Frame& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

std::ostream& operator<<(std::ostream& out, const Frame& f)
{
    return out << "{" << f.x << ", " << f.y << ", " << f.width << ", " << f.height << "}";
}

Frame frameOf(GtkWindow* window)
{
    Frame frame{};
    // Both values come from GTK's own record of the window.
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
    return frame;
}

// What a window manager does to a window, done the way one does it, since the tests' display has
// none: the state goes into the window's _NET_WM_STATE, and iconifying unmaps the window.
class WindowManagerStandIn {
public:
    // The window must already be realised, since the X window id is read from its GdkWindow;
    // openWindow's wait for mapping ensures that.
    explicit WindowManagerStandIn(GtkWindow* window)
        : m_display(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))),
          m_window(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))))
    {
    }

    void setMaximized(bool maximized)
    {
        // Maximised is written as both the vertical and the horizontal maximised atoms, replacing
        // the whole property as two 32-bit items; restoring deletes the property.
        const Atom state = XInternAtom(m_display, "_NET_WM_STATE", False);
        if (maximized) {
            const Atom values[] = {XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                                   XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
            XChangeProperty(m_display, m_window, state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(values), 2);
        } else {
            XDeleteProperty(m_display, m_window, state);
        }
        // XFlush sends the request to the server without waiting for it to be handled.
        XFlush(m_display);
    }

    void iconify()
    {
        // Unmapping is what iconifying does to the window; the moved-while-iconified case waits
        // until GDK reports the iconified state.
        XUnmapWindow(m_display, m_window);
        XFlush(m_display);
    }

    void restore()
    {
        // Maps the window again, undoing iconify.
        XMapWindow(m_display, m_window);
        XFlush(m_display);
    }

private:
    Display* m_display;
    ::Window m_window;
};

// Keeps what a catcher reports, in order.
class RecordingWindowEvents : public IWindowEventCatcher::IEventHanlder {
public:
    void onWindowResized(int width, int height, bool maximized) override
    {
        events.push_back("size " + std::to_string(width) + "x" + std::to_string(height) +
                         (maximized ? " maximized" : ""));
    }
    // Called with top first but recorded as "move left,top", so "move 200,150" means x 200, y 150.
    void onWindowMoved(int top, int left) override
    {
        events.push_back("move " + std::to_string(left) + "," + std::to_string(top));
    }

    // A linear search: saw ignores order, which only events keeps.
    bool saw(const std::string& event) const
    {
        for (const std::string& seen : events)
            if (seen == event)
                return true;
        return false;
    }

    std::vector<std::string> events;
};

// The main window over a real web context and the test service's page, with its placement in a
// real settings file.
class RootAppWindowLinuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTK starts before any widget is touched; the log goes into the temporary directory.
        ASSERT_TRUE(GtkDriver::startGtk());
        ferrovan::CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log"));
    }

    void TearDown() override
    {
        // Every window is closed, and the wait lasts until the client has seen as many closes as
        // creations before the references are dropped and the logger goes.
        for (auto& window : m_windows)
            window->close();
        runMainContextUntil([&] { return m_client->closed == m_client->created; }, kDeadline);
        m_windows.clear();
        runReady(nullptr);
        ferrovan::CFerrovanLogger::destroyInstance();
    }

    ferrovan::RootWindowConfig config(const AppSettings& settings)
    {
        ferrovan::RootWindowConfig config;
        // Bounds are taken from the settings in left, top, width, height order.
        config.bounds = {settings.getLeft(), settings.getTop(), settings.getWidth(), settings.getHeight()};
        config.maximized = settings.isMaximized();
        config.menuCallback = &m_menuCallback;
        config.browserSettings = ferrovan::makeBrowserSettings(m_dir.file("data"), m_dir.file("cache"),
                                                               m_dir.file("browser.log"), "FerrovanTest/1.0", true);
        // nativeAppBridge_IPC is the only bridge name in these windows.
        config.bridgeNames = {"nativeAppBridge_IPC"};
        config.webAppUrl = m_service.url("/app");
        config.resourcesDirectory = m_dir.path();
        // The web extensions come from the build tree.
        config.extensionsDirectory = FV_WEB_EXTENSIONS_BUILD_DIR;
        return config;
    }

    // A window with its view loaded, shown, and placed where it was asked to be.
    RootAppWindow& openWindow(const AppSettings& settings)
    {
        // Throws rather than asserting, because this returns a reference and gtest's ASSERT macros
        // only work in functions returning void.
        fvcef::CefRefPtr<RootAppWindow> window = ferrovan::createRootAppWindow(config(settings));
        if (!window)
            throw std::runtime_error("no window");
        m_windows.push_back(window);
        // Loads are counted before the view is added, so the wait needs a new one.
        const std::size_t loads = m_client->loadEnds.size();
        EXPECT_TRUE(window->addBrowserView(m_client, m_service.url("/app")));
        EXPECT_TRUE(runMainContextUntil([&] { return m_client->loadEnds.size() > loads; }, kDeadline));
        // The window stays hidden until activate, as the first test checks.
        window->activate();
        EXPECT_TRUE(
            runMainContextUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkWindow(*window))); }, kDeadline));
        return *window;
    }

    // The native handle is the GTK window; after close it is null.
    static GtkWindow* gtkWindow(RootAppWindow& window) { return static_cast<GtkWindow*>(window.getNativeWindow()); }

    std::string settingsPath() const { return m_dir.file("fv_settings.json"); }

    // The file's content is {"window": ...} with the given object inside.
    void writeSettings(const std::string& window) { writeFile(settingsPath(), R"({"window": )" + window + "}"); }

    TempDir m_dir;
    TestService m_service;
    ferrovan::UiTaskQueueLinux m_queue;
    // Declared after m_queue because it is built from it, and members are initialised in
    // declaration order.
    ferrovan::CefUiThreadLinux m_uiThread{m_queue};
    RecordingMenuCallback m_menuCallback;
    // One client serves every window, so its counters add up across windows.
    fvcef::CefRefPtr<RecordingClient> m_client{new RecordingClient};
    std::vector<fvcef::CefRefPtr<RootAppWindow>> m_windows;
    Watchdog m_watchdog{"main window test", std::chrono::seconds(110)};
};

// Once the display has answered everything asked of it so far, its events are handled.
void settle(GtkWindow* window)
{
    // XSync waits until the X server has handled every request made so far, the flushes above
    // included, before GTK handles the resulting events.
    XSync(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(window))), False);
    runReady(nullptr);
    runReady(nullptr);
}

// The child's place in its box, or -1 when it is not in one.
int placeInBox(GtkWidget* child)
{
    GtkWidget* box = gtk_widget_get_parent(child);
    // -1 also covers a widget whose parent is not a GtkBox.
    if (!GTK_IS_BOX(box))
        return -1;
    int position = -1;
    gtk_container_child_get(GTK_CONTAINER(box), child, "position", &position, nullptr);
    return position;
}

TEST_F(RootAppWindowLinuxTest, StaysHiddenUntilActivatedThenShowsTheMenuBarOverTheView)
{
    writeSettings(R"({"top": 40, "left": 30, "width": 700, "height": 500, "maximized": false})");
    fvcef::CefRefPtr<RootAppWindow> window = ferrovan::createRootAppWindow(config(AppSettings(settingsPath())));
    ASSERT_TRUE(window);
    m_windows.push_back(window);
    ASSERT_TRUE(window->addBrowserView(m_client, m_service.url("/app")));
    // A second view on the same window is refused.
    EXPECT_FALSE(window->addBrowserView(m_client, m_service.url("/app"))) << "one view per window";
    ASSERT_TRUE(runMainContextUntil([&] { return !m_client->loadEnds.empty(); }, kDeadline));
    GtkWindow* native = gtkWindow(*window);
    // Loaded but not shown, and bringToFront does not change that.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(native)));
    window->bringToFront();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(native))) << "bringing forward does not show it";

    window->activate();
    ASSERT_TRUE(runMainContextUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)); }, kDeadline));
    EXPECT_STREQ("Ferrovan", gtk_window_get_title(native));
    EXPECT_STREQ(FV_APP_ID, gtk_window_get_icon_name(native));

    const std::vector<GtkWidget*> bars = GtkDriver::descendants(GTK_WIDGET(native), GTK_TYPE_MENU_BAR);
    const std::vector<GtkWidget*> views = GtkDriver::descendants(GTK_WIDGET(native), WEBKIT_TYPE_WEB_VIEW);
    ASSERT_EQ(1u, bars.size());
    ASSERT_EQ(1u, views.size());
    // The menu bar comes first in the box and the view second, under the same parent.
    EXPECT_EQ(0, placeInBox(bars[0]));
    EXPECT_EQ(1, placeInBox(views[0]));
    EXPECT_EQ(gtk_widget_get_parent(bars[0]), gtk_widget_get_parent(views[0]));
    // The view takes whatever height the bar leaves.
    ASSERT_TRUE(runMainContextUntil(
        [&] {
            GtkAllocation bar, view;
            gtk_widget_get_allocation(bars[0], &bar);
            gtk_widget_get_allocation(views[0], &view);
            // In the 700×500 window the view starts under the bar, takes the full width and 500
            // minus the bar's height; bar.height > 1 rules out a bar not yet allocated.
            return bar.height > 1 && view.y == bar.y + bar.height && view.height == 500 - bar.height &&
                   view.width == 700;
        },
        kDeadline));
    // The frame matches the saved left 30, top 40 and size.
    EXPECT_EQ((Frame{30, 40, 700, 500}), frameOf(native));
    window->bringToFront();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(native)));
}

TEST_F(RootAppWindowLinuxTest, ClosingAsksTheClientThenEndsTheBrowserOnce)
{
    RootAppWindow& window = openWindow(AppSettings(settingsPath()));
    // close asks the client's DoClose once and ends with one OnBeforeClose.
    window.close();
    ASSERT_TRUE(runMainContextUntil([&] { return m_client->closed == 1; }, kDeadline));
    EXPECT_EQ(1, m_client->closeAsked);
    EXPECT_EQ(nullptr, window.getNativeWindow());
    // What is left of a closed window does nothing.
    window.close();
    window.activate();
    window.bringToFront();
    EXPECT_FALSE(window.addBrowserView(m_client, m_service.url("/app")));
    runReady(nullptr);
    EXPECT_EQ(1, m_client->closed);
}

TEST_F(RootAppWindowLinuxTest, AWindowMaximisedWhenSavedOpensMaximised)
{
    writeSettings(R"({"top": 40, "left": 30, "width": 700, "height": 500, "maximized": true})");
    RootAppWindow& window = openWindow(AppSettings(settingsPath()));
    EXPECT_TRUE(runMainContextUntil([&] { return gtk_window_is_maximized(gtkWindow(window)); }, kDeadline));
}

// The catcher feeds the saver; the next start places the window where the last one was left.
TEST_F(RootAppWindowLinuxTest, TheSavedPlacementComesBackExactly)
{
    writeSettings(R"({"top": 40, "left": 30, "width": 700, "height": 500, "maximized": false})");
    Poco::SharedPtr<AppSettings> settings = new AppSettings(settingsPath());
    // The saver's scheduler only counts and stores tasks, so nothing is written until flush.
    int scheduled = 0;
    std::vector<std::function<void()>> due;
    {
        RootAppWindow& window = openWindow(*settings);
        WindowPlacementSaver saver(settings, [&](unsigned, std::function<void()> task) {
            ++scheduled;
            due.push_back(std::move(task));
        });
        const auto catcher = ferrovan::createWindowEventCatcher(window.getNativeWindow());
        catcher->setEventHandler(&saver);
        GtkWindow* native = gtkWindow(window);
        // A drag of the frame: many moves, each seen, before the delay passes.
        for (int step = 1; step <= 10; ++step) {
            gtk_window_move(native, 100 + step, 60 + step);
            ASSERT_TRUE(runMainContextUntil([&] { return frameOf(native).x == 100 + step; }, kDeadline));
        }
        gtk_window_resize(native, 640, 480);
        // The last move was step 10: x = 100 + 10 = 110, y = 60 + 10 = 70.
        ASSERT_TRUE(runMainContextUntil([&] { return frameOf(native) == Frame{110, 70, 640, 480}; }, kDeadline));
        settle(native);
        EXPECT_EQ(1, scheduled) << "one write for the whole drag";
        // The settings file is removed, so what is read back can only come from the flush.
        Poco::File(settingsPath()).remove();

        window.close();
        ASSERT_TRUE(runMainContextUntil([&] { return m_client->closed == 1; }, kDeadline));
        // flush writes the last placement at once, without the scheduled task.
        saver.flush();
    }
    const AppSettings saved(settingsPath());
    EXPECT_EQ(70, saved.getTop());
    EXPECT_EQ(110, saved.getLeft());
    EXPECT_EQ(640, saved.getWidth());
    EXPECT_EQ(480, saved.getHeight());
    EXPECT_FALSE(saved.isMaximized());
    for (const auto& task : due)
        task();

    // The reopened window takes exactly the frame that was saved.
    RootAppWindow& again = openWindow(saved);
    EXPECT_EQ((Frame{110, 70, 640, 480}), frameOf(gtkWindow(again)));
}

// One step in a sequence run on the same window, with the reports it must end with.
struct CatcherCase {
    const char* name;
    std::function<void(GtkWindow*, WindowManagerStandIn&)> act;
    // What the catcher reports last; empty: nothing at all.
    std::vector<std::string> expectedLast;
};

TEST_F(RootAppWindowLinuxTest, TheCatcherReportsTheFrameTheRestoreTakes)
{
    writeSettings(R"({"top": 40, "left": 30, "width": 700, "height": 500, "maximized": false})");
    RootAppWindow& window = openWindow(AppSettings(settingsPath()));
    GtkWindow* native = gtkWindow(window);
    WindowManagerStandIn manager(native);
    // The cases run in order on one window, each starting from the previous one's state: the
    // resize still reports the move to 200,150, and maximising keeps 520×410 because only the
    // property changes.
    const CatcherCase cases[] = {
        {"a move", [](GtkWindow* w, WindowManagerStandIn&) { gtk_window_move(w, 200, 150); }, {"move 200,150"}},
        {"a resize",
         [](GtkWindow* w, WindowManagerStandIn&) { gtk_window_resize(w, 520, 410); },
         {"size 520x410", "move 200,150"}},
        {"maximised", [](GtkWindow*, WindowManagerStandIn& m) { m.setMaximized(true); }, {"size 520x410 maximized"}},
        {"restored", [](GtkWindow*, WindowManagerStandIn& m) { m.setMaximized(false); }, {"size 520x410"}},
        {"moved while iconified",
         [](GtkWindow* w, WindowManagerStandIn& m) {
             // Waits for GDK to see the window iconified, so the move happens while it is.
             m.iconify();
             runMainContextUntil(
                 [&] {
                     return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w))) & GDK_WINDOW_STATE_ICONIFIED;
                 },
                 kDeadline);
             gtk_window_move(w, 260, 190);
         },
         {}},
    };
    for (const CatcherCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWindowEvents events;
        // A fresh catcher per case, so only that case's reports are recorded.
        const auto catcher = ferrovan::createWindowEventCatcher(native);
        catcher->setEventHandler(&events);
        c.act(native, manager);
        if (c.expectedLast.empty()) {
            // No report is awaited here, so settle lets every event arrive before checking that
            // none came.
            settle(native);
            EXPECT_TRUE(events.events.empty()) << events.events.front();
            continue;
        }
        ASSERT_TRUE(runMainContextUntil(
            [&] {
                for (const std::string& event : c.expectedLast)
                    if (!events.saw(event))
                        return false;
                return true;
            },
            kDeadline))
            << (events.events.empty() ? "nothing reported" : events.events.back());
    }
    // Maps the window again after the iconified case.
    manager.restore();
}

// While maximised the normal frame stays what it was; closing saves the last one at once.
TEST_F(RootAppWindowLinuxTest, AMaximisedFrameNeverReplacesTheNormalOne)
{
    writeSettings(R"({"top": 40, "left": 30, "width": 700, "height": 500, "maximized": false})");
    Poco::SharedPtr<AppSettings> settings = new AppSettings(settingsPath());
    RootAppWindow& window = openWindow(*settings);
    GtkWindow* native = gtkWindow(window);
    // This saver's scheduler drops its tasks, so only flush writes.
    WindowPlacementSaver saver(settings, [](unsigned, std::function<void()>) {});
    RecordingWindowEvents events;
    const auto catcher = ferrovan::createWindowEventCatcher(native);
    catcher->setEventHandler(&saver);
    // Two catchers on one window: one feeds the saver, the other records reports for the waits.
    const auto watcher = ferrovan::createWindowEventCatcher(native);
    watcher->setEventHandler(&events);
    WindowManagerStandIn manager(native);

    manager.setMaximized(true);
    ASSERT_TRUE(runMainContextUntil([&] { return events.saw("size 700x500 maximized"); }, kDeadline));
    // The move and resize happen while maximised and must not replace the saved normal frame.
    gtk_window_move(native, 0, 0);
    gtk_window_resize(native, 900, 700);
    ASSERT_TRUE(runMainContextUntil([&] { return events.saw("size 900x700 maximized"); }, kDeadline));
    saver.flush();
    AppSettings saved(settingsPath());
    // The normal frame stays at left 30, top 40, 700×500, with the maximised flag set.
    EXPECT_EQ((Frame{30, 40, 700, 500}), (Frame{saved.getLeft(), saved.getTop(), saved.getWidth(), saved.getHeight()}));
    EXPECT_TRUE(saved.isMaximized());

    manager.setMaximized(false);
    // After restoring, the resize is a normal frame change and is saved, along with the position
    // 0,0 from the move made while maximised.
    gtk_window_resize(native, 650, 450);
    ASSERT_TRUE(runMainContextUntil([&] { return events.saw("size 650x450"); }, kDeadline));
    saver.flush();
    saved = AppSettings(settingsPath());
    EXPECT_EQ((Frame{0, 0, 650, 450}), (Frame{saved.getLeft(), saved.getTop(), saved.getWidth(), saved.getHeight()}));
    EXPECT_FALSE(saved.isMaximized());
}

TEST(RootAppWindowLinux, TheDisplaysWorkAreasAreKnown)
{
    // Needs no fixture, only GTK.
    ASSERT_TRUE(GtkDriver::startGtk());
    const std::vector<ScreenRect> areas = ferrovan::getDisplayWorkAreas();
    ASSERT_FALSE(areas.empty());
    // No window manager reserves anything on the tests' display.
    GdkRectangle whole;
    // The first work area equals monitor 0's full geometry.
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &whole);
    EXPECT_EQ((ScreenRect{whole.x, whole.y, whole.width, whole.height}), areas.front());
}

} // namespace
