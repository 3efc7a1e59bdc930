/*
 * Holds routes and file hand-overs until the web application reports ready, then runs them. Routes
 * asked for too early wait in a queue; storePendingFiles pairs the newest waiting route with its
 * files in the PendingFilesStore. onReady first runs the routes still queued, in order, and then
 * each stored hand-over's route followed by its files.
 */
#include "browser/WebAppReadiness.h"

#include "browser/HandlerSteps.h"
#include "browser/PageBridges.h"
#include "browser/PendingFilesStore.h"
#include "browser/RouteScript.h"
#include "browser/TestEvents.h"
#include "host/CefFrame.h"
#include "shell/LogText.h"

#include <json/json.h>

#include <utility>
#include <vector>

namespace ferrovan {

WebAppReadiness::WebAppReadiness(BrowserLookup mainBrowser, PageBridges& bridges)
    : m_mainBrowser(std::move(mainBrowser)), m_bridges(bridges)
{
}

void WebAppReadiness::navigateTo(const std::string& route)
{
    guardedStep("navigateToAddress", [&] {
        const fvcef::CefRefPtr<fvcef::CefBrowser> browser = m_mainBrowser();
        if (browser && m_ready) {
            const fvcef::CefRefPtr<fvcef::CefFrame> frame = browser->GetMainFrame();
            if (!frame) {
                logHandlerError("Failed to navigate to reuqsted URL, since there is no active frame!");
                return;
            }
            logHandlerInfo("Navigating to address " + printableForLog(route));
            frame->ExecuteJavaScript(routeNavigationScript(route), frame->GetURL(), 0);
            Json::Value data;
            data["route"] = route;
            logTestEvent("route", data);
            return;
        }
        logHandlerError("Failed to navigate to requested URL, since there are no active browsers or app is not "
                        "initialized yet!");
        // Queued at the back, where storePendingFiles looks for the route of a hand-over that
        // follows.
        m_pendingRoutes.push_back(route);
    });
}

void WebAppReadiness::filesDropped(const std::list<std::string>& paths, bool complete, bool defer)
{
    guardedStep("filesDropped", [&] {
        m_bridges.filesDropped(paths, complete, defer);
        Json::Value data;
        // Cast because Json::Value takes a fixed-width integer, not size_t.
        data["files"] = static_cast<Json::UInt64>(paths.size());
        data["complete"] = complete;
        data["defer"] = defer;
        logTestEvent("hand-over", data);
    });
}

void WebAppReadiness::storePendingFiles(const std::list<std::string>& paths, bool complete, bool defer)
{
    // The route the same hand-over asked for a moment ago travels with its files.
    std::string route;
    if (!m_pendingRoutes.empty()) {
        // The newest route is taken, so it leaves the queue and runs only with these files, not in
        // onReady's route loop.
        route = m_pendingRoutes.back();
        m_pendingRoutes.pop_back();
    }
    PendingFilesStore::getInstance().addHandOver(route, paths, complete, defer);
}

void WebAppReadiness::onReady()
{
    guardedStep("onStartup", [&] {
        if (!m_lifecycleStarted) {
            m_lifecycleStarted = true;
            // Only the first ready report starts the page's lifecycle; a reload's report skips it.
            m_bridges.appStarted();
        }
        // Set before the queue is drained, so navigateTo runs each route instead of queueing it
        // again.
        m_ready = true;
        while (!m_pendingRoutes.empty()) {
            const std::string route = m_pendingRoutes.front();
            m_pendingRoutes.pop_front();
            // Front first: routes run in the order they were asked for.
            navigateTo(route);
        }
        deliverHandOvers();
    });
}

void WebAppReadiness::deliverHandOvers()
{
    // Taken, not read: a reload that reports ready again must not receive them twice.
    const std::vector<FilesHandOver> handOvers = PendingFilesStore::getInstance().takeAll();
    for (const FilesHandOver& handOver : handOvers) {
        // A hand-over without a route delivers its files to whatever page is shown.
        if (!handOver.route.empty())
            navigateTo(handOver.route);
        logHandlerInfo("Initial files container has " + std::to_string(handOver.paths.size()) + " files in it!");
        filesDropped(handOver.paths, handOver.complete, handOver.defer);
    }
}

} // namespace ferrovan
