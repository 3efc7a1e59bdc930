/*
 * Implements the browser client. Each callback hands its work to one part (bridges, loads,
 * navigation filter, dialogs, proxy credentials, readiness or window placement), and most steps
 * are wrapped in guardedStep. Browsers that are not pop-ups are listed in m_browsers, and the
 * first one is the main browser. Two flags drive the close. m_closing is set when the last listed
 * browser begins to close or when the close steps start, and loads, dialogs and messages then give
 * way. m_closed is set once by runCloseSteps, so the steps run only once whether the browser's
 * report or the watchdog gets there first.
 */
#include "browser/FvCefHandler.h"

#include "bridge/BridgeSleepCounter.h"
#include "bridge/QueryHandlerRegistration.h"
#include "bridge/messages/MessageHandlerList.h"
#include "browser/HandlerSteps.h"
#include "browser/NavigationPolicy.h"
#include "host/CefTask.h"
#include "shell/AppEnvironment.h"
#include "shell/AppSettings.h"
#include "shell/FerrovanLogger.h"

#include "download/DownloadManager.h"
#include "upload/UploadManager.h"

#include <algorithm>
#include <utility>

using namespace ferrovan;

namespace {

// Time between the creation of the main browser and the load of the web application.
constexpr unsigned kLoadAppDelayMs = 500;
constexpr const char* kNewMessageRoute = "/message/new";
constexpr const char* kNewShareRoute = "/share/new";

// The constructor sets this to the newest handler, and a destructor clears it only when it still
// points at that same handler.
FvCefHandler* g_instance = nullptr;

PageBridges::Makers bridgeMakersOf(const FvCefHandler::Parts& parts)
{
    return {parts.registerQueryHandlers, parts.uploadManager, parts.downloadManager};
}

} // namespace

// The default parts do the real registration, make a new upload or download manager on each call,
// and use the platform's own initialisation.
FvCefHandler::Parts::Parts()
    : registerQueryHandlers([] { ferrovan::registerQueryHandlers(true); }),
      uploadManager([] { return Poco::SharedPtr<fv_transfers::CUploadManager>(new fv_transfers::CUploadManager); }),
      downloadManager(
          [] { return Poco::SharedPtr<fv_transfers::CDownloadManager>(new fv_transfers::CDownloadManager); }),
      platformInit(createPlatformInit)
{
}

// The parts, the watchdog, the bridges and the loads read m_parts, so m_parts must come before
// them in the member order; m_readiness takes m_bridges, so it comes after it. The lambdas capture
// `this` and are only called after construction.
FvCefHandler::FvCefHandler(Poco::SharedPtr<AppEnvironment> environment, Poco::SharedPtr<AppSettings> settings,
                           IEventCallback* eventCallback, Parts parts)
    : m_settings(std::move(settings)), m_eventCallback(eventCallback), m_parts(std::move(parts)),
      m_closeWatchdog([this](std::function<void()> task, std::int64_t delayMs) { postLater(std::move(task), delayMs); },
                      m_parts.closeWatchdogMs),
      m_bridges(bridgeMakersOf(m_parts), m_parts.platformInit()), m_loads(environment, m_parts.processEndWindowMs),
      m_navigation(environment), m_pageDialogs([this] { return mainWindow(); }),
      m_proxyCredentials([this] { return mainWindow(); }), m_readiness([this] { return mainBrowser(); }, m_bridges),
      m_self(std::make_shared<FvCefHandler*>(this))
{
    g_instance = this;
}

FvCefHandler::~FvCefHandler()
{
    // A newer handler may already be registered, and it is left in place.
    if (g_instance == this)
        g_instance = nullptr;
}

FvCefHandler* FvCefHandler::getInstance()
{
    return g_instance;
}

void FvCefHandler::postLater(std::function<void()> task, std::int64_t delayMs)
{
    // Once the handler is destroyed, m_self dies with it, lock() returns null and the task is
    // skipped.
    std::weak_ptr<FvCefHandler*> self = m_self;
    fvcef::CefPostDelayedTask(
        fvcef::TID_UI,
        [self, task = std::move(task)] {
            if (self.lock())
                task();
        },
        delayMs);
}

INativeUiDataHolder* FvCefHandler::mainWindow() const
{
    return m_eventCallback != nullptr ? m_eventCallback->mainWindow() : nullptr;
}

