/*
 * Holds the library's process-wide settings behind one Poco mutex and works out which proxy a
 * connection takes. Each setter and getter copies a field under m_lock. getProxyConfig takes that
 * lock only to create the cached desktop resolver on first use and to copy stored credentials,
 * then asks chooseProxies without it. It turns the first proxy URL into a ProxyConfig whose user
 * information moves into the user name and password, and leaves a log line in `answer` with that
 * user information stripped by withoutUserInfo.
 */
#include "core/config/FvTransfersGlobalConfig.h"

#include "core/base/ServiceDefaults.h"
#include "core/base/StringConversion.h"
#include "core/config/CachedProxyResolver.h"
#include "core/config/ProxyVariables.h"
#include "core/config/SystemInfo.h"
#include "core/config/linux/ProxyResolverLinux.h"
#include "core/log/FvTransfersLogger.h"

#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace fv_transfers {

namespace {

// A proxy URL from the environment may carry the proxy's password; it never reaches the log.
std::string withoutUserInfo(const std::string& url)
{
    const auto scheme = url.find("://");
    const auto from = scheme == std::string::npos ? 0 : scheme + 3;
    const auto at = url.rfind('@'); // a password may hold an unencoded "/"
    return at == std::string::npos || at < from ? url : url.substr(0, from) + url.substr(at + 1);
}

// Asked apart, the web view (the desktop's settings) and the transfers (the variables) took
// different proxies wherever one was set in one place only. So one answer serves both: the
// desktop's first, the variables' where the desktop names no proxy (a proxy set only for the
// session, or a desktop without proxy settings of its own). no_proxy=* comes before both: GIO's
// resolver may read the variables itself and does not take "*" as curl does.
std::vector<std::string> chooseProxies(const IProxyResolver& desktop, const std::string& url, const char*& source)
{
    // The variables are read on every call; only the desktop's answers are cached.
    const CProxyVariables variables = CProxyVariables::fromEnvironment();
    if (variables.exemptsEveryHost()) {
        source = "the proxy variables (no_proxy=*)";
        return {kDirectProxy};
    }
    source = "the desktop's proxy settings";
    std::vector<std::string> proxies = desktop.proxiesFor(url);
    if (!proxies.empty() && proxies.front() != kDirectProxy)
        return proxies;
    // With no variable set, the desktop's answer stands even when empty, which the caller reports
    // as no proxy without a log line.
    if (!variables.any())
        return proxies;
    source = "the proxy variables";
    const std::string proxy = variables.proxyFor(Poco::URI(url).getScheme());
    if (proxy.empty())
        return {kDirectProxy};
    // A GIO simple resolver applies the no_proxy entries, so an exempt host gets kDirectProxy and
    // any other host the variable's proxy.
    return CProxyResolverLinux::fixed(proxy, variables.exemptHosts())->proxiesFor(url);
}

} // namespace

CFvTransfersGlobalConfig* CFvTransfersGlobalConfig::getInstance()
{
    static std::unique_ptr<CFvTransfersGlobalConfig> instance(new CFvTransfersGlobalConfig());
    return instance.get();
}

CFvTransfersGlobalConfig::CFvTransfersGlobalConfig()
    : m_lock(std::make_unique<Poco::FastMutex>()), m_restEndPointUrl(kDefaultRestEndpointUrl),
      m_userAgent("fv-transfers " + CSystemInfo::getInstance().getModuleVersion() + " - " +
                  CSystemInfo::getInstance().getOsProductName())
{
}

CFvTransfersGlobalConfig::~CFvTransfersGlobalConfig() = default;

std::wstring CFvTransfersGlobalConfig::getAppFilesPath() const
{
    Poco::FastMutex::ScopedLock lock(*m_lock);
    return m_appFilesPath;
}

void CFvTransfersGlobalConfig::setAppFilesPath(const std::wstring& path)
{
    Poco::FastMutex::ScopedLock lock(*m_lock);
    m_appFilesPath = path;
    // Under the lock, so the logger's folder is always the last one set.
    setLogFolder(wideToUtf8(path));
}

std::string CFvTransfersGlobalConfig::getRestEndPointUrl() const
{
    Poco::FastMutex::ScopedLock lock(*m_lock);
    return m_restEndPointUrl;
}

void CFvTransfersGlobalConfig::setRestEndPointUrl(const std::string& url)
{
    if (url.empty())
        return;
    Poco::FastMutex::ScopedLock lock(*m_lock);
    m_restEndPointUrl = url;
}

std::string CFvTransfersGlobalConfig::getUserAgent() const
{
    Poco::FastMutex::ScopedLock lock(*m_lock);
    return m_userAgent;
}

void CFvTransfersGlobalConfig::setUserAgent(const std::string& userAgent)
{
    if (userAgent.empty())
        return;
    Poco::FastMutex::ScopedLock lock(*m_lock);
    m_userAgent = userAgent;
}

