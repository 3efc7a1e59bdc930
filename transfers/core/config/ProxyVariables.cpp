/*
 * Copies the four proxy variables once, at construction, through a reader function that can stand
 * in for the environment, and answers every later question from those copies. proxyFor picks by
 * scheme, exemptHosts splits no_proxy, and exemptsEveryHost looks among its entries for "*".
 */
#include "core/config/ProxyVariables.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace fv_transfers {

namespace {

std::string firstSet(const CProxyVariables::Reader& read, const char* lower, const char* upper)
{
    for (const char* name : {lower, upper}) {
        const char* value = read(name);
        // An empty value is passed over, so with "http_proxy=" set, HTTP_PROXY is still read.
        if (value && *value)
            return value;
    }
    return std::string();
}

std::string withScheme(const std::string& proxy)
{
    return proxy.empty() || proxy.find("://") != std::string::npos ? proxy : "http://" + proxy;
}

} // namespace

CProxyVariables CProxyVariables::fromEnvironment()
{
    return CProxyVariables([](const char* name) -> const char* { return std::getenv(name); });
}

CProxyVariables::CProxyVariables(const Reader& read)
    : m_http(firstSet(read, "http_proxy", "HTTP_PROXY")), m_https(firstSet(read, "https_proxy", "HTTPS_PROXY")),
      m_all(firstSet(read, "all_proxy", "ALL_PROXY")), m_noProxy(firstSet(read, "no_proxy", "NO_PROXY"))
{
}

bool CProxyVariables::any() const
{
    return !m_http.empty() || !m_https.empty() || !m_all.empty() || !m_noProxy.empty();
}

std::string CProxyVariables::proxyFor(const std::string& scheme) const
{
    if (scheme == "https" && !m_https.empty())
        return withScheme(m_https);
    return withScheme(!m_http.empty() ? m_http : m_all);
}

bool CProxyVariables::exemptsEveryHost() const
{
    const std::vector<std::string> hosts = exemptHosts();
    // Only an exact "*" entry counts; "*.example.com" does not.
    return std::find(hosts.begin(), hosts.end(), "*") != hosts.end();
}

std::vector<std::string> CProxyVariables::exemptHosts() const
{
    std::string spaced = m_noProxy;
    for (char& c : spaced)
        if (c == ',')
            c = ' ';
    // Extraction splits at any whitespace and skips runs of it, so "a, b,,c" yields "a", "b" and
    // "c".
    std::istringstream entries(spaced);
    std::vector<std::string> hosts;
    for (std::string host; entries >> host;)
        hosts.push_back(host);
    return hosts;
}

} // namespace fv_transfers
