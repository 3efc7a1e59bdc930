#include "host/linux/CefFrameLinux.h"

#include "shell/FerrovanLogger.h"

#include <strings.h>

namespace ferrovan {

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
    webkit_web_view_evaluate_javascript(m_view, code.ToString().c_str(), static_cast<gssize>(code.ToString().size()),
                                        nullptr, source.empty() ? nullptr : source.c_str(), nullptr, nullptr, nullptr);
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
    m_ownLoad = webkit_uri_request_get_uri(request);
    webkit_web_view_load_request(m_view, request);
    g_object_unref(request);
}

bool CefFrameLinux::takeOwnLoad(const std::string& url)
{
    if (m_ownLoad.empty() || url != m_ownLoad)
        return false;
    m_ownLoad.clear();
    return true;
}

void CefFrameLinux::detach()
{
    m_view = nullptr;
    m_ownLoad.clear();
}

} // namespace ferrovan
