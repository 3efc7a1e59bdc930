#include "framework/ChannelRun.h"

#include <utility>

namespace fv_transfers {

namespace {

// The run this thread carries, if any: a wait for the run's end from inside it could never return.
thread_local const CChannelRun* tRunCarriedHere = nullptr;

} // namespace

CChannelRun::CChannelRun(std::shared_ptr<CChannelRunPool> pool) : m_pool(std::move(pool)) {}

dt_error CChannelRun::start(const std::function<void()>& begin, Body body)
{
    std::lock_guard<std::mutex> joinGuard(m_joinLock);
    if (isRunning())
        return dt_success;
    // The previous run may still be calling its completions; from one of them, it cannot be waited for.
    waitForEndLocked();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        begin();
        m_running = true;
        ++m_runs;
    }
    m_ticket = m_pool->submit([this, body = std::move(body)] { carry(body); });
    if (m_ticket != 0)
        return dt_success;
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    --m_runs;
    m_ended.notify_all();
    return dt_general_error;
}

bool CChannelRun::isRunning() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running;
}

void CChannelRun::withRunning(const std::function<void(bool)>& act) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    act(m_running);
}

bool CChannelRun::keepCompletion(const std::function<bool(bool)>& keep, Completion& completion)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!keep(m_running))
        return false;
    m_completions.push_back(std::move(completion));
    return true;
}

std::vector<CChannelRun::Completion> CChannelRun::end()
{
    std::vector<Completion> completions;
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    completions.swap(m_completions);
    return completions;
}

void CChannelRun::waitForEnd()
{
    // From the run itself (an event handler) the request stands; the run ends on its own.
    if (tRunCarriedHere == this)
        return;
    std::lock_guard<std::mutex> joinGuard(m_joinLock);
    waitForEndLocked();
}

void CChannelRun::waitForEndLocked()
{
    if (tRunCarriedHere == this)
        return;
    // A run no worker has taken yet would wait behind runs that may never end on their own.
    if (const Body waiting = m_pool->withdraw(std::exchange(m_ticket, 0)))
        waiting();
    std::unique_lock<std::mutex> guard(m_lock);
    m_ended.wait(guard, [this] { return m_runs == 0; });
}

void CChannelRun::carry(const Body& body)
{
    const CChannelRun* const outer = std::exchange(tRunCarriedHere, this);
    body();
    tRunCarriedHere = outer;
    std::lock_guard<std::mutex> guard(m_lock);
    --m_runs;
    // The run's last touch of its owner: once the lock is released, the owner may end it.
    m_ended.notify_all();
}

} // namespace fv_transfers