void CFvTransfersGlobalConfig::setProxyCredentials(const std::string& userName, const std::string& password)
{
    Poco::FastMutex::ScopedLock lock(*m_lock);
    m_proxyUserName = userName;
    m_proxyPassword = password;
}

bool CFvTransfersGlobalConfig::getProxyConfig(ProxyConfig& config)
{
    // The endpoint is copied under the lock, which is released before the lookup takes it again.
    return getProxyConfig(config, getRestEndPointUrl());
}

bool CFvTransfersGlobalConfig::getProxyConfig(ProxyConfig& config, const std::string& targetUrl)
{
    std::string answer;
    const bool viaProxy = getProxyConfig(config, targetUrl, answer);
    // A failed or thrown lookup leaves `answer` empty, so nothing is logged.
    if (!answer.empty())
        FV_LOG_INFO(answer);
    return viaProxy;
}

bool CFvTransfersGlobalConfig::getProxyConfig(ProxyConfig& config, const std::string& targetUrl, std::string& answer)
{
    answer.clear();
    const IProxyResolver* desktop = nullptr;
    {
        Poco::FastMutex::ScopedLock lock(*m_lock);
        if (!m_desktopProxies)
            m_desktopProxies = std::make_unique<CCachedProxyResolver>(CProxyResolverLinux::desktop());
        // Only the first caller creates the resolver; the pointer taken here is used below after
        // the lock is let go.
        desktop = m_desktopProxies.get();
        // Stored credentials fill only an empty user name, bringing their password along; user
        // information in the proxy URL below overrides both.
        if (config.userName.empty() && !m_proxyUserName.empty()) {
            config.userName = m_proxyUserName;
            config.password = m_proxyPassword;
        }
    }
    // Without the lock: a lookup may wait for a PAC script, and GIO's resolvers are thread-safe.
    std::vector<std::string> proxies;
    const char* source = "";
    try {
        // The target is passed on as Poco::URI writes it back; a target that does not parse throws
        // here and ends as no proxy.
        proxies = chooseProxies(*desktop, Poco::URI(targetUrl).toString(), source);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("CFvTransfersGlobalConfig::getProxyConfig: Exception: " << e.what());
    }
    if (proxies.empty())
        return false;
    const std::string& first = proxies.front();
    if (first == kDirectProxy) {
        // For example "Direct connection (w/o a proxy), as the desktop's proxy settings say".
        answer = std::string("Direct connection (w/o a proxy), as ") + source + " say";
        return false;
    }
    answer = std::string("Proxy url from ") + source + ": " + withoutUserInfo(first);
    try {
        Poco::URI proxyUri(first);
        const std::string userInfo = proxyUri.getUserInfo();
        proxyUri.setUserInfo("");
        config.proxyUri = proxyUri;
        if (!userInfo.empty()) {
            // Only the first ':' splits: "bob:a:b" gives user "bob" and password "a:b"; with no
            // colon only the user name changes, so a stored password stays.
            const auto colon = userInfo.find(':');
            config.userName = userInfo.substr(0, colon);
            if (colon != std::string::npos)
                config.password = userInfo.substr(colon + 1);
        }
        return true;
    } catch (const std::exception& e) {
        FV_LOG_ERROR("CFvTransfersGlobalConfig::getProxyConfig: Exception: " << e.what());
        return false;
    }
}

bool CFvTransfersGlobalConfig::getOsVersionString(char* buffer, int& size)
{
    const std::string& text = CSystemInfo::getInstance().getOsVersionText();
    const int length = static_cast<int>(text.size());
    // Example: a 7-character text needs size 8 or more; with size 7 nothing is copied, false comes
    // back and size is set to 7, so the caller can retry with size + 1 bytes.
    const bool fits = buffer != nullptr && size >= length + 1;
    if (fits)
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    size = length;
    return fits;
}

const std::string& CFvTransfersGlobalConfig::getDbFileName()
{
    // A function-local static, so the returned reference stays valid for the life of the process.
    static const std::string name = "fv_transfers_v8.db";
    return name;
}

std::string CFvTransfersGlobalConfig::getFirstLogFileName()
{
    return "fv_transfers.log";
}

void CFvTransfersGlobalConfig::flushLog()
{
    fv_transfers::flushLog();
}

void CFvTransfersGlobalConfig::setVerboseLogging(bool verbose)
{
    CFvTransfersLogger::setLevel(verbose ? Poco::Message::PRIO_TRACE : Poco::Message::PRIO_INFORMATION);
}

void CFvTransfersGlobalConfig::setCaCertificatesFile(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(*m_lock);
    m_caCertificatesFile = path;
}

std::string CFvTransfersGlobalConfig::getCaCertificatesFile() const
{
    Poco::FastMutex::ScopedLock lock(*m_lock);
    return m_caCertificatesFile;
}

} // namespace fv_transfers
