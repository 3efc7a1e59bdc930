/*
 * Builds the program's browser host, which starts the UI thread, opens the browser log, makes the
 * application menu and the browser application, and forwards each host call to that application.
 * Members are built in declaration order, and that order is the set-up order: the UI thread first
 * and destroyed last, the log open for the browser's whole life, and the menu made before the
 * application that receives a pointer to it. createBrowserHost turns test events on or off from
 * test mode before the host is made.
 */
#include "browser/BrowserHost.h"

#include "browser/ApplicationMenuController.h"
#include "browser/BrowserLog.h"
#include "browser/FerrovanCefApp.h"
#include "browser/TestEvents.h"
#include "host/CefTask.h"
#include "shell/AppEnvironment.h"

#include <cstdlib>

namespace ferrovan {

namespace {

class ProgramBrowserHost : public IBrowserHost {
public:
    // The menu and the application point at each other. The application gets the menu's address in
    // its constructor, and the menu is given the application only here, afterwards. The lookup
    // asks the application at each call, so it returns whichever client handler the application
    // holds at that moment.
    explicit ProgramBrowserHost(const BrowserHostContext& context)
        : m_uiThread(fvcef::CefStartUiThread()), m_browserLog(context.browserSettings.logFilePath),
          m_menu(context.exitFlags, context.globals),
          m_app(context.globals.environment, context.settings, &m_menu, context.browserSettings, options(context))
    {
        m_menu.setApplication(context.application);
        m_menu.setNativeUiHolder(&m_app);
        m_menu.setWebAppLookup([this]() -> IWebAppNavigator* { return m_app.getClientHandler(); });
    }

    // False when the browser's window or view could not be made.
    bool start() override { return m_app.OnContextInitialized(); }
    void closeMainWindow() override { m_app.closeMainWindow(); }
    void* getNativeWindow() override { return m_app.getNativeWindow(); }
    bool isAppInitialized() override { return m_app.isAppInitialized(); }
    void navigateToNewMessage() override { m_app.navigateToNewMessage(); }
    void navigateToNewShare() override { m_app.navigateToNewShare(); }
    void filesDropped(const std::list<std::string>& paths, bool complete, bool defer) override
    {
        m_app.filesDropped(paths, complete, defer);
    }
    void storePendingFiles(const std::list<std::string>& paths, bool complete, bool defer) override
    {
        m_app.storePendingFiles(paths, complete, defer);
    }
    void activateMainWindow() override { m_app.activateMainWindow(); }

private:
    // Only in test mode and only when the variable is set. strtoul reads "250" as 250 ms; a value
    // without leading digits reads as 0.
    static FerrovanCefApp::Options options(const BrowserHostContext& context)
    {
        FerrovanCefApp::Options options;
        options.mainWindowShown = context.mainWindowShown;
        // Tests of the whole program need not wait the full close time-out.
        const char* watchdog = std::getenv("FV_TEST_CLOSE_WATCHDOG_MS");
        if (context.globals.environment && context.globals.environment->isTestMode() && watchdog != nullptr)
            options.handlerParts.closeWatchdogMs = static_cast<unsigned>(std::strtoul(watchdog, nullptr, 10));
        return options;
    }

    // Open while the browser lives.
    struct BrowserLogFile {
        // Opening in the constructor and closing in the destructor ties the file to this member's
        // life, which sits inside the UI thread's life.
        explicit BrowserLogFile(const std::string& path) { BrowserLog::open(path); }
        ~BrowserLogFile() { BrowserLog::close(); }
    };

    std::unique_ptr<fvcef::CefUiThread> m_uiThread; // first in, last out: everything posts to it
    BrowserLogFile m_browserLog;
    ApplicationMenuController m_menu;
    FerrovanCefApp m_app; // after the menu it borrows
};

} // namespace

std::unique_ptr<IBrowserHost> createBrowserHost(const BrowserHostContext& context)
{
    // Set before the host is built, so test events sent during start-up already follow the mode.
    setTestEventsEnabled(context.globals.environment && context.globals.environment->isTestMode());
    return std::make_unique<ProgramBrowserHost>(context);
}

} // namespace ferrovan
