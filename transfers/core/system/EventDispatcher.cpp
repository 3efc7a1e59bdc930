#include "core/system/EventDispatcher.h"

#include "core/log/WorkerPoolLog.h"

#include <utility>

namespace fv_transfers {

// One worker, started now and kept until the stop: the tasks run in the order posted.
CEventDispatcher::CEventDispatcher(const std::string& threadName)
    : m_pool(withProblemsLogged(CWorkerPool::Options::startedAtOnce(threadName, 1), "Event dispatcher"))
{
}

bool CEventDispatcher::post(std::function<void()> task)
{
    return m_pool.submit(std::move(task)) != 0;
}

void CEventDispatcher::stop()
{
    m_pool.stop();
}

} // namespace fv_transfers
