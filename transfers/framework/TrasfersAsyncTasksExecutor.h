#pragma once

#include "core/base/DtError.h"
#include "core/base/WorkerPool.h"
#include "framework/StopToken.h"
#include "framework/TaskCompletion.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace fv_transfers {

// Runs the slow REST work of the framework (file preparation, bucket status queries) on a few
// worker threads of its own, away from the engine and the caller. One per manager.
//
// A task has at most one waiting entry: queuing it again merges into that entry (newest
// parameters, every caller's callback, one completion), so each queued flight runs once and
// wakes all its waiters. A task queued while it runs waits behind that run; the same task never
// runs on two workers at once. No call here blocks on a task: what must end is cancelled under
// the lock and handed back to be waited for outside it.
class CTrasfersAsyncTasksExecutor {
public:
    class IAsyncTaskParams {
    public:
        virtual ~IAsyncTaskParams() = default;
    };

    class IAsyncTask {
    public:
        virtual ~IAsyncTask() = default;
        // Runs on a worker. `stop` trips when the run is removed or the executor ends; a long
        // task checks it between steps.
        virtual dt_error exec(std::shared_ptr<IAsyncTaskParams>& params, const CStopToken& stop) = 0;
    };

    using Callback = std::function<void(dt_error)>;

    static constexpr std::chrono::milliseconds kDefaultIdleTime{60000};

    // Workers are named `threadNamePrefix` + their number ("fv-ul-task-1"); none starts before
    // the first task. A worker with nothing to do for `idleTime` leaves.
    CTrasfersAsyncTasksExecutor(unsigned maxWorkers, std::string threadNamePrefix,
                                std::chrono::milliseconds idleTime = kDefaultIdleTime);
    // Drops the waiting tasks (their waiters are woken), stops the running ones through their
    // tokens and joins every worker, however long they take. Not from one of its own workers.
    ~CTrasfersAsyncTasksExecutor();
    // What the destructor does, for an owner that must know the tasks have ended while others
    // still hold the executor: later tasks are dropped at once. Not from one of its own workers.
    void stop();
    CTrasfersAsyncTasksExecutor(const CTrasfersAsyncTasksExecutor&) = delete;
    CTrasfersAsyncTasksExecutor& operator=(const CTrasfersAsyncTasksExecutor&) = delete;

    // The callback runs on the worker after the run, before the completion's waiters wake; it is
    // not called when the task is dropped before it runs. Never blocks.
    std::shared_ptr<TaskCompletion> queueTask(std::shared_ptr<IAsyncTask> task,
                                              std::shared_ptr<IAsyncTaskParams> params = nullptr,
                                              Callback callback = nullptr);
    // Drops the task's waiting entry; a run already started goes on.
    void cancelTask(const IAsyncTask* task);
    // Drops the waiting entry and asks a running run to stop. Returns that run's completion (null
    // when none runs), to be waited for once the caller holds no lock the task may take.
    std::shared_ptr<TaskCompletion> removeTask(const IAsyncTask* task);
    // Below 1 counts as 1. Surplus workers leave when their run ends.
    void setCapacity(unsigned capacity);

    unsigned capacity() const;
    // Workers started and not yet left.
    std::size_t workerCount() const;
    // Tasks queued since the executor was made.
    std::uint64_t queuedCount();

private:
    struct Entry {
        std::shared_ptr<IAsyncTask> task;
        std::shared_ptr<IAsyncTaskParams> params;
        std::shared_ptr<TaskCompletion> completion;
        std::shared_ptr<CStopToken> stop;
        std::uint64_t order = 0; // queuing order
        bool taken = false;
    };
    using Entries = std::list<Entry>;
    using Lock = std::unique_lock<std::mutex>;
    // A task's entries: at most one waiting and one running.
    struct TaskEntries {
        Entries::iterator waiting;
        Entries::iterator running;
        bool hasWaiting = false;
        bool hasRunning = false;
    };

    // What a change under the lock leaves to be done after it: completions of dropped entries
    // to wake, entries to free.
    struct Released {
        Entries dropped;
        ~Released();
    };

    // One job of the pool for each entry made runnable by a queuing.
    void runQueued();
    // Takes the first runnable entry, runs it without the lock and removes it. True when its end
    // made the task's next flight runnable, which the same job then carries; false when none ran.
    bool runNext(Lock& lock);
    // The task's result; dt_general_error when it throws.
    static dt_error execute(Entry& entry);
    // Null when the task has no entry.
    TaskEntries* entriesOf(const IAsyncTask* task);
    // Forgets the task once it has neither entry.
    void forgetIfIdle(const IAsyncTask* task, const TaskEntries& entries);
    void dropWaiting(const IAsyncTask* task, Released& released);

    std::mutex m_lock; // guards everything below but the pool
    Entries m_entries;
    std::unordered_map<const IAsyncTask*, TaskEntries> m_tasks;
    // The waiting entries whose task does not run, by queuing order: the next to run comes first.
    std::map<std::uint64_t, Entries::iterator> m_runnable;
    std::uint64_t m_nextOrder = 0;
    bool m_stopping = false;
    // Submitted to under m_lock, never holding it while a job runs. Last, so that it ends first.
    CWorkerPool m_pool;
};

} // namespace fv_transfers
