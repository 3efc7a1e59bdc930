/*
 * Shared core of the upload and download bridges. It keeps the browser and an unowned manager,
 * starts the manager when the page is first ready and stops it at shutdown, and turns manager
 * events into JavaScript calls in the page's main frame. The started and subscribed flags let a
 * shutdown be followed by another startup. Posted events reach the handler through weak pointers
 * copied from m_self.
 */
#include "bridge/QueryHandlerTransferBase.h"

#include "bridge/BridgeLog.h"
#include "bridge/TransferJson.h"
#include "host/CefFrame.h"

#include <Poco/Exception.h>
#include <json/writer.h>

namespace ferrovan {

namespace {

// The page has always received FastWriter's compact text; JsonCpp 1.9 merely marks the writer
// deprecated.
std::string compactText(const Json::Value& json)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // FastWriter ends its text with a newline, which is stripped below so the JSON sits directly
    // before the closing ");", e.g. {"id":"3"}\n becomes {"id":"3"}.
    std::string text = Json::FastWriter().write(json);
#pragma GCC diagnostic pop
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

// The no-op deleter means m_self never frees the handler. The pointer expires only when the member
// is destroyed along with the handler, and from then on each posted event's weak lock fails.
CQueryHandlerTransferManagerBase::CQueryHandlerTransferManagerBase()
    : m_self(this, [](CQueryHandlerTransferManagerBase*) {})
{
}

CQueryHandlerTransferManagerBase::~CQueryHandlerTransferManagerBase() = default;

Poco::Any CQueryHandlerTransferManagerBase::getInterface(int id)
{
    if (id == kAppLifecycleEventsHandlerInterface)
        return static_cast<IAppLifecycleEventsHandler*>(this);
    if (id == kTransferProgressReporterInterface)
        return static_cast<ITransferProgressReporter*>(this);
    return CQueryHandlerBase::getInterface(id);
}

void CQueryHandlerTransferManagerBase::setBrowserAndManager(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                                            fv_transfers::CTransferManagerBase* manager)
{
    m_browser = std::move(browser);
    m_manager = manager;
}

void CQueryHandlerTransferManagerBase::onAppStartup()
{
    if (m_started)
        return;
    // Checked before subscribing, so this failure leaves the handler neither subscribed nor
    // started.
    if (!m_manager)
        throw Poco::NullPointerException("transfer manager");
    // Subscribed before startup, so events the manager raises while starting are already received.
    subscribeToEvents(true);
    m_subscribed = true;
    m_started = true;
    m_manager->startup();
}

void CQueryHandlerTransferManagerBase::onAppShutdown()
{
    // A queueing still read off the UI thread stops first: it never reaches a manager that is
    // shutting down.
    stopStreamedWork();
    if (m_manager)
        m_manager->shutdown();
    stopEvents();
    // Cleared so that a later onAppStartup subscribes and starts the manager again.
    m_started = false;
}

void CQueryHandlerTransferManagerBase::stopEvents()
{
    if (!m_subscribed)
        return;
    subscribeToEvents(false);
    m_subscribed = false;
}

void CQueryHandlerTransferManagerBase::setProgressCallback(IProgressCallback* callback)
{
    m_progressCallback = callback;
}

bool CQueryHandlerTransferManagerBase::sendToWebApp(const std::string& prefix, const Json::Value& json)
{
    const fvcef::CefRefPtr<fvcef::CefFrame> frame = m_browser ? m_browser->GetMainFrame() : nullptr;
    if (!frame)
        return false;
    // E.g. the prefix "_uploadManager_fileStateChanged(" with {"a":1} runs
    // _uploadManager_fileStateChanged({"a":1}); with the frame's own URL as the source.
    frame->ExecuteJavaScript(prefix + compactText(json) + ");", frame->GetURL(), 0);
    return true;
}

int CQueryHandlerTransferManagerBase::loggedGroupId(const Json::Value& parameters, const std::string& function,
                                                    const std::string& logPrefix)
{
    const int groupId = groupIdFromParams(parameterObject(parameters, function), function);
    logBridgeInformation(logPrefix + std::to_string(groupId));
    return groupId;
}

void CQueryHandlerTransferManagerBase::reportGroupProgress(const fv_transfers::CTransferManagerBase::GroupState& state)
{
    if (m_progressCallback)
        m_progressCallback->onGroupProgress(state);
}

} // namespace ferrovan
