/*
 * A CEF client that counts and records each browser callback in public fields that tests can wait
 * on, and forwards close, navigation, process-end and process-message events to router when one is
 * set. Its policy hooks are std::function fields: the navigation and response ones default to
 * never cancelling, and the auth and dialog ones, left empty, make those calls return false. Tests
 * set router only after the router's handlers have been added.
 */
#pragma once

#include "host/CefClient.h"
#include "host/CefMessageRouterBrowserSide.h"

#include <functional>
#include <string>
#include <vector>

namespace fv_test {

// A client that keeps what its browser told it and hands the router what a host hands it.
// Answers come from the test's functions; each defaults to what the layer does without them.
class RecordingClient : public fvcef::CefRefCounted<fvcef::CefClient> {
public:
    struct LoadError {
        fvcef::cef_errorcode_t code;
        std::string text;
        std::string url;
    };
    struct Auth {
        bool isProxy;
        std::string host;
        int port;
        std::string realm;
        std::string scheme;
    };

    // Null until a test sets it; while null, events are only recorded and process messages go
    // unhandled.
    fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide> router;
    std::function<bool(const std::string& url)> cancelNavigation = [](const std::string&) { return false; };
    std::function<bool(const std::string& url)> cancelResponse = [](const std::string&) { return false; };
    // Left empty, GetAuthCredentials and OnJSDialog return false.
    std::function<bool(fvcef::CefRefPtr<fvcef::CefAuthCallback>)> answerAuth;
    std::function<bool(fvcef::cef_jsdialog_type_t, fvcef::CefRefPtr<fvcef::CefJSDialogCallback>)> answerDialog;

    // created and closed are compared in TearDown to wait until every window has finished closing.
    int created = 0;
    int closeAsked = 0;
    int closed = 0;
    std::vector<int> loadEnds;
    std::vector<LoadError> loadErrors;
    std::vector<std::string> navigations;
    std::vector<std::string> responses;
    std::vector<std::string> newWindows;
    std::vector<Auth> auths;
    std::vector<std::string> dialogs;
    std::vector<fvcef::cef_termination_status_t> terminations;

    void OnAfterCreated(fvcef::CefRefPtr<fvcef::CefBrowser>) override { ++created; }
    // Counts the request and returns false, letting the close go ahead.
    bool DoClose(fvcef::CefRefPtr<fvcef::CefBrowser>) override
    {
        ++closeAsked;
        return false;
    }
    // Forwarded so the router drops the browser's queries and any reply still held in parts.
    void OnBeforeClose(fvcef::CefRefPtr<fvcef::CefBrowser> browser) override
    {
        ++closed;
        if (router)
            router->OnBeforeClose(browser);
    }
    void OnLoadEnd(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefFrame>, int status) override
    {
        loadEnds.push_back(status);
    }
    void OnLoadError(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefFrame>,
                     fvcef::cef_errorcode_t code, const fvcef::CefString& text, const fvcef::CefString& url) override
    {
        loadErrors.push_back({code, text, url});
    }
    // The URL is recorded before the cancel hook runs, so cancelled navigations appear in
    // navigations too. A cancelled navigation returns true and is never passed to the router.
    bool OnBeforeBrowse(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                        const fvcef::CefString& url, bool, bool, const fvcef::CefString&, bool) override
    {
        navigations.push_back(url);
        if (cancelNavigation(url))
            return true;
        if (router)
            router->OnBeforeBrowse(browser, frame);
        return false;
    }
    bool OnResourceResponse(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefFrame>,
                            const fvcef::CefString& url, bool, bool) override
    {
        // Recorded whether or not cancelResponse cancels it.
        responses.push_back(url);
        return cancelResponse(url);
    }
    void OnOpenNewWindow(fvcef::CefRefPtr<fvcef::CefBrowser>, const fvcef::CefString& url, bool) override
    {
        newWindows.push_back(url);
    }
    bool GetAuthCredentials(fvcef::CefRefPtr<fvcef::CefBrowser>, bool isProxy, const fvcef::CefString& host, int port,
                            const fvcef::CefString& realm, const fvcef::CefString& scheme,
                            fvcef::CefRefPtr<fvcef::CefAuthCallback> callback) override
    {
        auths.push_back({isProxy, host, port, realm, scheme});
        return answerAuth ? answerAuth(callback) : false;
    }
    bool OnJSDialog(fvcef::CefRefPtr<fvcef::CefBrowser>, const fvcef::CefString&, fvcef::cef_jsdialog_type_t type,
                    const fvcef::CefString& message, fvcef::CefRefPtr<fvcef::CefJSDialogCallback> callback) override
    {
        dialogs.push_back(message);
        return answerDialog ? answerDialog(type, callback) : false;
    }
    // Forwarded in the same call, so once terminations is non-empty the router has already been
    // told.
    void OnRenderProcessTerminated(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                   fvcef::cef_termination_status_t status) override
    {
        terminations.push_back(status);
        if (router)
            router->OnRenderProcessTerminated(browser);
    }
    bool OnProcessMessageReceived(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                                  fvcef::cef_process_id_t source,
                                  fvcef::CefRefPtr<fvcef::CefProcessMessage> message) override
    {
        // False without a router, leaving the message unhandled.
        return router && router->OnProcessMessageReceived(browser, frame, source, message);
    }
};

} // namespace fv_test
