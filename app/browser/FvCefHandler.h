#pragma once

#include "bridge/IWebAppLifeCycleCallback.h"
#include "browser/CloseWatchdog.h"
#include "browser/NavigationFilter.h"
#include "browser/PageBridges.h"
#include "browser/PageDialogs.h"
#include "browser/PageLoads.h"
#include "browser/ProxyCredentials.h"
#include "browser/WebAppNavigator.h"
#include "browser/WebAppReadiness.h"
#include "browser/WindowPlacementWatch.h"
#include "host/CefBaseRefCounted.h"
#include "host/CefClient.h"
#include "host/CefMessageRouterBrowserSide.h"
#include "host/CefRefPtr.h"
#include "shell/HandOffTarget.h"
#include "shell/PlatformInit.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace fv_transfers {
class CDownloadManager;
class CUploadManager;
} // namespace fv_transfers

namespace ferrovan {
class AppEnvironment;
class AppSettings;
class GlobalTransferProgressReporter;
class IGlobalProgressBar;
class INativeUiDataHolder;
} // namespace ferrovan

// The client of the program's one browser: it answers the browser's callbacks through its parts
// (the page's bridges, its loads and error page, the navigation policy, the page's dialogs, the
// proxy's credentials, the web application's readiness, the window's placement) and closes
// everything once, however the close comes. UI thread only, except CloseAllBrowsers.
class FvCefHandler : public fvcef::CefRefCounted<fvcef::CefClient, ferrovan::IWebAppLifeCycleCallback>,
                     public ferrovan::IWebAppNavigator,
                     public ferrovan::IHandOffTarget {
public:
    // What the handler tells the application object.
    class IEventCallback {
    public:
        // A load of the main frame ended (any page, any status).
        virtual void onPageLoaded(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                                  int statusCode) = 0;
        // The main window as a parent for dialogs; null while there is none.
        virtual ferrovan::INativeUiDataHolder* mainWindow() = 0;

    protected:
        ~IEventCallback() = default;
    };

    // What the handler makes for itself; tests put their own in.
    struct Parts {
        // Fills the query handler registry (bridge names with their handlers).
        std::function<void()> registerQueryHandlers;
        std::function<Poco::SharedPtr<fv_transfers::CUploadManager>()> uploadManager;
        std::function<Poco::SharedPtr<fv_transfers::CDownloadManager>()> downloadManager;
        // What the platform prepares before the browser's bridges are wired.
        std::function<std::unique_ptr<ferrovan::IPlatformInit>()> platformInit;
        // How long a close may take before the handler runs its close steps itself.
        unsigned closeWatchdogMs = 10000;
        // A second end of the page's process within this time shows the error page instead of
        // reloading again.
        unsigned processEndWindowMs = 10000;
        // Tests stand in for a browser whose close report never comes.
        bool ignoreBrowserCloseReport = false;
        Parts();
    };

    FvCefHandler(Poco::SharedPtr<ferrovan::AppEnvironment> environment, Poco::SharedPtr<ferrovan::AppSettings> settings,
                 IEventCallback* eventCallback, Parts parts = Parts());
    FvCefHandler(const FvCefHandler&) = delete;
    FvCefHandler& operator=(const FvCefHandler&) = delete;

    // The live handler; null when there is none.
    static FvCefHandler* getInstance();

    // Any thread; the close itself runs on the UI thread.
    void CloseAllBrowsers(bool forceClose);

    // CefClient
    void OnAfterCreated(fvcef::CefRefPtr<fvcef::CefBrowser> browser) override;
    bool DoClose(fvcef::CefRefPtr<fvcef::CefBrowser> browser) override;
    void OnBeforeClose(fvcef::CefRefPtr<fvcef::CefBrowser> browser) override;
    void OnLoadEnd(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                   int httpStatusCode) override;
    void OnLoadError(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                     fvcef::cef_errorcode_t errorCode, const fvcef::CefString& errorText,
                     const fvcef::CefString& failedUrl) override;
    bool OnBeforeBrowse(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                        const fvcef::CefString& url, bool user_gesture, bool is_redirect,
                        const fvcef::CefString& referrer, bool known_address) override;
    bool OnResourceResponse(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                            const fvcef::CefString& url, bool is_main_frame_main_resource, bool can_show) override;
    void OnOpenNewWindow(fvcef::CefRefPtr<fvcef::CefBrowser> browser, const fvcef::CefString& url,
                         bool user_gesture) override;
    bool GetAuthCredentials(fvcef::CefRefPtr<fvcef::CefBrowser> browser, bool isProxy, const fvcef::CefString& host,
                            int port, const fvcef::CefString& realm, const fvcef::CefString& scheme,
                            fvcef::CefRefPtr<fvcef::CefAuthCallback> callback) override;
    bool OnJSDialog(fvcef::CefRefPtr<fvcef::CefBrowser> browser, const fvcef::CefString& origin_url,
                    fvcef::cef_jsdialog_type_t dialog_type, const fvcef::CefString& message_text,
                    fvcef::CefRefPtr<fvcef::CefJSDialogCallback> callback) override;
    void OnRenderProcessTerminated(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                   fvcef::cef_termination_status_t status) override;
    void OnDragDrop(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                    fvcef::CefRefPtr<fvcef::CefDragData> dragData) override;
    bool OnDragEnter(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefDragData> dragData,
                     fvcef::cef_drag_operations_mask_t mask) override;
    bool OnProcessMessageReceived(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                                  fvcef::cef_process_id_t source_process,
                                  fvcef::CefRefPtr<fvcef::CefProcessMessage> message) override;

    // The web application's life.
    // Runs the route in the ready page, or keeps it until the page is ready.
    void navigateToAddress(const std::string& path);
    void onStartup() override;
    void onShutdown() override;
    virtual void notifyAppShutdown();
    void setProgressReporters(ferrovan::GlobalTransferProgressReporter* reporter, ferrovan::IGlobalProgressBar* bar);

    // IWebAppNavigator and IHandOffTarget
    void navigateToNewMessage() override;
    void navigateToNewShare() override;
    bool isAppInitialized() override { return m_readiness.isReady(); }
    void filesDropped(const std::list<std::string>& paths, bool complete, bool defer) override;
    // The files go with the route asked for just before, if any, as one hand-over.
    void storePendingFiles(const std::list<std::string>& paths, bool complete, bool defer) override;
    // The application object raises the window.
    void activateMainWindow() override {}

    // Whether the close steps ran.
    bool isClosed() const { return m_closed; }
    // The main browser; null before it is made and once closed.
    fvcef::CefRefPtr<fvcef::CefBrowser> getBrowser() const { return mainBrowser(); }

protected:
    ~FvCefHandler() override;

    // The close steps, once: managers shut down, bridges and handlers released, the loop ended
    // when no browser is left. OnBeforeClose and the close watchdog both end here.
    void runCloseSteps(fvcef::CefRefPtr<fvcef::CefBrowser> browser);

private:
    ferrovan::INativeUiDataHolder* mainWindow() const;
    // The close watchdog's end: the close steps, unless the browser's report ran them.
    void onCloseOverdue();
    fvcef::CefRefPtr<fvcef::CefBrowser> mainBrowser() const;
    // Runs `task` later on the UI thread, unless the handler has closed or is gone by then.
    void postLater(std::function<void()> task, std::int64_t delayMs);

    Poco::SharedPtr<ferrovan::AppSettings> m_settings;
    IEventCallback* m_eventCallback; // not owned
    Parts m_parts;

    std::list<fvcef::CefRefPtr<fvcef::CefBrowser>> m_browsers;
    bool m_closing = false;
    bool m_closed = false;
    ferrovan::CloseWatchdog m_closeWatchdog;

    ferrovan::PageBridges m_bridges;
    ferrovan::PageLoads m_loads;
    ferrovan::NavigationFilter m_navigation;
    ferrovan::PageDialogs m_pageDialogs;
    ferrovan::ProxyCredentials m_proxyCredentials;
    ferrovan::WebAppReadiness m_readiness;
    std::unique_ptr<ferrovan::WindowPlacementWatch> m_placement;

    // Held weakly by every task the handler posts, so one that runs after the handler is gone
    // does nothing.
    std::shared_ptr<FvCefHandler*> m_self;
};
