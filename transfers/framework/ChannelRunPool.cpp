#include "framework/ChannelRunPool.h"

#include "core/log/WorkerPoolLog.h"

#include <utility>

namespace fv_transfers {

// Each run submitted ends with its channel's events, also one no worker took before the stop.
CChannelRunPool::CChannelRunPool(std::string threadName, unsigned maxWorkers, std::chrono::milliseconds idleTime)
    : CWorkerPool(withProblemsLogged(
          Options::onDemand(std::move(threadName), maxWorkers, idleTime, AtStop::CarryOutWaiting), "Channel run pool"))
{
}

} // namespace fv_transfers
