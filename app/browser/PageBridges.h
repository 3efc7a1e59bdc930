#pragma once

#include "host/CefBrowser.h"
#include "host/CefCallbacks.h"
#include "host/CefMessageRouterBrowserSide.h"
#include "host/CefRefPtr.h"
#include "shell/PlatformInit.h"

#include <Poco/SharedPtr.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace fv_transfers {
class CDownloadManager;
class CUploadManager;
} // namespace fv_transfers

namespace ferrovan {

class GlobalTransferProgressReporter;
class IGlobalProgressBar;
class INativeUiDataHolder;
class IWebAppLifeCycleCallback;

// The page's bridges for the one browser: the handlers registered by bridge name, the transfer
// managers they share, every name wired to one router, and what the host passes on to the handlers
// that offer it (drags and hand-overs, the web application's start and end, the dock's progress).
// UI thread only.
class PageBridges {
public:
    struct Makers {
        // Fills the query handler registry (bridge names with their handlers).
        std::function<void()> registerQueryHandlers;
        std::function<Poco::SharedPtr<fv_transfers::CUploadManager>()> uploadManager;
        std::function<Poco::SharedPtr<fv_transfers::CDownloadManager>()> downloadManager;
    };

    // `platformInit` prepares the platform before the bridges are wired.
    PageBridges(Makers makers, std::unique_ptr<IPlatformInit> platformInit);
    PageBridges(const PageBridges&) = delete;
    PageBridges& operator=(const PageBridges&) = delete;
    ~PageBridges();

    // The platform prepared, the handlers registered, the managers made, and each bridge name
    // wired to one router for `browser` with its handler's context. Throws on the way.
    void wire(fvcef::CefRefPtr<fvcef::CefBrowser> browser, IWebAppLifeCycleCallback* lifeCycle,
              INativeUiDataHolder* mainWindow, const std::string& webAppUrl);
    // Kept until there are handlers to give them to.
    void setProgressReporters(GlobalTransferProgressReporter* reporter, IGlobalProgressBar* bar);
    // A copy: a router's handler may close the browser, and with it empty the list, meanwhile.
    std::list<fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide>> routers() const;
    // The routers told of the close, then the handlers, the page's holds on sleep and the
    // managers let go, each step on its own.
    void release(fvcef::CefRefPtr<fvcef::CefBrowser> browser);

    // True when the window should refuse the drag.
    bool refusesDrag(fvcef::CefRefPtr<fvcef::CefDragData> dragData);
    void dragDropped(fvcef::CefRefPtr<fvcef::CefDragData> dragData);
    // The shell's files, to the handlers that list and grant them. Throws.
    void filesDropped(const std::list<std::string>& paths, bool complete, bool defer);
    // The web application's start and end, to the handlers that follow them. Throw.
    void appStarted();
    void appShutdown();

private:
    Makers m_makers;
    std::unique_ptr<IPlatformInit> m_platformInit;
    std::list<fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide>> m_routers;
    Poco::SharedPtr<fv_transfers::CUploadManager> m_uploadManager;
    Poco::SharedPtr<fv_transfers::CDownloadManager> m_downloadManager;
    GlobalTransferProgressReporter* m_keptReporter = nullptr; // not owned
    IGlobalProgressBar* m_keptBar = nullptr;                  // not owned
};

} // namespace ferrovan
