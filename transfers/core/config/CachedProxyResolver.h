#pragma once

#include "core/config/ProxyResolver.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fv_transfers {

// Keeps another resolver's answers per scheme, host and port for a short life: every connection
// asks, and the desktop's resolver reads its settings (and may run a PAC script) on each lookup.
// A settings change is seen once the answer's life has passed; a PAC script that answers apart
// for paths of one host is answered as for the first path asked within that life. Failed
// lookups (empty answers) are not kept.
class CCachedProxyResolver : public IProxyResolver {
public:
    using Clock = std::chrono::steady_clock;
    using ClockFunction = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds kDefaultLife{5};
    // Past this many hosts, the expired answers go at the next lookup that asks the source.
    static constexpr std::size_t kPruneAbove = 64;

    explicit CCachedProxyResolver(std::unique_ptr<IProxyResolver> source, Clock::duration life = kDefaultLife,
                                  ClockFunction now = Clock::now);

    std::vector<std::string> proxiesFor(const std::string& url) const override;

    // "scheme://host:port" as the URL writes them, lower case, without user information; empty
    // for a URL without "://".
    static std::string keyOf(const std::string& url);

private:
    struct Answer {
        std::vector<std::string> proxies;
        Clock::time_point expires;
    };

    void keep(const std::string& key, const std::vector<std::string>& proxies) const;

    const std::unique_ptr<IProxyResolver> m_source;
    const Clock::duration m_life;
    const ClockFunction m_now;
    mutable std::mutex m_lock; // guards m_answers; never held while the source answers
    mutable std::map<std::string, Answer> m_answers;
};

} // namespace fv_transfers
