/*
 * Starts the browser application: it checks the environment and settings, corrects the saved
 * window placement, makes the root window and the client handler with the loading page, and then
 * makes the global progress bar and its reporter. The other methods forward to the root window or
 * the client handler and do nothing while the one they need is missing. The window is activated
 * only once, on the first page load, and m_shown records this; activateMainWindow waits for that
 * flag. Closing shuts the window or the browsers, or ends the message loop directly when no
 * handler is left to do it.
 */
#include "browser/FerrovanCefApp.h"

#include "bridge/GlobalTransferProgressReporter.h"
#include "bridge/QueryHandlerRegistration.h"
#include "bridge/QueryHandlerRegistry.h"
#include "browser/LocalPages.h"
#include "browser/TestEvents.h"
#include "browser/WindowPlacement.h"
#include "host/CefTask.h"
#include "shell/AppEnvironment.h"
#include "shell/AppSettings.h"
#include "shell/ExceptionText.h"
#include "shell/FerrovanLogger.h"
#include "shell/GlobalProgressBar.h"

#include <Poco/Exception.h>

#include <utility>

using namespace ferrovan;

namespace {

// Fills the registry only to read its keys, then empties it, leaving it free for the browser's own
// registration later.
std::vector<std::string> programBridgeNames()
{
    // The names alone: the handlers come with the browser.
    registerQueryHandlers(false);
    std::vector<std::string> names;
    for (const auto& entry : QueryHandlerRegistry::getInstance())
        names.push_back(entry.first);
    QueryHandlerRegistry::getInstance().clear();
    return names;
}

} // namespace

// The names are computed when OnContextInitialized builds the window configuration, not when the
// options are made.
FerrovanCefApp::Options::Options() : bridgeNames(programBridgeNames) {}

FerrovanCefApp::FerrovanCefApp(Poco::SharedPtr<AppEnvironment> environment, Poco::SharedPtr<AppSettings> settings,
                               IApplicationMenuCallback* menuCallback, BrowserSettings browserSettings, Options options)
    : m_environment(std::move(environment)), m_settings(std::move(settings)), m_menuCallback(menuCallback),
      m_browserSettings(std::move(browserSettings)), m_options(std::move(options))
{
}

FerrovanCefApp::~FerrovanCefApp()
{
    // The reporter drives the bar: it goes first.
    m_progressReporter.reset();
    m_progressBar.reset();
    m_rootWindow = nullptr;
    m_clientHandler = nullptr;
}

bool FerrovanCefApp::OnContextInitialized()
{
    try {
        // The throw lands in the catch below, so a missing piece ends in a logged line and a false
        // result.
        if (m_environment.isNull() || m_settings.isNull())
            throw Poco::NullPointerException("the environment and the settings are needed");
        const fvcef::CefRefPtr<FvCefHandler> handler(
            new FvCefHandler(m_environment, m_settings, this, m_options.handlerParts));

        const ScreenRect saved{m_settings->getLeft(), m_settings->getTop(), m_settings->getWidth(),
                               m_settings->getHeight()};
        ScreenRect corrected;
        ScreenRect bounds = saved;
        // A false result means the saved rectangle does not fit the current displays. The
        // corrected rectangle is then stored in the settings and used for the window.
        if (!checkWindowPlacement(saved, getDisplayWorkAreas(), corrected, CFerrovanLogger::getInstance())) {
            m_settings->setWindowRect(corrected.y, corrected.x, corrected.width, corrected.height);
            bounds = corrected;
        }

        const std::string url = localPageUrl(kLoadingPage);
        logProgramLine(Poco::Message::PRIO_INFORMATION, "Loading initial html using URL: " + url);

        RootWindowConfig config;
        config.bounds = bounds;
        config.maximized = m_settings->isMaximized();
        config.menuCallback = m_menuCallback;
        config.browserSettings = m_browserSettings;
        // An empty function yields no bridge names.
        config.bridgeNames = m_options.bridgeNames ? m_options.bridgeNames() : std::vector<std::string>();
        config.webAppUrl = m_environment->getWebAppUrl();
        config.resourcesDirectory = m_environment->getResourcesDirectory();
        config.extensionsDirectory = m_options.extensionsDirectory;
        m_rootWindow = createRootAppWindow(config);
        // m_clientHandler is still null at this point, so after a failure here isAppInitialized
        // returns false and the navigation calls do nothing.
        if (!m_rootWindow) {
            logProgramLine(Poco::Message::PRIO_WARNING, "Failed to create root app window!");
            return false;
        }
        // Set before the view is added, so the handler stays held even when adding fails and false
        // is returned.
        m_clientHandler = handler;
        if (!m_rootWindow->addBrowserView(handler, url)) {
            logProgramLine(Poco::Message::PRIO_ERROR,
                           "FerrovanCefApp::OnContextInitialized: Failed to create the browser!");
            return false;
        }

        // The bar and the reporter are owned here, and the handler receives raw pointers to both;
        // the destructor resets the reporter before the bar.
        m_progressBar = createGlobalProgressBar(this);
        m_progressReporter = std::make_unique<GlobalTransferProgressReporter>(m_progressBar.get());
        handler->setProgressReporters(m_progressReporter.get(), m_progressBar.get());
        return true;
    } catch (const std::exception& e) {
        logProgramLine(Poco::Message::PRIO_ERROR,
                       "FerrovanCefApp::OnContextInitialized: Exception: " + exceptionText(e));
    }
    return false;
}

void* FerrovanCefApp::getNativeWindow()
{
    return m_rootWindow ? m_rootWindow->getNativeWindow() : nullptr;
}

void FerrovanCefApp::activateMainWindow()
{
    if (!m_rootWindow)
        return;
    // A hand-over before the first page showed the window waits for that page.
    if (!m_shown)
        return;
    m_rootWindow->bringToFront();
    logTestEvent("activate");
}

void FerrovanCefApp::closeMainWindow()
{
    // With no handler, or with its close steps already run, no browser's close report is left to
    // end the loop.
    if (!m_clientHandler || m_clientHandler->isClosed()) {
        // Nothing is left that would end the loop.
        fvcef::cef_quit_message_loop();
        return;
    }
    // With a native window, the window's own close is used; without one, every browser is closed
    // by force.
    if (m_rootWindow && m_rootWindow->getNativeWindow() != nullptr)
        m_rootWindow->close();
    else
        m_clientHandler->CloseAllBrowsers(true);
}

void FerrovanCefApp::onPageLoaded(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefFrame>, int)
{
    // Shown once, when the first page is there; later loads do not take the focus.
    if (m_shown || !m_rootWindow)
        return;
    m_shown = true;
    m_rootWindow->activate();
    logTestEvent("window-shown");
    // The callback is optional and runs once, together with the first activation.
    if (m_options.mainWindowShown)
        m_options.mainWindowShown();
}

bool FerrovanCefApp::isAppInitialized()
{
    return m_clientHandler && m_clientHandler->isAppInitialized();
}

void FerrovanCefApp::navigateToNewMessage()
{
    if (m_clientHandler)
        m_clientHandler->navigateToNewMessage();
}

void FerrovanCefApp::navigateToNewShare()
{
    if (m_clientHandler)
        m_clientHandler->navigateToNewShare();
}

void FerrovanCefApp::filesDropped(const std::list<std::string>& paths, bool complete, bool defer)
{
    if (m_clientHandler)
        m_clientHandler->filesDropped(paths, complete, defer);
}

void FerrovanCefApp::storePendingFiles(const std::list<std::string>& paths, bool complete, bool defer)
{
    if (m_clientHandler)
        m_clientHandler->storePendingFiles(paths, complete, defer);
}
