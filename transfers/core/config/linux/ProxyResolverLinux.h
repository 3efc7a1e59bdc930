#pragma once

#include "core/config/ProxyResolver.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

// Asks one of GIO's proxy resolvers. GIO's resolvers are thread-safe, so this one is too.
class CProxyResolverLinux : public IProxyResolver {
public:
    // GIO's default resolver: the desktop's settings. On GNOME these are its proxy settings and
    // PAC (glib-networking's module); elsewhere glib-networking's libproxy module; without
    // glib-networking, always direct.
    static std::unique_ptr<CProxyResolverLinux> desktop();
    // `proxy` for every URL but those of `ignoredHosts`, which take GIO's ignore-host forms:
    // "example.com" (with its subdomains), ".example.com", "*.example.com", an address, a range
    // ("10.0.0.0/8"), each optionally with ":port".
    static std::unique_ptr<CProxyResolverLinux> fixed(const std::string& proxy,
                                                      const std::vector<std::string>& ignoredHosts);

    ~CProxyResolverLinux() override;
    CProxyResolverLinux(const CProxyResolverLinux&) = delete;
    CProxyResolverLinux& operator=(const CProxyResolverLinux&) = delete;

    std::vector<std::string> proxiesFor(const std::string& url) const override;

private:
    // Takes over one reference.
    explicit CProxyResolverLinux(GProxyResolver* resolver);

    GProxyResolver* m_resolver;
};

} // namespace fv_transfers
