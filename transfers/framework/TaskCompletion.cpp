/*
 * Records the single outcome of a task run under one mutex. finish sets that outcome at most once
 * and wakes every waiter. Callbacks added through the executor are run by runCallbacks outside the
 * lock.
 */
#include "framework/TaskCompletion.h"

#include "core/base/DtError.h"
#include "core/log/FvTransfersLogger.h"

#include <exception>
#include <utility>

namespace fv_transfers {

void TaskCompletion::wait() const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate guards against spurious wakeups and against a finish that came before the
    // wait.
    m_finished.wait(lock, [this] { return m_done; });
}

bool TaskCompletion::waitFor(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_finished.wait_for(lock, timeout, [this] { return m_done; });
}

bool TaskCompletion::isFinished() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_done;
}

bool TaskCompletion::ran() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ran;
}

dt_error TaskCompletion::result() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_result;
}

void TaskCompletion::addCallback(std::function<void(dt_error)> callback)
{
    if (!callback)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_callbacks.push_back(std::move(callback));
}

void TaskCompletion::runCallbacks(dt_error code)
{
    std::vector<std::function<void(dt_error)>> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The callbacks are swapped out under the lock and called without it, so a callback may
        // use this completion itself.
        callbacks.swap(m_callbacks);
    }
    for (const auto& callback : callbacks) {
        try {
            callback(code);
        } catch (const std::exception& e) {
            FV_LOG_ERROR("fv_transfers::TaskCompletion::runCallbacks: Exception: " << e.what());
        } catch (...) {
            FV_LOG_ERROR("fv_transfers::TaskCompletion::runCallbacks: unknown exception");
        }
    }
}

void TaskCompletion::finish(dt_error code, bool ran)
{
    // A callback that never ran may own the last reference to its caller; it ends outside the lock.
    std::vector<std::function<void(dt_error)>> unused;
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the first finish counts; later calls are ignored.
    if (m_done)
        return;
    unused.swap(m_callbacks);
    m_done = true;
    m_ran = ran;
    // A task dropped before it ran reports dt_cancelled, whatever code was passed.
    m_result = ran ? code : dt_cancelled;
    m_finished.notify_all();
}

} // namespace fv_transfers
