/*
 * Checks a resolver that caches another resolver's proxy answers. It caches by a key built from
 * scheme, host and port, keeps each answer for a set life measured on an injected clock, asks
 * again after a failed lookup, and copes with concurrent callers. ChangingSettings sits between
 * the cache and a fixed Linux resolver, so a test can swap the answers and count how often the
 * cache asked. Rig hands that source to the cache but keeps a raw pointer to it. Rig also holds
 * the time that the cache's clock lambda returns, so raising rig.now moves time for the cache.
 */
#include "core/config/CachedProxyResolver.h"
#include "core/config/linux/ProxyResolverLinux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using fv_transfers::CCachedProxyResolver;
using fv_transfers::CProxyResolverLinux;
using fv_transfers::IProxyResolver;
using fv_transfers::kDirectProxy;

namespace {

// Every host not excluded by proxyExceptInternal is sent through this proxy.
const char* const kProxyUrl = "http://127.0.0.1:3128";

// The desktop's settings as GIO answers them, which the test may change; counts the lookups.
class ChangingSettings : public IProxyResolver {
public:
    // Takes ownership of the first resolver; a null one makes every lookup come back empty.
    explicit ChangingSettings(std::unique_ptr<IProxyResolver> first) : m_current(std::move(first)) {}

    void change(std::unique_ptr<IProxyResolver> next)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_current = std::move(next);
    }
    int lookups() const { return m_lookups.load(); }

    // The count goes up before the lock is taken, so calls that find no resolver count too. The
    // lock stops change() from destroying the resolver while a lookup is using it. An empty vector
    // is how a failed lookup looks to the cache.
    std::vector<std::string> proxiesFor(const std::string& url) const override
    {
        ++m_lookups;
        std::lock_guard<std::mutex> guard(m_lock);
        return m_current ? m_current->proxiesFor(url) : std::vector<std::string>();
    }

private:
    mutable std::mutex m_lock;
    std::unique_ptr<IProxyResolver> m_current; // null: the lookup fails
    // Atomic and mutable because proxiesFor is const and the concurrent test calls it from several
    // threads.
    mutable std::atomic<int> m_lookups{0};
};

// The shown tests expect storage.internal and its subdomains, such as eu.storage.internal, to go
// direct, and every other host to go through kProxyUrl.
std::unique_ptr<IProxyResolver> proxyExceptInternal()
{
    return CProxyResolverLinux::fixed(kProxyUrl, {"storage.internal"});
}

struct Rig {
    // The cache owns the source and settings only points at it, so settings is valid as long as
    // cache lives. The clock lambda captures this, so a Rig must stay where it was built. Answers
    // live 5 seconds.
    explicit Rig(std::unique_ptr<IProxyResolver> first)
    {
        auto source = std::make_unique<ChangingSettings>(std::move(first));
        settings = source.get();
        cache =
            std::make_unique<CCachedProxyResolver>(std::move(source), std::chrono::seconds(5), [this] { return now; });
    }
    // Returns the first proxy, or an empty string when the cache gives none.
    std::string first(const std::string& url) const
    {
        const std::vector<std::string> proxies = cache->proxiesFor(url);
        return proxies.empty() ? std::string() : proxies.front();
    }

    // A fixed start time; the cache sees only what a test adds to it.
    CCachedProxyResolver::Clock::time_point now{std::chrono::hours(1)};
    ChangingSettings* settings = nullptr;
    std::unique_ptr<CCachedProxyResolver> cache;
};

} // namespace

// The key lower-cases scheme and host. It drops the path, query, fragment and user info; user info
// ends at the last '@' before the path. A port stays as written, even a default like :80. A URL
// with no scheme, or an empty scheme, gets an empty key.
TEST(CachedProxyResolver, KeysAreSchemeHostAndPortAsWritten)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://s.example/a/b?c#d", "https://s.example"},
        {"HTTPS://S.Example:8443", "https://s.example:8443"},
        {"https://user:p@ss@s.example/x@y", "https://s.example"},
        {"http://[::1]:80/", "http://[::1]:80"},
        {"s.example/a", ""},
        {"://s.example", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, CCachedProxyResolver::keyOf(c.first)) << c.first;
}

