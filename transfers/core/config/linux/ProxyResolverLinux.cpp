/*
 * Wraps a GProxyResolver of which each object owns one reference, dropped in the destructor. The
 * factories differ only in where it comes from: the process default with a reference of its own,
 * or a new simple resolver from one proxy and an ignore list.
 */
#include "core/config/linux/ProxyResolverLinux.h"

#include "core/base/linux/GErrorText.h"
#include "core/log/FvTransfersLogger.h"

namespace fv_transfers {

std::unique_ptr<CProxyResolverLinux> CProxyResolverLinux::desktop()
{
    // GIO keeps the default for the process and hands out no reference of it.
    return std::unique_ptr<CProxyResolverLinux>(
        new CProxyResolverLinux(G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()))));
}

std::unique_ptr<CProxyResolverLinux> CProxyResolverLinux::fixed(const std::string& proxy,
                                                                const std::vector<std::string>& ignoredHosts)
{
    std::vector<gchar*> ignored;
    for (const std::string& host : ignoredHosts)
        ignored.push_back(const_cast<gchar*>(host.c_str()));
    // GIO takes the ignore list as a null-terminated array; its entries point into ignoredHosts,
    // which must outlive this call.
    ignored.push_back(nullptr);
    return std::unique_ptr<CProxyResolverLinux>(
        new CProxyResolverLinux(g_simple_proxy_resolver_new(proxy.c_str(), ignored.data())));
}

CProxyResolverLinux::CProxyResolverLinux(GProxyResolver* resolver) : m_resolver(resolver) {}

CProxyResolverLinux::~CProxyResolverLinux()
{
    g_object_unref(m_resolver);
}

std::vector<std::string> CProxyResolverLinux::proxiesFor(const std::string& url) const
{
    std::vector<std::string> proxies;
    GError* error = nullptr;
    gchar** answer = g_proxy_resolver_lookup(m_resolver, url.c_str(), nullptr, &error);
    if (!answer) {
        // A failure is logged and answered with an empty list, which callers treat as no answer.
        FV_LOG_ERROR("CProxyResolverLinux: the proxy lookup failed: " << takeGError(error));
        return proxies;
    }
    for (gchar** entry = answer; *entry; ++entry)
        proxies.emplace_back(*entry);
    g_strfreev(answer);
    return proxies;
}

} // namespace fv_transfers
