/*
 * Serves as the browser's only frame over one WebKitWebView, passing script runs and loads to
 * WebKit until detach clears the view. A script given in parts runs one part at a time: each
 * evaluation's completion callback starts the next, with the remaining parts carried on the heap
 * as the callback's data. LoadURL remembers the URI of the program's own request so takeOwnLoad
 * can claim it once later.
 */
#include "host/linux/CefFrameLinux.h"

#include "shell/FerrovanLogger.h"

#include <strings.h>

#include <memory>
#include <utility>

namespace ferrovan {

namespace {

// The parts still to run, held by the evaluation in flight.
struct ScriptTurns {
    std::vector<fvcef::CefString> parts;
    std::size_t next = 0;
    std::string source;
};

void runNextTurn(WebKitWebView* view, std::unique_ptr<ScriptTurns> turns);

void onTurnRun(GObject* view, GAsyncResult* result, gpointer data)
{
    // Takes back ownership of what runNextTurn released, so the parts are freed when the chain
    // ends.
    std::unique_ptr<ScriptTurns> turns(static_cast<ScriptTurns*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr)
        g_object_unref(value);
    // Each part's result and error are dropped; a failing part does not stop the later ones.
    g_clear_error(&error);
    // A view being destroyed fails the rest at once, so this ends either way.
    runNextTurn(WEBKIT_WEB_VIEW(view), std::move(turns));
}

void runNextTurn(WebKitWebView* view, std::unique_ptr<ScriptTurns> turns)
{
    // With every part run, returning destroys the parts through the unique_ptr.
    if (turns->next >= turns->parts.size())
        return;
    // next advances before the call so the callback resumes at the following part.
    const std::string& code = turns->parts[turns->next++].ToString();
    // An empty script URL is passed as null, giving the script no source URI.
    const char* source = turns->source.empty() ? nullptr : turns->source.c_str();
    // Released so the parts outlive this call; with three parts, three evaluations run, each
    // started from the previous one's callback.
    ScriptTurns* held = turns.release();
    webkit_web_view_evaluate_javascript(view, code.c_str(), static_cast<gssize>(code.size()), nullptr, source, nullptr,
                                        &onTurnRun, held);
}

} // namespace

bool isFileUrl(const std::string& url)
{
    return strncasecmp(url.c_str(), "file:", 5) == 0;
}

CefFrameLinux::CefFrameLinux(WebKitWebView* view) : m_view(view) {}

bool CefFrameLinux::IsMain()
{
    return true;
}

fvcef::CefString CefFrameLinux::GetURL()
{
    return m_view != nullptr ? webkit_web_view_get_uri(m_view) : "";
}

void CefFrameLinux::ExecuteJavaScript(const fvcef::CefString& code, const fvcef::CefString& script_url, int)
{
    if (m_view == nullptr)
        return;
    const std::string& source = script_url.ToString();
    // No callback is given, so the result and any error are never seen.
    webkit_web_view_evaluate_javascript(m_view, code.ToString().c_str(), static_cast<gssize>(code.ToString().size()),
                                        nullptr, source.empty() ? nullptr : source.c_str(), nullptr, nullptr, nullptr);
}

void CefFrameLinux::ExecuteJavaScriptInTurns(std::vector<fvcef::CefString> parts, const fvcef::CefString& script_url)
{
    // With no parts or no view, nothing is allocated or run.
    if (m_view == nullptr || parts.empty())
        return;
    auto turns = std::make_unique<ScriptTurns>();
    turns->parts = std::move(parts);
    turns->source = script_url.ToString();
    runNextTurn(m_view, std::move(turns));
}

void CefFrameLinux::LoadURL(const fvcef::CefString& url)
{
    if (m_view == nullptr)
        return;
    if (isFileUrl(url)) {
        logLine(CFerrovanLogger::getInstance(), Poco::Message::PRIO_ERROR,
                "ferrovan::CefFrameLinux::LoadURL: a local file is never loaded: " + url.ToString());
        return;
    }
    WebKitURIRequest* request = webkit_uri_request_new(url.ToString().c_str());
    // Stores the URI as the request holds it rather than the caller's text, so it can be compared
    // with what the view later reports.
    m_ownLoad = webkit_uri_request_get_uri(request);
    webkit_web_view_load_request(m_view, request);
    g_object_unref(request);
}

bool CefFrameLinux::takeOwnLoad(const std::string& url)
{
    // A match holds only once: clearing the stored URI means a second load of the same address is
    // not claimed.
    if (m_ownLoad.empty() || url != m_ownLoad)
        return false;
    m_ownLoad.clear();
    return true;
}

void CefFrameLinux::detach()
{
    // Every later call then returns early instead of touching the view.
    m_view = nullptr;
    m_ownLoad.clear();
}

} // namespace ferrovan
