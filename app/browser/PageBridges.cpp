/*
 * Sets up and tears down the page's bridges for one browser. wire prepares the platform, creates
 * the message handlers and fills the query handler registry through the makers. It then makes the
 * upload and download managers and adds every registered handler to a single message router with a
 * shared context. release undoes this, running each step on its own. In between, drags, dropped
 * files, the web application's start and end, and the progress reporters go to the registered
 * handlers that offer the matching interface, looked up afresh on each call. Reporters set before
 * any handler exists are kept and handed on at the end of wire.
 */
#include "browser/PageBridges.h"

#include "bridge/BridgeSleepCounter.h"
#include "bridge/GlobalTransferProgressReporter.h"
#include "bridge/IAppLifecycleEventsHandler.h"
#include "bridge/IDragHandler.h"
#include "bridge/IProgressBarBridge.h"
#include "bridge/IQueryHandler.h"
#include "bridge/ITransferProgressReporter.h"
#include "bridge/QueryHandlerContext.h"
#include "bridge/QueryHandlerRegistry.h"
#include "bridge/messages/MessageHandlerCreation.h"
#include "bridge/messages/MessageHandlerList.h"
#include "browser/HandlerSteps.h"

#include "download/DownloadManager.h"
#include "upload/UploadManager.h"

#include <Poco/Exception.h>

#include <utility>
#include <vector>

