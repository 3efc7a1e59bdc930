#pragma once

#include "host/CefBaseRefCounted.h"
#include "host/CefString.h"

#include <vector>

namespace fvcef {

// A document of a browser: the main frame or one of its sub-frames.
class CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsMain() = 0;
    virtual CefString GetURL() = 0;
    // Runs `code` in the frame's page later, on its own; `script_url` and `start_line` name the
    // source in the page's error messages.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
    // Runs `parts` in the frame's page in order, each on its own and, where the frame can tell,
    // only once the page has run the one before, so that the page's other work comes between
    // them. A part that fails does not stop the others.
    virtual void ExecuteJavaScriptInTurns(std::vector<CefString> parts, const CefString& script_url)
    {
        for (const CefString& part : parts)
            ExecuteJavaScript(part, script_url, 0);
    }
    // Navigates the frame to `url`.
    virtual void LoadURL(const CefString& url) = 0;
};

} // namespace fvcef
