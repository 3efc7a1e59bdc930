/*
 * Decides what the main frame loads: the web application's address, or the local error page
 * carrying that address as its retry target. Load failures, load ends and ends of the page's
 * process all come here; each either reloads the web application, shows the error page, or does
 * nothing while the handler is closing. The web application's first completed load is recorded
 * once and reported as a test event.
 */
#include "browser/PageLoads.h"

#include "browser/HandlerSteps.h"
#include "browser/LocalPages.h"
#include "browser/NavigationPolicy.h"
#include "browser/TestEvents.h"
#include "browser/WebAppUrl.h"
#include "shell/LogText.h"

#include <Poco/URI.h>

#include <json/json.h>

#include <utility>

namespace ferrovan {

PageLoads::PageLoads(Poco::SharedPtr<AppEnvironment> environment, unsigned processEndWindowMs)
    : m_environment(std::move(environment)), m_processEndWindowMs(processEndWindowMs)
{
}

std::string PageLoads::webAppUrl() const
{
    return webAppUrlOf(m_environment);
}

void PageLoads::load(fvcef::CefRefPtr<fvcef::CefBrowser> browser, const std::string& url)
{
    // A null browser, or one without a main frame, loads nothing and reports nothing.
    if (!browser)
        return;
    const fvcef::CefRefPtr<fvcef::CefFrame> frame = browser->GetMainFrame();
    if (frame)
        frame->LoadURL(url);
}

void PageLoads::loadWebApp(fvcef::CefRefPtr<fvcef::CefBrowser> browser, bool closing)
{
    logHandlerInfo("Enter: FvCefHandler::loadApp");
    guardedStep("loadApp", [&] {
        if (closing)
            return;
        // webAppUrl can throw, so it is asked inside the step, and only when not closing.
        const std::string url = webAppUrl();
        logHandlerInfo("Trying to load main app using URL: " + urlForLog(url));
        load(browser, url);
    });
    logHandlerInfo("Exit: FvCefHandler::loadApp");
}

bool PageLoads::isWebAppMainFrameUrl(const std::string& url) const
{
    const std::string address = webAppUrl();
    return !address.empty() && url == address;
}

void PageLoads::showErrorPage(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    // The page offers to try the web application again.
    std::string retry;
    // Percent-encodes the reserved characters and '%' so the whole address travels as one query
    // value; ':' becomes %3A, and the page's own "?retry=" is not split.
    Poco::URI::encode(webAppUrl(), "!#$&'()*+,/:;=?@[]%", retry);
    load(browser, localPageUrl(kErrorPage) + "?retry=" + retry);
}

void PageLoads::onLoadError(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::cef_errorcode_t errorCode,
                            const std::string& errorText, const std::string& failedUrl, bool closing)
{
    guardedStep("OnLoadError", [&] {
        logHandlerError("Failed to load frame. Error code: " + std::to_string(static_cast<int>(errorCode)) +
                        ". Error description: " + printableForLog(errorText) + ". Failed URL: " + urlForLog(failedUrl));
        // Only a failure of the web application's own address shows the error page; a failed
        // subresource or other page is logged and left alone.
        if (closing || !isWebAppMainFrameUrl(failedUrl))
            return;
        logHandlerError("Failed to load web app!");
        showErrorPage(browser);
    });
}

bool PageLoads::onLoadEnd(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                          int httpStatusCode, bool closing)
{
    // No answer is asked for a blank page, so the navigation policy never sees one that fills
    // the window: the error page takes its place, with its way back to the web application.
    const std::string url = frame ? frame->GetURL().ToString() : std::string();
    // Checked before the first-load record, so a blank page never counts as the web application's
    // load.
    if (!closing && isBlankPage(url)) {
        logHandlerError("The page left the window blank (" + urlForLog(url) + "); showing the error page");
        showErrorPage(browser);
        return false;
    }
    // Any address below the web application counts, so a deep link's first load is recorded too;
    // the flag keeps it to one record per PageLoads.
    if (!m_webAppLoaded && frame && isUnderWebApp(url, webAppUrl())) {
        m_webAppLoaded = true;
        const long long sinceStart = millisecondsSinceStart();
        logHandlerInfo("The web application's first load ended " + std::to_string(sinceStart) +
                       " ms after the program started");
        Json::Value data;
        data["status"] = httpStatusCode;
        logTestEvent("web-app-loaded", data);
    }
    return true;
}

void PageLoads::onProcessEnded(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::cef_termination_status_t status)
{
    guardedStep("OnRenderProcessTerminated", [&] {
        const std::int64_t now = monotonicMs();
        // With a 5000 ms window, an end at 10000 ms reloads (no earlier end), and another at 12000
        // ms is 2000 ms later, below the window, so it shows the error page instead.
        const bool again = m_lastProcessEndMs != 0 && now - m_lastProcessEndMs < m_processEndWindowMs;
        m_lastProcessEndMs = now;
        logHandlerError(
            "The page's process ended (status " + std::to_string(static_cast<int>(status)) + ")" +
            (again ? "; it ended again soon after a reload, showing the error page." : "; reloading the page."));
        // The time is saved before the choice, so each end is measured against the one just before
        // it.
        if (again)
            showErrorPage(browser);
        else
            load(browser, webAppUrl());
    });
}

} // namespace ferrovan