TEST(CachedProxyResolver, AsksOncePerSchemeHostAndPortAndKeepsEachAnswerRight)
{
    struct Lookup {
        const char* url;
        const char* proxy;
        int lookups; // the source's, so far
    };
    const Lookup lookups[] = {
        {"https://s.example/a", kProxyUrl, 1},
        {"https://s.example/b?x", kProxyUrl, 1},
        {"https://S.EXAMPLE/c", kProxyUrl, 1},
        {"https://user:pw@s.example/d", kProxyUrl, 1},
        {"http://s.example/a", kProxyUrl, 2},
        {"https://s.example:8443/a", kProxyUrl, 3},
        {"https://storage.internal/o", kDirectProxy, 4},
        {"https://eu.storage.internal/o", kDirectProxy, 5},
        {"https://storage.internal/p", kDirectProxy, 5},
        {"https://s.example/e", kProxyUrl, 5},
    };
    Rig rig(proxyExceptInternal());
    for (const Lookup& lookup : lookups) {
        EXPECT_EQ(lookup.proxy, rig.first(lookup.url)) << lookup.url;
        EXPECT_EQ(lookup.lookups, rig.settings->lookups()) << lookup.url;
    }
}

TEST(CachedProxyResolver, ASettingsChangeIsSeenOnceTheAnswersLifeHasPassed)
{
    Rig rig(proxyExceptInternal());
    EXPECT_EQ(kProxyUrl, rig.first("https://s.example/a"));
    EXPECT_EQ(kDirectProxy, rig.first("https://storage.internal/a"));

    // The new settings exclude s.example and send every other host through port 9. The cache must
    // not notice until the old answers expire.
    rig.settings->change(CProxyResolverLinux::fixed("http://127.0.0.1:9", {"s.example"}));
    // At 4999 ms both cached answers still stand, so there have been only the first 2 lookups.
    rig.now += std::chrono::milliseconds(4999);
    EXPECT_EQ(kProxyUrl, rig.first("https://s.example/a"));
    EXPECT_EQ(kDirectProxy, rig.first("https://storage.internal/a"));
    EXPECT_EQ(2, rig.settings->lookups());

    // At exactly 5000 ms both answers have expired, so an answer's life ends when it reaches 5 s.
    // Both are asked again, which makes 4.
    rig.now += std::chrono::milliseconds(1);
    EXPECT_EQ(kDirectProxy, rig.first("https://s.example/a"));
    EXPECT_EQ("http://127.0.0.1:9", rig.first("https://storage.internal/a"));
    EXPECT_EQ(4, rig.settings->lookups());
}

TEST(CachedProxyResolver, AFailedLookupIsAskedAgain)
{
    // A null source makes every lookup empty. An empty answer is not kept, so the same URL asks
    // twice, making 2.
    Rig rig(nullptr);
    EXPECT_EQ("", rig.first("https://s.example/a"));
    EXPECT_EQ("", rig.first("https://s.example/a"));
    EXPECT_EQ(2, rig.settings->lookups());

    rig.settings->change(proxyExceptInternal());
    // The third lookup. The two no-scheme calls have an empty key and ask each time, making 4 and
    // 5.
    EXPECT_EQ(kProxyUrl, rig.first("https://s.example/a"));
    rig.first("no-scheme/a"); // no key: asked every time
    rig.first("no-scheme/a");
    EXPECT_EQ(5, rig.settings->lookups());
}

// Many hosts and answers that expire at once: lookups, keeping and pruning from several threads.
TEST(CachedProxyResolver, ConcurrentLookupsOverManyHostsAnswerRight)
{
    // A life of zero seconds makes every stored answer already expired, so storing and dropping
    // entries run on every call from all four threads.
    CCachedProxyResolver cache(proxyExceptInternal(), std::chrono::seconds(0));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Spreads the calls over 100 hosts, with threads overlapping on the same ones; for
                // example t=1, i=3 gives host 22. Every tenth host (0, 10, …, 90) is internal and
                // must go direct.
                const int host = (i * 7 + t) % 100;
                const bool internal = host % 10 == 0;
                const std::string url =
                    "https://h" + std::to_string(host) + (internal ? ".storage.internal" : ".example") + "/o";
                const std::vector<std::string> proxies = cache.proxiesFor(url);
                // Wrong answers go into an atomic tally that is checked once all threads are
                // joined.
                if (proxies.empty() || proxies.front() != (internal ? kDirectProxy : kProxyUrl))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}
