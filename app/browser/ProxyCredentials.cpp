/*
 * Answers authentication challenges for the page, only for proxies. A new challenge of the saved
 * realm gets the saved pair once; the next one, or any retry, prompts the user, and a confirmed
 * pair is kept and passed to the transfer library.
 */
#include "browser/ProxyCredentials.h"

#include "browser/HandlerSteps.h"
#include "shell/FerrovanLogger.h"
#include "shell/ProxyAuth.h"

#include "core/config/FvTransfersGlobalConfig.h"

#include <memory>
#include <utility>

namespace ferrovan {

ProxyCredentials::ProxyCredentials(ParentLookup parent) : m_parent(std::move(parent)) {}

bool ProxyCredentials::answer(bool isProxy, const std::string& host, const std::string& realm,
                              fvcef::CefRefPtr<fvcef::CefAuthCallback> callback)
{
    logHandlerInfo(std::string("Received request from CEF for credentials, proxy: ") + (isProxy ? "1" : "0"));
    // A server's challenge returns false, leaving the callback unanswered here.
    if (!isProxy) {
        logProgramLine(Poco::Message::PRIO_WARNING,
                       "CEF reports that authentication is required, though it's not proxy "
                       "authentication, skipping...");
        return false;
    }
    // A retry means the proxy refused what it was given: sending that pair again could only fail
    // again (and count against the account), so the user is asked at once.
    const bool refused = callback && callback->IsRetry();
    if (refused)
        logHandlerInfo("The proxy refused the credentials it was given; asking the user again");
    // m_savedUses allows the saved pair exactly one reuse: after it, the next challenge prompts
    // and resets the count.
    if (!refused && realm == m_realm && !m_user.empty() && m_savedUses == 0) {
        logHandlerInfo("CEF requests proxy credentials, but we have saved credentials for that realm");
        callback->Continue(m_user, m_password);
        ++m_savedUses;
        return true;
    }
    // Reset so the pair the user types next can be reused once.
    m_savedUses = 0;
    prompt(host, realm, callback);
    return true;
}

void ProxyCredentials::prompt(const std::string& host, const std::string& realm,
                              fvcef::CefRefPtr<fvcef::CefAuthCallback> callback)
{
    bool answered = false;
    guardedStep("promptProxyCredentials", [&] {
        const std::unique_ptr<IProxyAuth> prompt = createProxyAuth();
        std::string user;
        std::string password;
        // A null parent is passed on when no lookup was given or it has no window.
        INativeUiDataHolder* parent = m_parent ? m_parent() : nullptr;
        if (!prompt || !prompt->promptCredentials(parent, host, realm, user, password)) {
            logHandlerError("Failed to obtain proxy credentials!");
            return;
        }
        m_user = user;
        m_password = password;
        m_realm = realm;
        callback->Continue(user, password);
        // Set straight after Continue, so the callback is cancelled only when it was never
        // continued, even if saving to the config fails.
        answered = true;
        fv_transfers::CFvTransfersGlobalConfig::getInstance()->setProxyCredentials(user, password);
    });
    // An unanswered challenge would hold the load for ever.
    if (!answered)
        callback->Cancel();
}

} // namespace ferrovan
