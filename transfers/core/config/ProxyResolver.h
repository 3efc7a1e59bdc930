#pragma once

#include <string>
#include <vector>

namespace fv_transfers {

// The proxy URL that names no proxy, in every resolver's answer.
inline constexpr const char* kDirectProxy = "direct://";

// Which proxies carry a connection to a URL, as one source of proxy settings sees it.
class IProxyResolver {
public:
    virtual ~IProxyResolver() = default;
    // The proxies to try, best first, as URLs that may carry user information; kDirectProxy
    // for none. Empty when the source could not answer. Safe to call from any thread.
    virtual std::vector<std::string> proxiesFor(const std::string& url) const = 0;
};

} // namespace fv_transfers