fvcef::CefRefPtr<fvcef::CefBrowser> FvCefHandler::mainBrowser() const
{
    // The front entry is the first browser that is not a pop-up.
    return m_browsers.empty() ? nullptr : m_browsers.front();
}

// --- life span -------------------------------------------------------------------------------

void FvCefHandler::OnAfterCreated(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    logHandlerInfo("Browser instance created!");
    if (!browser)
        return;
    // Pop-ups are not listed and get no bridges, no web app load and no placement watch.
    if (browser->IsPopup()) {
        logHandlerInfo("Window created is a pop up window, skipping initialization");
        return;
    }
    // Listed before wiring, so mainBrowser already returns this browser while the bridges are set
    // up.
    m_browsers.push_back(browser);
    guardedStep("OnAfterCreated", [&] {
        m_bridges.wire(browser, this, mainWindow(), m_loads.webAppUrl());

        const fvcef::CefRefPtr<FvCefHandler> keep(this);
        // m_closing is read when the task runs, so a close that begins during the 500 ms delay is
        // still seen. `keep` holds a reference to the handler until then.
        postLater([this, keep, browser] { m_loads.loadWebApp(browser, m_closing); }, kLoadAppDelayMs);

        // The watch's saves go through postLater with whatever delay the watch asks for.
        m_placement = std::make_unique<WindowPlacementWatch>(
            m_settings, [this](unsigned delayMs, std::function<void()> save) { postLater(std::move(save), delayMs); },
            browser->GetHost()->GetWindowHandle());
    });
    logHandlerInfo("Exit: FvCefHandler::OnAfterCreated");
}

bool FvCefHandler::DoClose(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    logHandlerInfo("Close proces initiated!");
    guardedStep("DoClose", [&] {
        if (browser && browser->IsPopup())
            return;
        // Only the close of the last listed browser puts the handler into its closing state.
        if (m_browsers.size() == 1)
            m_closing = true;
        // A new close replaces the watch of an earlier one.
        const fvcef::CefRefPtr<FvCefHandler> keep(this);
        // `keep` holds the handler until the watchdog's task runs. The watch starts for every
        // browser close that is not a pop-up.
        m_closeWatchdog.watch([this, keep] { onCloseOverdue(); });
    });
    // Before the view goes: the page is told its dialogs were dismissed.
    m_pageDialogs.dismissAll();
    // False lets the browser go on with its standard close.
    return false;
}

void FvCefHandler::CloseAllBrowsers(bool forceClose)
{
    logHandlerInfo("Closing all browsers!");
    // Called from another thread, the close is posted to the UI thread, and `keep` holds the
    // handler until the posted task runs.
    if (!fvcef::CefCurrentlyOn(fvcef::TID_UI)) {
        const fvcef::CefRefPtr<FvCefHandler> keep(this);
        fvcef::CefPostTask(fvcef::TID_UI, [keep, forceClose] { keep->CloseAllBrowsers(forceClose); });
        return;
    }
    guardedStep("CloseAllBrowsers", [&] {
        // A copy: closing may end a browser at once, which takes it off the list.
        const auto browsers = m_browsers;
        for (const auto& browser : browsers)
            browser->GetHost()->CloseBrowser(forceClose);
    });
}

void FvCefHandler::OnBeforeClose(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    // The close then happens only through the watchdog.
    if (m_parts.ignoreBrowserCloseReport)
        return;
    runCloseSteps(browser);
}

void FvCefHandler::runCloseSteps(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    logHandlerInfo("FvCefHandler::OnBeforeClose: Shutting down!");
    // A pop-up neither runs the steps nor leaves the list.
    if (browser && browser->IsPopup())
        return;
    // Each step on its own: whatever fails, the later ones run and the loop still ends.
    if (!m_closed) {
        // Both flags are set before any step, so anything the steps set off sees the handler as
        // closing and closed.
        m_closed = true;
        m_closing = true;
        m_pageDialogs.dismissAll();
        guardedStep("OnBeforeClose", [&] {
            if (m_placement)
                m_placement->flush();
        });
        guardedStep("OnBeforeClose", [&] { m_placement.reset(); });
        guardedStep("OnBeforeClose", [&] { notifyAppShutdown(); });
        m_bridges.release(browser);
    }
    // A null browser matches no entry. Only the first matching entry is removed.
    const auto same = std::find_if(m_browsers.begin(), m_browsers.end(),
                                   [&](const auto& listed) { return browser && listed->IsSame(browser); });
    if (same != m_browsers.end())
        m_browsers.erase(same);
    // The loop ends only when every listed browser has gone. For example, with two browsers the
    // first report runs the steps but leaves the loop running.
    if (m_browsers.empty())
        fvcef::cef_quit_message_loop();
}

