/*
 * Shares one queued refresh task among channels. join returns the running completion or queues the
 * stored task again; wait polls that completion against the channel's stop and cancel checks and a
 * deadline; drop withdraws the task from the executor.
 */
#include "framework/RefreshFlight.h"

namespace fv_transfers {

namespace {

constexpr std::chrono::milliseconds kWaitSlice{100};

} // namespace

CRefreshFlight::CRefreshFlight(std::weak_ptr<CTrasfersAsyncTasksExecutor> executor, std::chrono::milliseconds wait)
    : m_executor(std::move(executor)), m_wait(wait)
{
}

void CRefreshFlight::setBody(CFunctionTask::Body body)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_task = std::make_shared<CFunctionTask>(std::move(body));
}

std::shared_ptr<TaskCompletion> CRefreshFlight::join(bool* started)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (started)
        *started = false;
    // A finished flight is replaced, so any join after an answer starts a new refresh.
    if (m_flight && !m_flight->isFinished())
        return m_flight;
    const std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock();
    // Returns null when no body is set or the executor is gone, since there is nothing to join.
    if (!executor || !m_task)
        return nullptr;
    // Queued under the lock: a channel asking in between would otherwise find no flight and start
    // a second refresh. The executor never calls back under its own lock.
    m_flight = executor->queueTask(m_task);
    if (started)
        *started = true;
    return m_flight;
}

dt_error CRefreshFlight::wait(const std::shared_ptr<TaskCompletion>& flight, const std::function<bool()>& abandoned,
                              const std::function<bool()>& cancelled) const
{
    const auto deadline = std::chrono::steady_clock::now() + m_wait;
    // Polls in 100 ms slices; for example, a 1 s bound asks abandoned and cancelled about ten
    // times before returning dt_timeout.
    while (!flight->waitFor(kWaitSlice)) {
        if (abandoned && abandoned())
            return dt_interrupted;
        if (cancelled && cancelled())
            return dt_cancelled;
        if (std::chrono::steady_clock::now() >= deadline)
            return dt_timeout;
    }
    return flight->result();
}

void CRefreshFlight::drop()
{
    std::shared_ptr<CFunctionTask> task;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The task is copied out so that removeTask runs without m_lock held.
        task = m_task;
    }
    const std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor.lock();
    if (executor && task)
        executor->removeTask(task.get());
}

} // namespace fv_transfers
