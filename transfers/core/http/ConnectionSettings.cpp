/*
 * Builds connection settings from the process-wide configuration and the runtime's pool. The CA
 * file and user agent are copied once, when the settings are made. The proxy lookup keeps no
 * settings of its own and asks the configuration on every call. The pool is null when the runtime
 * has not started it.
 */
#include "core/http/ConnectionSettings.h"

#include "core/http/ConnectionPool.h"

namespace fv_transfers {

namespace {

class CConfiguredProxyLookup : public IProxyLookup {
public:
    bool proxyFor(const std::string& url, ProxyConfig& config) const override
    {
        return CFvTransfersGlobalConfig::getInstance()->getProxyConfig(config, url);
    }
    bool proxyAndWayFor(const std::string& url, ProxyConfig& config, std::string& answer) const override
    {
        return CFvTransfersGlobalConfig::getInstance()->getProxyConfig(config, url, answer);
    }
};

} // namespace

ConnectionSettings connectionSettingsFromConfig()
{
    const CFvTransfersGlobalConfig* config = CFvTransfersGlobalConfig::getInstance();
    ConnectionSettings settings;
    settings.caCertificatesFile = config->getCaCertificatesFile();
    settings.userAgent = config->getUserAgent();
    settings.proxyLookup = std::make_shared<CConfiguredProxyLookup>();
    settings.pool = CConnectionPool::shared();
    return settings;
}

} // namespace fv_transfers
