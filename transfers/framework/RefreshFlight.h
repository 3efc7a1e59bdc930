#pragma once

#include "core/base/DtError.h"
#include "framework/FunctionTask.h"
#include "framework/TaskCompletion.h"
#include "framework/TrasfersAsyncTasksExecutor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace fv_transfers {

// One refresh of a file's URLs in flight on the tasks executor, however many channels ask: the
// first asker queues it, the others join it, and all of them take its one answer.
class CRefreshFlight {
public:
    // Held weakly: a queued task holds its file, so a file holding its executor would keep both
    // alive. `wait` bounds how long a channel waits for an answer.
    CRefreshFlight(std::weak_ptr<CTrasfersAsyncTasksExecutor> executor, std::chrono::milliseconds wait);
    CRefreshFlight(const CRefreshFlight&) = delete;
    CRefreshFlight& operator=(const CRefreshFlight&) = delete;

    // What a refresh runs, on the executor; set once, before the first join.
    void setBody(CFunctionTask::Body body);
    // The flight in progress, or a new one when none is (`started`); null once the executor has
    // ended. Never blocks, so it may be called under the file's lock.
    std::shared_ptr<TaskCompletion> join(bool* started = nullptr);
    // The flight's answer, or dt_interrupted as soon as `abandoned` (a stopped channel gives up
    // here, not in the refresh, which serves every channel), dt_cancelled as soon as
    // `cancelled`, dt_timeout at the bound. Both are asked between slices of a tenth of a second;
    // the completion wakes the waiter when the executor ends. Without any lock of the file held.
    dt_error wait(const std::shared_ptr<TaskCompletion>& flight, const std::function<bool()>& abandoned,
                  const std::function<bool()>& cancelled) const;
    // Drops a queued refresh and asks a running one to stop; the waiters are woken. Never waits.
    void drop();

private:
    const std::weak_ptr<CTrasfersAsyncTasksExecutor> m_executor;
    const std::chrono::milliseconds m_wait;
    std::mutex m_lock; // inside the file's lock; the executor's is taken inside it
    std::shared_ptr<CFunctionTask> m_task;
    std::shared_ptr<TaskCompletion> m_flight;
};

} // namespace fv_transfers
