#pragma once

#include "host/CefCallbacks.h"
#include "host/CefRefPtr.h"

#include <functional>
#include <string>

namespace ferrovan {

class INativeUiDataHolder;

// Answers the proxy's challenges for the page. The pair the user typed answers one new challenge
// of its realm; a pair the proxy refused is never sent again: the user is asked at once. What the
// user confirms also goes to the transfer library. UI thread only.
class ProxyCredentials {
public:
    // The window the prompt is modal for; null while there is none.
    using ParentLookup = std::function<INativeUiDataHolder*()>;

    explicit ProxyCredentials(ParentLookup parent);

    // False for a server's own challenge, which the browser answers itself; otherwise the callback
    // is answered, now or once the user has.
    bool answer(bool isProxy, const std::string& host, const std::string& realm,
                fvcef::CefRefPtr<fvcef::CefAuthCallback> callback);

private:
    void prompt(const std::string& host, const std::string& realm, fvcef::CefRefPtr<fvcef::CefAuthCallback> callback);

    ParentLookup m_parent;
    std::string m_user;
    std::string m_password;
    std::string m_realm;
    int m_savedUses = 0;
};

} // namespace ferrovan
