/*
 * Wraps one WebKit credential request and holds a reference to it until the first Continue or
 * Cancel answers it. The destructor cancels a request that is still unanswered, so each request is
 * answered exactly once.
 */
#include "host/linux/CefAuthCallbackLinux.h"

#include <utility>

namespace ferrovan {

CefAuthCallbackLinux::CefAuthCallbackLinux(WebKitAuthenticationRequest* request)
    : m_request(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request))),
      m_retry(webkit_authentication_request_is_retry(request) != FALSE)
{
}

CefAuthCallbackLinux::~CefAuthCallbackLinux()
{
    Cancel();
}

void CefAuthCallbackLinux::Continue(const fvcef::CefString& username, const fvcef::CefString& password)
{
    // Taking the pointer first makes a second answer, or the destructor's Cancel, return at once.
    WebKitAuthenticationRequest* request = std::exchange(m_request, nullptr);
    if (request == nullptr)
        return;
    // The credentials serve this request only and are never stored.
    WebKitCredential* credential = webkit_credential_new(username.ToString().c_str(), password.ToString().c_str(),
                                                         WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
    g_object_unref(request);
}

void CefAuthCallbackLinux::Cancel()
{
    WebKitAuthenticationRequest* request = std::exchange(m_request, nullptr);
    if (request == nullptr)
        return;
    webkit_authentication_request_cancel(request);
    g_object_unref(request);
}

} // namespace ferrovan
