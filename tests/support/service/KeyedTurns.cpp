/*
 * Hands out at most one live Turn per key, parking later callers on a shared condition variable
 * until the Turn ends or their deadline passes.
 */
#include "support/service/KeyedTurns.h"

namespace fv_test {

// Wakes every waiter, whatever key it waits for; each one rechecks its own key in the wait
// predicate.
KeyedTurns::Turn::~Turn()
{
    std::lock_guard<std::mutex> lock(m_turns.m_mutex);
    m_turns.m_held.erase(m_key);
    m_turns.m_ended.notify_all();
}

std::unique_ptr<KeyedTurns::Turn> KeyedTurns::take(const std::string& key, std::chrono::steady_clock::duration deadline,
                                                   const std::function<void()>& onWait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_held.count(key) > 0) {
        // onWait runs without the mutex so it may block or call back into this object; the
        // predicate is checked again after relocking, so a turn that ended meanwhile is taken at
        // once.
        lock.unlock();
        onWait();
        lock.lock();
        if (!m_ended.wait_for(lock, deadline, [&] { return m_held.count(key) == 0; }))
            return nullptr;
    }
    m_held.insert(key);
    return std::make_unique<Turn>(*this, key);
}

} // namespace fv_test
