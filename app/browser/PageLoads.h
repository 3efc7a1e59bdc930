#pragma once

#include "host/CefBrowser.h"
#include "host/CefClient.h"
#include "host/CefFrame.h"
#include "host/CefRefPtr.h"
#include "host/CefString.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace ferrovan {

class AppEnvironment;

// What the main frame loads: the web application, and in its place the local error page (with
// its way back) when the web application cannot be reached, when the window would be left blank,
// or when the page's process ends again soon after the reload its first end caused. UI thread
// only; nothing here loads anything while the handler closes.
class PageLoads {
public:
    // A second end of the page's process within `processEndWindowMs` shows the error page.
    PageLoads(Poco::SharedPtr<AppEnvironment> environment, unsigned processEndWindowMs);

    // The web application's address; throws when there is no environment to ask.
    std::string webAppUrl() const;
    void load(fvcef::CefRefPtr<fvcef::CefBrowser> browser, const std::string& url);
    void loadWebApp(fvcef::CefRefPtr<fvcef::CefBrowser> browser, bool closing);
    void onLoadError(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::cef_errorcode_t errorCode,
                     const std::string& errorText, const std::string& failedUrl, bool closing);
    // False when the error page replaces what was loaded. Throws what the browser throws.
    bool onLoadEnd(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                   int httpStatusCode, bool closing);
    // Reloads the web application, or shows the error page when it ended again soon after.
    void onProcessEnded(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::cef_termination_status_t status);

private:
    bool isWebAppMainFrameUrl(const std::string& url) const;
    void showErrorPage(fvcef::CefRefPtr<fvcef::CefBrowser> browser);

    Poco::SharedPtr<AppEnvironment> m_environment;
    unsigned m_processEndWindowMs;
    bool m_webAppLoaded = false;
    // Monotonic milliseconds of the last end of the page's process; 0 when none.
    std::int64_t m_lastProcessEndMs = 0;
};

} // namespace ferrovan
