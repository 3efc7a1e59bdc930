#pragma once

#include "host/CefBrowser.h"
#include "host/CefRefPtr.h"

#include <deque>
#include <functional>
#include <list>
#include <string>

namespace ferrovan {

class PageBridges;

// The web application's readiness and what waits for it: a route asked for before the page is
// ready runs once it is, in order, and so do the files handed over meanwhile, each hand-over with
// the route asked for just before it. UI thread only.
class WebAppReadiness {
public:
    // The main browser; null before it is made and once closed.
    using BrowserLookup = std::function<fvcef::CefRefPtr<fvcef::CefBrowser>()>;

    WebAppReadiness(BrowserLookup mainBrowser, PageBridges& bridges);

    bool isReady() const { return m_ready; }
    // Runs the route in the ready page, or keeps it until the page is ready.
    void navigateTo(const std::string& route);
    // The files go to the bridges at once; the page asks for them when it is ready.
    void filesDropped(const std::list<std::string>& paths, bool complete, bool defer);
    // The files go with the route asked for just before, if any, as one hand-over.
    void storePendingFiles(const std::list<std::string>& paths, bool complete, bool defer);
    // The page said it is ready: its first time starts the handlers that follow it, and every
    // time what waited runs.
    void onReady();

private:
    void deliverHandOvers();

    BrowserLookup m_mainBrowser;
    PageBridges& m_bridges;
    std::deque<std::string> m_pendingRoutes;
    bool m_ready = false;
    // The handlers start once per browser: a reload's second "onAppReady" starts nothing again.
    bool m_lifecycleStarted = false;
};

} // namespace ferrovan
