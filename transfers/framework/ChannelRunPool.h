#pragma once

#include "core/base/WorkerPool.h"

#include <chrono>
#include <string>

namespace fv_transfers {

// Worker threads that carry the runs of transfer channels, so that a run costs no thread of its
// own. Workers start on demand, one per run that finds none free, up to `maxWorkers`; beyond it
// runs wait in submission order. A worker idle for `idleTime` leaves.
//
// A worker is named once, with the pool's name, when it starts: a run's own log lines say whose it
// is. The pool's owner stops it: later submissions are refused, the runs still waiting are carried
// out, then every worker is joined, however long its run takes.
class CChannelRunPool : public CWorkerPool {
public:
    using Run = Job;

    CChannelRunPool(std::string threadName, unsigned maxWorkers, std::chrono::milliseconds idleTime);
};

} // namespace fv_transfers
