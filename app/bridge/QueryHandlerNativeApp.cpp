/*
 * Serves the page's application-level queries. Each registered method does one thing and answers
 * null, except that a refused openURL throws a refusal whose reason the page can read. Lifecycle
 * signals go to the callback taken from setContext. Sleep holds live in the program-wide
 * BridgeSleepCounter rather than in this handler, and the destructor releases them all through
 * that counter.
 */
#include "bridge/QueryHandlerNativeApp.h"

#include "bridge/BridgeLog.h"
#include "bridge/BridgeRequestRefused.h"
#include "bridge/BridgeSleepCounter.h"
#include "bridge/IWebAppLifeCycleCallback.h"
#include "shell/Clipboard.h"
#include "shell/LogText.h"
#include "shell/OsFileExplorer.h"
#include "shell/WebUrl.h"

#include <memory>
#include <string>

namespace ferrovan {

CQueryHandlerNativeApp::CQueryHandlerNativeApp()
{
    registerMethod("onAppReady", &CQueryHandlerNativeApp::onAppReady);
    registerMethod("onAppExit", &CQueryHandlerNativeApp::onAppExit);
    registerMethod("openURL", &CQueryHandlerNativeApp::openURL);
    registerMethod("copyToClipboard", &CQueryHandlerNativeApp::copyToClipboard);
    registerMethod("startPreventingSleep", &CQueryHandlerNativeApp::startPreventingSleep);
    registerMethod("stopPreventingSleep", &CQueryHandlerNativeApp::stopPreventingSleep);
}

CQueryHandlerNativeApp::~CQueryHandlerNativeApp()
{
    BridgeSleepCounter::getInstance().releaseAll();
}

void CQueryHandlerNativeApp::setContext(const QueryHandlerContext& context)
{
    m_lifeCycle = context.lifeCycle;
}

Json::Value CQueryHandlerNativeApp::onAppReady(const Json::Value&)
{
    logBridgeInformation("QueryHandlerNativeApp: App ready");
    // Before setContext supplies a callback, the signal is only logged and the query still answers
    // null.
    if (m_lifeCycle)
        m_lifeCycle->onStartup();
    return Json::Value();
}

Json::Value CQueryHandlerNativeApp::onAppExit(const Json::Value&)
{
    logBridgeInformation("QueryHandlerNativeApp: onAppExit called");
    if (m_lifeCycle)
        m_lifeCycle->onShutdown();
    return Json::Value();
}

// Null once the address went to the browser; a refusal fails with its reason.
Json::Value CQueryHandlerNativeApp::openURL(const Json::Value& parameters)
{
    static const std::string function = "ferrovan::CQueryHandlerNativeApp::openURL";
    const std::unique_ptr<IOsFileExplorer> explorer = createOsFileExplorer();
    const std::string url = textMember(parameters, "url", function);
    if (url.empty()) {
        logBridgeError(function + ": URL passed is empty or not specified!");
        throw CBridgeRequestRefused("URL passed is empty or not specified");
    }
    // The explorer opens web pages only; whatever else a page names is refused there.
    if (!explorer || !explorer->open(url)) {
        // A missing explorer and a failed open take this same path. The reason sent back depends
        // only on whether the address is a web address: one that could not be opened gets the
        // no-program reason, and anything else gets the web-only reason. The address is logged
        // through urlForLog.
        logBridgeError(function + ": failed to open URL: " + urlForLog(url));
        throw CBridgeRequestRefused(isWebUrl(url) ? "No program could open the address"
                                                  : "Only web addresses (http or https) can be opened");
    }
    return Json::Value();
}

Json::Value CQueryHandlerNativeApp::copyToClipboard(const Json::Value& parameters)
{
    const std::string value = textMember(parameters, "value", "ferrovan::CQueryHandlerNativeApp::copyToClipboard");
    // On a desktop with no clipboard the text is dropped, and the page still gets null.
    if (const std::unique_ptr<IClipboard> clipboard = createClipboard())
        clipboard->copy(value);
    return Json::Value();
}

Json::Value CQueryHandlerNativeApp::startPreventingSleep(const Json::Value&)
{
    // The shared counter, not this handler, holds the state, so the page's starts and stops must
    // pair up. Holds still open when the handler is destroyed are released by the destructor.
    BridgeSleepCounter::getInstance().startPreventing();
    return Json::Value();
}

Json::Value CQueryHandlerNativeApp::stopPreventingSleep(const Json::Value&)
{
    BridgeSleepCounter::getInstance().stopPreventing();
    return Json::Value();
}

} // namespace ferrovan
