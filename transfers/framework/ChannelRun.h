#pragma once

#include "core/base/DtError.h"
#include "framework/ChannelRunPool.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fv_transfers {

// A channel's runs: at most one in progress, carried by a worker of a run pool, and waited for
// by whoever ends the channel. Its owner keeps the state a run acts on; this keeps only whether
// a run is in progress, how many are still to end, and the completions told of the run's end.
//
// Locks: the join lock (starting a run, waiting for its end) → the run lock (the bookkeeping) →
// the owner's lock, which only `begin` and the callbacks below take; and the join lock → the
// pool's lock. Nothing waits or calls out under the run lock but those callbacks.
class CChannelRun {
public:
    using Body = CChannelRunPool::Run;
    using Completion = std::function<void(int)>;

    explicit CChannelRun(std::shared_ptr<CChannelRunPool> pool);
    CChannelRun(const CChannelRun&) = delete;
    CChannelRun& operator=(const CChannelRun&) = delete;

    // Submits `body` unless a run is in progress (then dt_success at once). The previous run is
    // waited for first (it may still be calling its completions); `begin` is then called, under
    // the run lock, as the run is counted as in progress. dt_general_error when the pool refuses.
    dt_error start(const std::function<void()>& begin, Body body);
    bool isRunning() const;
    // Calls `act(running)` under the run lock, so that a run cannot start or end meanwhile.
    void withRunning(const std::function<void(bool)>& act) const;
    // Keeps `completion` for the end of the run in progress when `keep(running)`, told under the
    // run lock, says so; false (the completion untouched) otherwise.
    bool keepCompletion(const std::function<bool(bool)>& keep, Completion& completion);
    // Called by the run's body as it ends: no run is in progress from here on; hands back the
    // completions kept for it, to be called outside every lock.
    std::vector<Completion> end();
    // Until every run submitted has ended; at once on the thread carrying one, whose end could
    // never come while it waits. A run still waiting for a worker is carried out here: after a
    // stop request it ends at once. No deadline of its own: a run ends on the owner's stop
    // request, and its owner may not go before it has.
    void waitForEnd();

private:
    void carry(const Body& body);
    void waitForEndLocked(); // the join lock held

    std::shared_ptr<CChannelRunPool> m_pool;
    std::mutex m_joinLock;                // serialises starting runs and waiting for their end
    CChannelRunPool::Ticket m_ticket = 0; // under m_joinLock: the latest run submitted
    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    std::size_t m_runs = 0;                // under m_lock: runs submitted and not yet ended
    bool m_running = false;                // under m_lock: a run is in progress
    std::vector<Completion> m_completions; // under m_lock
};

} // namespace fv_transfers