// --- navigation and loads --------------------------------------------------------------------

bool FvCefHandler::OnBeforeBrowse(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                                  const fvcef::CefString& url, bool user_gesture, bool,
                                  const fvcef::CefString& referrer, bool known_address)
{
    NavigationRequest request;
    request.stage = NavigationStage::kAction;
    request.url = url.ToString();
    request.userGesture = user_gesture;
    request.referrer = referrer.ToString();
    request.knownAddress = known_address;
    // True cancels the navigation. Only allowed navigations reach the routers.
    if (!m_navigation.allows(request))
        return true;
    guardedStep("OnBeforeBrowse", [&] {
        for (const auto& router : m_bridges.routers())
            router->OnBeforeBrowse(browser, frame);
    });
    return false;
}

bool FvCefHandler::OnResourceResponse(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefFrame>,
                                      const fvcef::CefString& url, bool is_main_frame_main_resource, bool)
{
    NavigationRequest request;
    request.stage = NavigationStage::kResponse;
    request.url = url.ToString();
    request.mainFrame = is_main_frame_main_resource;
    // A refused response is cancelled, and the sleep holds are kept.
    const bool cancel = !m_navigation.allows(request);
    if (!cancel && is_main_frame_main_resource)
        // A new document replaces the page: its holds on sleep go with it.
        guardedStep("OnBeforeBrowse", [] { BridgeSleepCounter::getInstance().releaseAll(); });
    return cancel;
}

void FvCefHandler::OnOpenNewWindow(fvcef::CefRefPtr<fvcef::CefBrowser>, const fvcef::CefString& url, bool)
{
    // No window of the page's own: web pages go to the desktop's browser, anything else nowhere.
    m_navigation.openNewWindow(url.ToString());
}

void FvCefHandler::OnLoadError(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame>,
                               fvcef::cef_errorcode_t errorCode, const fvcef::CefString& errorText,
                               const fvcef::CefString& failedUrl)
{
    m_loads.onLoadError(browser, errorCode, errorText.ToString(), failedUrl.ToString(), m_closing);
}

void FvCefHandler::OnLoadEnd(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                             int httpStatusCode)
{
    guardedStep("OnLoadEnd", [&] {
        // The application object hears of a load only when m_loads reports it as one of the main
        // frame.
        if (m_loads.onLoadEnd(browser, frame, httpStatusCode, m_closing) && m_eventCallback != nullptr)
            m_eventCallback->onPageLoaded(browser, frame, httpStatusCode);
    });
}

void FvCefHandler::OnRenderProcessTerminated(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                             fvcef::cef_termination_status_t status)
{
    // The routers and the sleep holds are handled even while closing; the reload or error-page
    // handling is not.
    guardedStep("OnRenderProcessTerminated", [&] {
        for (const auto& router : m_bridges.routers())
            router->OnRenderProcessTerminated(browser);
    });
    guardedStep("OnRenderProcessTerminated", [&] { BridgeSleepCounter::getInstance().releaseAll(); });
    if (m_closing || !browser)
        return;
    m_loads.onProcessEnded(browser, status);
}

// --- dialogs, credentials, drags, messages ----------------------------------------------------

bool FvCefHandler::OnJSDialog(fvcef::CefRefPtr<fvcef::CefBrowser>, const fvcef::CefString&,
                              fvcef::cef_jsdialog_type_t dialog_type, const fvcef::CefString& message_text,
                              fvcef::CefRefPtr<fvcef::CefJSDialogCallback> callback)
{
    // Other dialog types return false and get the browser's default handling.
    if (dialog_type != fvcef::JSDIALOGTYPE_ALERT && dialog_type != fvcef::JSDIALOGTYPE_CONFIRM)
        return false;
    if (m_closing) {
        // Nobody would see it.
        return guardedStep("OnJSDialog", [&] { callback->Continue(false, ""); });
    }
    return m_pageDialogs.open(dialog_type, message_text.ToString(), callback);
}

