#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fv_transfers {

// The proxy variables of the environment. Each is read as curl reads it, the lower-case name
// before the upper-case one, and an empty value counts as unset. HTTP_PROXY is read too, which
// curl leaves alone for the sake of CGI scripts: libproxy read it, and so does GIO where it asks
// libproxy, so a desktop without proxy settings of its own gives the same answer either way.
class CProxyVariables {
public:
    // The value of a variable, or null when it is unset.
    using Reader = std::function<const char*(const char* name)>;

    static CProxyVariables fromEnvironment();
    explicit CProxyVariables(const Reader& read);

    // Whether any of them is set, no_proxy included.
    bool any() const;
    // The proxy for a URL of `scheme`, as an URL ("http://" added when it names no scheme); empty
    // for none. https takes https_proxy, then http_proxy (as libproxy did), then all_proxy; every
    // other scheme http_proxy, then all_proxy.
    std::string proxyFor(const std::string& scheme) const;
    // no_proxy has the entry "*": no URL takes a proxy.
    bool exemptsEveryHost() const;
    // The entries of no_proxy, split at commas and spaces.
    std::vector<std::string> exemptHosts() const;

private:
    std::string m_http;
    std::string m_https;
    std::string m_all;
    std::string m_noProxy;
};

} // namespace fv_transfers
