#pragma once

#include "core/base/WorkerPool.h"

#include <functional>
#include <string>

namespace fv_transfers {

// One owned thread that runs posted tasks one at a time, in the order posted. Events of the
// library's monitors leave through it, so a subscriber never runs on a shared pool that outlives
// the event's owner.
class CEventDispatcher {
public:
    // Starts the thread; throws when it cannot.
    explicit CEventDispatcher(const std::string& threadName);
    // stop(). Destroyed by one of its own tasks, it cannot wait for itself: the thread is then
    // handed to the process's joiner of finished threads (`CWorkerPool::joinHandedOverThreads`).
    ~CEventDispatcher() = default;
    CEventDispatcher(const CEventDispatcher&) = delete;
    CEventDispatcher& operator=(const CEventDispatcher&) = delete;

    // False once stopped; the task is then dropped.
    bool post(std::function<void()> task);

    // Drops the queued tasks and waits for the running one, so that nothing posted here runs
    // after the return. Called from inside one of its own tasks it cannot wait for itself: the
    // join is then left to the destructor or to a stop from another thread.
    void stop();

private:
    CWorkerPool m_pool;
};

} // namespace fv_transfers
