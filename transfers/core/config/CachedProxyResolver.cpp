/*
 * Answers proxy lookups from a map keyed by scheme and authority, asking the wrapped resolver only
 * when the key is missing, stale or cannot be formed. proxiesFor reads the map under m_lock, then
 * asks the source with the lock released. It hands a non-empty answer to keep, which stamps it
 * with the injected clock plus m_life. Once the map holds more than kPruneAbove keys, keep first
 * drops every expired entry.
 */
#include "core/config/CachedProxyResolver.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace fv_transfers {

CCachedProxyResolver::CCachedProxyResolver(std::unique_ptr<IProxyResolver> source, Clock::duration life,
                                           ClockFunction now)
    : m_source(std::move(source)), m_life(life), m_now(std::move(now))
{
}

std::string CCachedProxyResolver::keyOf(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return std::string();
    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
    // The last '@' ends the user information: a password may hold one too.
    const auto at = url.rfind('@', authorityEnd);
    const auto hostStart = at != std::string::npos && at >= authorityStart ? at + 1 : authorityStart;
    std::string key = url.substr(0, authorityStart) + url.substr(hostStart, authorityEnd - hostStart);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

std::vector<std::string> CCachedProxyResolver::proxiesFor(const std::string& url) const
{
    const std::string key = keyOf(url);
    if (key.empty())
        return m_source->proxiesFor(url);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_answers.find(key);
        // An answer whose expiry equals the current time already counts as stale.
        if (it != m_answers.end() && m_now() < it->second.expires)
            return it->second.proxies;
    }
    // Two threads may both ask the source for one host; either answer is current.
    std::vector<std::string> proxies = m_source->proxiesFor(url);
    if (!proxies.empty())
        keep(key, proxies);
    return proxies;
}

void CCachedProxyResolver::keep(const std::string& key, const std::vector<std::string>& proxies) const
{
    const Clock::time_point now = m_now();
    std::lock_guard<std::mutex> guard(m_lock);
    // Unexpired entries survive pruning, so the map can stay above kPruneAbove while they live.
    if (m_answers.size() > kPruneAbove) {
        for (auto it = m_answers.begin(); it != m_answers.end();)
            it = now < it->second.expires ? std::next(it) : m_answers.erase(it);
    }
    m_answers[key] = Answer{proxies, now + m_life};
}

} // namespace fv_transfers
