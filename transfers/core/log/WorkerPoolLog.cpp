/*
 * Fills the pool's two problem callbacks. Each lambda keeps its own copy of `owner`, so it does
 * not depend on the caller's string.
 */
#include "core/log/WorkerPoolLog.h"

#include "core/log/FvTransfersLogger.h"

#include <utility>

namespace fv_transfers {

CWorkerPool::Options withProblemsLogged(CWorkerPool::Options options, const std::string& owner)
{
    options.jobFailed = [owner](const std::string& text) { FV_LOG_ERROR(owner << ": Exception: " << text); };
    options.workerNotStarted = [owner](const std::string& text) {
        FV_LOG_WARNING(owner << ": unable to start a worker: " << text);
    };
    return options;
}

} // namespace fv_transfers
