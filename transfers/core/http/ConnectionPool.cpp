#include "core/http/ConnectionPool.h"

#include "core/base/SharedInstanceSlot.h"

#include <poll.h>
#include <pthread.h>

#include <utility>

namespace fv_transfers {

namespace {

CSharedInstanceSlot<CConnectionPool>& poolSlot()
{
    // The handle cache is made first, so that it outlives the slot and the handles kept in it.
    CCurlHandleCache::getInstance();
    static CSharedInstanceSlot<CConnectionPool> slot;
    return slot;
}

// A kept connection has nothing to read: a readable socket holds the peer's close, or bytes
// that answer no request of ours. Either way it carries no further request.
bool stillOpen(curl_socket_t socket)
{
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLIN;
    return ::poll(&entry, 1, 0) == 0;
}

} // namespace

std::shared_ptr<CConnectionPool> CConnectionPool::startShared()
{
    return poolSlot().getOrCreate([] { return std::make_shared<CConnectionPool>(); });
}

std::shared_ptr<CConnectionPool> CConnectionPool::shared()
{
    return poolSlot().get();
}

void CConnectionPool::endShared()
{
    if (const std::shared_ptr<CConnectionPool> pool = poolSlot().take())
        pool->close();
}

CConnectionPool::CConnectionPool() : CConnectionPool(Limits()) {}

CConnectionPool::CConnectionPool(Limits limits)
    : CConnectionPool(limits, [] { return std::chrono::steady_clock::now(); })
{
}

CConnectionPool::CConnectionPool(Limits limits, Clock clock) : m_limits(limits), m_clock(std::move(clock))
{
    CCurlHandleCache::getInstance();
}

CConnectionPool::~CConnectionPool()
{
    close();
}

CConnectionPool::Idle CConnectionPool::take(const std::string& key)
{
    std::deque<Idle> closed; // freed once the lock is let go
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto found = m_idle.find(key);
    if (found == m_idle.end())
        return Idle();
    std::deque<Entry>& entries = found->second;
    // A connection idle for longer may have been dropped by a NAT, a firewall or a suspend
    // without a word: a request on it would wait its whole receive time-out.
    dropExpired(entries, m_clock(), closed);
    Idle taken;
    while (!entries.empty() && !taken) {
        Idle idle = std::move(entries.back().idle);
        entries.pop_back();
        --m_count;
        if (stillOpen(idle.socket))
            taken = std::move(idle);
        else
            closed.push_back(std::move(idle));
    }
    if (entries.empty())
        m_idle.erase(found);
    lock.unlock();
    return taken;
}

void CConnectionPool::put(const std::string& key, Idle idle)
{
    if (!idle)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return; // `idle` closes on return, after the lock
    std::deque<Entry>& entries = m_idle[key];
    Idle oldest;
    if (entries.size() >= m_limits.perKey || m_count >= m_limits.total) {
        if (entries.empty()) {
            m_idle.erase(key);
            return;
        }
        oldest = std::move(entries.front().idle);
        entries.pop_front();
        --m_count;
    }
    const TimePoint expires = m_clock() + m_limits.idleTime;
    entries.push_back(Entry{std::move(idle), expires});
    ++m_count;
    if (!m_reaper.joinable()) {
        m_reaper = std::thread([this] { reap(); });
        ::pthread_setname_np(m_reaper.native_handle(), "fv-conn-idle");
    }
    const bool sooner = expires < m_reapAt;
    lock.unlock();
    if (sooner)
        m_wake.notify_one();
}

void CConnectionPool::close()
{
    std::map<std::string, std::deque<Entry>> idle;
    std::thread reaper;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        idle.swap(m_idle);
        m_count = 0;
        reaper.swap(m_reaper);
    }
    m_wake.notify_all();
    if (reaper.joinable())
        reaper.join();
}

std::size_t CConnectionPool::idleCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

void CConnectionPool::reap()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_closed) {
        std::deque<Idle> doomed;
        m_reapAt = takeExpired(doomed);
        if (!doomed.empty()) {
            lock.unlock();
            doomed.clear();
            lock.lock();
            continue;
        }
        // Without a deadline while nothing is kept: the next put or close() ends the wait.
        if (m_reapAt == TimePoint::max())
            m_wake.wait(lock);
        else
            m_wake.wait_for(lock, m_reapAt - m_clock());
    }
}

CConnectionPool::TimePoint CConnectionPool::takeExpired(std::deque<Idle>& doomed)
{
    const TimePoint now = m_clock();
    TimePoint next = TimePoint::max();
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        std::deque<Entry>& entries = it->second;
        dropExpired(entries, now, doomed);
        if (!entries.empty() && entries.front().expires < next)
            next = entries.front().expires;
        it = entries.empty() ? m_idle.erase(it) : std::next(it);
    }
    return next;
}

void CConnectionPool::dropExpired(std::deque<Entry>& entries, TimePoint now, std::deque<Idle>& doomed)
{
    while (!entries.empty() && entries.front().expires <= now) {
        doomed.push_back(std::move(entries.front().idle));
        entries.pop_front();
        --m_count;
    }
}

} // namespace fv_transfers
