#pragma once

#include "core/http/CurlHandleCache.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fv_transfers {

// Connections whose last answer was read to its end, kept open for the next request that goes
// the same way: the key names the scheme, host and port, the proxy and its credentials, and the
// trusted certificates, so a kept connection serves only requests that would have made the same
// one. Each is closed after an idle time shorter than a server's usual keep-alive, when the pool
// is full, and when the pool ends. The idle connections are closed by the pool's own thread
// (fv-conn-idle), started with the first kept connection and joined by close(); take never hands
// out one whose idle time is over, whether or not that thread has come round to it yet.
//
// A kept connection holds its handle, and so libcurl's state: the runtime closes the process's
// pool before it lets libcurl go.
class CConnectionPool {
public:
    struct Limits {
        // The manager's concurrent transfers, with room for the calls of the files beside them.
        std::size_t perKey = 8;
        std::size_t total = 64;
        // Below the 5 s some servers keep an idle connection for, so a kept connection is
        // rarely one the server is closing at the same moment.
        std::chrono::milliseconds idleTime{4000};
    };

    // One idle connection: the handle whose connection it is, and its socket.
    struct Idle {
        std::unique_ptr<CCurlHandleLease> lease;
        curl_socket_t socket = CURL_SOCKET_BAD;
        explicit operator bool() const { return lease != nullptr; }
    };

    using TimePoint = std::chrono::steady_clock::time_point;
    // What the idle times are measured with; the steady clock unless a test gives its own. The
    // thread waits for the clock's next expiry as a steady duration.
    using Clock = std::function<TimePoint()>;

    // The process's pool, made by the runtime's start and closed by its end.
    static std::shared_ptr<CConnectionPool> startShared();
    // The process's pool; null when the runtime is not running.
    static std::shared_ptr<CConnectionPool> shared();
    // Closes the process's pool; connections in use free theirs when they end.
    static void endShared();

    CConnectionPool();
    explicit CConnectionPool(Limits limits);
    CConnectionPool(Limits limits, Clock clock);
    ~CConnectionPool();
    CConnectionPool(const CConnectionPool&) = delete;
    CConnectionPool& operator=(const CConnectionPool&) = delete;

    // The most recently kept connection of `key` that the peer has neither closed nor written
    // to since and whose idle time is not over; empty when there is none.
    Idle take(const std::string& key);
    // Keeps the connection for the next request of `key`, or closes it when the pool is closed or
    // full.
    void put(const std::string& key, Idle idle);
    // Closes every idle connection and joins the thread; connections put later are closed.
    void close();

    std::size_t idleCount() const;

private:
    struct Entry {
        Idle idle;
        TimePoint expires;
    };

    void reap();
    // Moves the expired entries into `doomed`; the earliest expiry left, or max when none is.
    TimePoint takeExpired(std::deque<Idle>& doomed);
    // Moves the expired entries of one key into `doomed`: kept in the order they came, so they
    // are at the front.
    void dropExpired(std::deque<Entry>& entries, TimePoint now, std::deque<Idle>& doomed);

    const Limits m_limits;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, std::deque<Entry>> m_idle; // per key, the most recently kept last
    std::size_t m_count = 0;
    bool m_closed = false;
    // The expiry the thread waits for; max while it waits for a first entry. A put that expires
    // sooner wakes it.
    TimePoint m_reapAt = TimePoint::max();
    std::thread m_reaper;
};

} // namespace fv_transfers