namespace ferrovan {

namespace {

// The handlers that offer interface `id`, in the registry's order.
template <typename Interface> std::vector<Interface*> handlersOffering(int id)
{
    std::vector<Interface*> found;
    for (const auto& entry : QueryHandlerRegistry::getInstance()) {
        Poco::SharedPtr<IQueryHandler> handler = entry.second;
        // A null entry throws instead of being skipped, so callers outside a guarded step receive
        // the exception.
        if (handler.isNull())
            throw Poco::NullPointerException("no handler for " + entry.first);
        // An empty Any means the handler does not offer the interface; otherwise the Any must hold
        // exactly Interface*, or AnyCast throws.
        const Poco::Any offered = handler->getInterface(id);
        if (!offered.empty())
            found.push_back(Poco::AnyCast<Interface*>(offered));
    }
    return found;
}

// A null drag, or one holding neither files nor a fragment, leaves the record default-constructed;
// each file name becomes a Poco::Path in the payload.
DragRecord dragRecordOf(const fvcef::CefRefPtr<fvcef::CefDragData>& dragData)
{
    DragRecord record;
    if (dragData && dragData->IsFile()) {
        record.kind = DragKind::Files;
        std::vector<fvcef::CefString> names;
        dragData->GetFileNames(names);
        std::vector<Poco::Path> paths;
        for (const auto& name : names)
            paths.emplace_back(name.ToString());
        record.payload = paths;
    } else if (dragData && dragData->IsFragment()) {
        record.kind = DragKind::Fragment;
    }
    return record;
}

} // namespace

PageBridges::PageBridges(Makers makers, std::unique_ptr<IPlatformInit> platformInit)
    : m_makers(std::move(makers)), m_platformInit(std::move(platformInit))
{
}

PageBridges::~PageBridges() = default;

void PageBridges::wire(fvcef::CefRefPtr<fvcef::CefBrowser> browser, IWebAppLifeCycleCallback* lifeCycle,
                       INativeUiDataHolder* mainWindow, const std::string& webAppUrl)
{
    // A failed platform preparation is only logged; wiring goes on.
    if (m_platformInit && !m_platformInit->init())
        logHandlerStepError("OnAfterCreated", "the platform could not be prepared");
    // The registry must be filled before the loop below, since the loop wires only the names
    // already registered.
    messages::createMessageHandlers();
    m_makers.registerQueryHandlers();
    m_uploadManager = m_makers.uploadManager();
    m_downloadManager = m_makers.downloadManager();

    QueryHandlerContext context;
    context.browser = browser;
    context.lifeCycle = lifeCycle;
    context.uploadManager = m_uploadManager;
    context.downloadManager = m_downloadManager;
    context.mainWindow = mainWindow;

    // One router serves every bridge name, so query ids are unique across them.
    fvcef::CefMessageRouterConfig config;
    config.web_app_url = webAppUrl;
    const fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide> router =
        fvcef::CefMessageRouterBrowserSide::Create(config);
    const QueryHandlerRegistry& registry = QueryHandlerRegistry::getInstance();
    for (const auto& entry : registry) {
        const std::string& name = entry.first;
        Poco::SharedPtr<IQueryHandler> handler = entry.second;
        if (handler.isNull()) {
            logHandlerStepError("OnAfterCreated", "handler for object " + name + " is NULL!");
            continue;
        }
        // With no router, each name gets its own error line, and its handler is neither added to a
        // router nor given the context.
        if (!router) {
            logHandlerStepError("OnAfterCreated", "Failed to create router for object " + name);
            continue;
        }
        router->AddHandler(name, handler.get());
        handler->setContext(context);
    }
    // Only a router that was created is kept, so release and routers() never see a null one.
    if (router)
        m_routers.push_back(router);
    // Hands on reporters kept by an earlier setProgressReporters call; if the registry is still
    // empty, they stay kept.
    if ((m_keptReporter != nullptr || m_keptBar != nullptr) && !registry.empty())
        setProgressReporters(m_keptReporter, m_keptBar);
    messages::MessageHandlerList::getInstance().setContext(context);
}

void PageBridges::setProgressReporters(GlobalTransferProgressReporter* reporter, IGlobalProgressBar* bar)
{
    // With no handlers yet, only the latest pair is kept; a later call replaces it.
    if (QueryHandlerRegistry::getInstance().empty()) {
        m_keptReporter = reporter;
        m_keptBar = bar;
        return;
    }
    // The reporter and the bar may go to different handlers, each found by its own interface.
    for (auto* handler : handlersOffering<ITransferProgressReporter>(kTransferProgressReporterInterface))
        handler->setProgressCallback(reporter);
    for (auto* handler : handlersOffering<IProgressBarBridge>(kProgressBarBridgeInterface))
        handler->setProgressBar(bar);
}

std::list<fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide>> PageBridges::routers() const
{
    return m_routers;
}

void PageBridges::release(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    guardedStep("OnBeforeClose", [&] {
        // Iterates the copy returned by routers(), so the loop stays valid even if a router closes
        // the browser.
        for (const auto& router : routers())
            router->OnBeforeClose(browser);
    });
    // Cleared outside the guard, so the routers are dropped even when one of them threw.
    m_routers.clear();
    // Each clear runs as a separate guarded step, so a throw in one still lets the following ones
    // run.
    guardedStep("OnBeforeClose", [&] { QueryHandlerRegistry::getInstance().clear(); });
    guardedStep("OnBeforeClose", [&] { messages::MessageHandlerList::getInstance().clear(); });
    guardedStep("OnBeforeClose", [&] { BridgeSleepCounter::getInstance().releaseAll(); });
    m_uploadManager = nullptr;
    m_downloadManager = nullptr;
}

bool PageBridges::refusesDrag(fvcef::CefRefPtr<fvcef::CefDragData> dragData)
{
    // Starts true so that a failure inside the step refuses the drag.
    bool cancel = true;
    guardedStep("OnDragEnter", [&] {
        const DragRecord record = dragRecordOf(dragData);
        logHandlerInfo("Drag data type: " + std::to_string(static_cast<int>(record.kind)));
        if (record.kind == DragKind::Fragment) {
            logHandlerInfo("Html fragment is being dragged, allow JS code tofully process this operation");
            // A dragged HTML fragment is not refused, leaving the page's script to handle it.
            cancel = false;
            return;
        }
        bool taken = false;
        for (IDragHandler* handler : handlersOffering<IDragHandler>(kDragHandlerInterface))
            taken = handler->filesDragged(record) || taken;
        cancel = !taken;
    });
    return cancel;
}

void PageBridges::dragDropped(fvcef::CefRefPtr<fvcef::CefDragData> dragData)
{
    guardedStep("OnDragDrop", [&] {
        const DragRecord record = dragRecordOf(dragData);
        // Only file drops are passed on; fragments and empty drags end here.
        if (record.kind != DragKind::Files)
            return;
        logHandlerInfo("FvCefHandler::OnDragDrop: files dropped");
        for (IDragHandler* handler : handlersOffering<IDragHandler>(kDragHandlerInterface))
            handler->dragDropped(record);
    });
}

void PageBridges::filesDropped(const std::list<std::string>& paths, bool complete, bool defer)
{
    // The chooser bridge lists them and grants what it hands the page.
    for (IDragHandler* handler : handlersOffering<IDragHandler>(kDragHandlerInterface))
        handler->filesDropped(paths, complete, defer);
}

void PageBridges::appStarted()
{
    // Not guarded either; a handler's exception stops the remaining handlers and reaches the
    // caller.
    for (auto* handler : handlersOffering<IAppLifecycleEventsHandler>(kAppLifecycleEventsHandlerInterface))
        handler->onAppStartup();
}

void PageBridges::appShutdown()
{
    for (auto* handler : handlersOffering<IAppLifecycleEventsHandler>(kAppLifecycleEventsHandlerInterface))
        handler->onAppShutdown();
}

} // namespace ferrovan
