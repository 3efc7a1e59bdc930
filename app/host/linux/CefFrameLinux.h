#pragma once

#include "host/CefFrame.h"

#include <webkit2/webkit2.h>

#include <string>

namespace ferrovan {

// The main frame of a view; inert once its browser closed.
class CefFrameLinux : public fvcef::CefRefCounted<fvcef::CefFrame> {
public:
    explicit CefFrameLinux(WebKitWebView* view);
    CefFrameLinux(const CefFrameLinux&) = delete;
    CefFrameLinux& operator=(const CefFrameLinux&) = delete;

    bool IsMain() override;
    fvcef::CefString GetURL() override;
    void ExecuteJavaScript(const fvcef::CefString& code, const fvcef::CefString& script_url, int start_line) override;
    // Each part is sent once WebKit has told the one before it ran (or failed).
    void ExecuteJavaScriptInTurns(std::vector<fvcef::CefString> parts, const fvcef::CefString& script_url) override;
    // "file:" addresses are refused (logged): local pages come through the local scheme. The
    // address is kept as the view will name it, so its navigation is known as the program's own.
    void LoadURL(const fvcef::CefString& url) override;

    // Whether a navigation to `url` is the load LoadURL started last; true once per load.
    bool takeOwnLoad(const std::string& url);

    // The browser's view is gone.
    void detach();

private:
    WebKitWebView* m_view; // not owned; null once detached
    std::string m_ownLoad; // empty when none waits for its navigation
};

// Whether `url` names a local file, which the view never loads.
bool isFileUrl(const std::string& url);

} // namespace ferrovan