bool FvCefHandler::GetAuthCredentials(fvcef::CefRefPtr<fvcef::CefBrowser>, bool isProxy, const fvcef::CefString& host,
                                      int, const fvcef::CefString& realm, const fvcef::CefString&,
                                      fvcef::CefRefPtr<fvcef::CefAuthCallback> callback)
{
    return m_proxyCredentials.answer(isProxy, host.ToString(), realm.ToString(), callback);
}

bool FvCefHandler::OnDragEnter(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefDragData> dragData,
                               fvcef::cef_drag_operations_mask_t)
{
    logHandlerInfo("FvCefHandler::OnDragEnter: Drag detected!");
    // A true result refuses the drag.
    return m_bridges.refusesDrag(dragData);
}

void FvCefHandler::OnDragDrop(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefDragData> dragData)
{
    m_bridges.dragDropped(dragData);
}

bool FvCefHandler::OnProcessMessageReceived(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                            fvcef::CefRefPtr<fvcef::CefFrame> frame,
                                            fvcef::cef_process_id_t source_process,
                                            fvcef::CefRefPtr<fvcef::CefProcessMessage> message)
{
    // Without a live handler, the message is left to the caller.
    if (!browser || !message || getInstance() == nullptr)
        return false;
    if (m_closing) {
        logHandlerInfo("FvCefHandler::OnProcessMessageReceived: message received while closing the app!");
        return false;
    }
    bool taken = false;
    guardedStep("OnProcessMessageReceived", [&] {
        // The message handler list goes first, and the routers see only the messages it did not
        // take.
        if (ferrovan::messages::MessageHandlerList::getInstance().dispatchMessage(message)) {
            taken = true;
            return;
        }
        for (const auto& router : m_bridges.routers())
            taken = router->OnProcessMessageReceived(browser, frame, source_process, message) || taken;
    });
    return taken;
}

// --- the web application's life ----------------------------------------------------------------

void FvCefHandler::navigateToAddress(const std::string& path)
{
    // Both new-message and new-share routes come through here.
    m_readiness.navigateTo(path);
}

void FvCefHandler::navigateToNewMessage()
{
    navigateToAddress(kNewMessageRoute);
}

void FvCefHandler::navigateToNewShare()
{
    navigateToAddress(kNewShareRoute);
}

void FvCefHandler::storePendingFiles(const std::list<std::string>& paths, bool complete, bool defer)
{
    m_readiness.storePendingFiles(paths, complete, defer);
}

void FvCefHandler::filesDropped(const std::list<std::string>& paths, bool complete, bool defer)
{
    m_readiness.filesDropped(paths, complete, defer);
}

void FvCefHandler::onStartup()
{
    logHandlerInfo("onStartup called! App loaded");
    m_readiness.onReady();
    logHandlerInfo("Exit: FvCefHandler::onStartup");
}

void FvCefHandler::onShutdown()
{
    guardedStep("onShutdown", [&] {
        logHandlerInfo("FvCefHandler::onShutdown: Shutdown was initiated by the app!");
        // Once the page's query has returned: the close releases the handler that asked.
        postLater([this] { CloseAllBrowsers(false); }, 0);
    });
}

void FvCefHandler::notifyAppShutdown()
{
    m_bridges.appShutdown();
}

void FvCefHandler::setProgressReporters(GlobalTransferProgressReporter* reporter, IGlobalProgressBar* bar)
{
    m_bridges.setProgressReporters(reporter, bar);
}

// --- close watchdog ------------------------------------------------------------------------------

void FvCefHandler::onCloseOverdue()
{
    // Once closed, no watchdog acts.
    guardedStep("onCloseTask", [&] {
        // After the steps have run, or with no browser left, the overdue watch does nothing.
        // Otherwise the main browser is passed, so the steps remove it from the list as a report
        // would.
        if (m_closed || m_browsers.empty())
            return;
        logProgramLine(
            Poco::Message::PRIO_WARNING,
            "FvCefHandler::OnBeforeClose has not been called within the expected period, calling it manually!");
        runCloseSteps(m_browsers.front());
    });
}
