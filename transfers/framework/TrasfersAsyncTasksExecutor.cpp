/*
 * Runs queued tasks on an on-demand worker pool, keeping at most one waiting and one running entry
 * per task in a list guarded by one mutex. queueTask makes an entry or merges into the waiting
 * one, makes it runnable in queuing order and submits one pool job per runnable entry. Each job,
 * in runQueued, takes the first runnable entry, runs it unlocked and, if its task was queued again
 * meanwhile, runs one more. Dropped and finished entries are moved to local lists, so their
 * completions wake and their objects are freed only after the mutex is released.
 */
#include "framework/TrasfersAsyncTasksExecutor.h"

#include "core/base/DtError.h"
#include "core/base/FvTransfersException.h"
#include "core/log/FvTransfersLogger.h"
#include "core/log/WorkerPoolLog.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace fv_transfers {

namespace {

// The executor drops its waiting entries itself at its stop, waking their waiters: what the pool
// still holds then are jobs that would find nothing to run.
CWorkerPool::Options executorPoolOptions(unsigned maxWorkers, std::string threadNamePrefix,
                                         std::chrono::milliseconds idleTime)
{
    CWorkerPool::Options options =
        withProblemsLogged(CWorkerPool::Options::onDemand(std::move(threadNamePrefix), maxWorkers, idleTime,
                                                          CWorkerPool::AtStop::DropWaiting),
                           "Task Executor");
    options.numberThreads = true;
    options.workerNotStarted = [](const std::string& text) {
        FV_LOG_WARNING("Task Executor: Exception caught when starting a new worker: " << text);
    };
    // A worker that leaves because the capacity was lowered logs an extra line before the usual
    // exit line.
    options.workerLeaving = [](bool overBound) {
        if (overBound)
            FV_LOG_INFO("Task Executor: stopping worker thread to fit the capacity");
        FV_LOG_INFO("Exiting task executor thread");
    };
    return options;
}

} // namespace

// Callers declare the Released before their Lock, so the lock is released first: dropped
// completions finish as dt_cancelled outside m_lock, then the list frees their tasks and
// parameters.
CTrasfersAsyncTasksExecutor::Released::~Released()
{
    for (const Entry& entry : dropped)
        entry.completion->finish(dt_cancelled, false);
}

CTrasfersAsyncTasksExecutor::CTrasfersAsyncTasksExecutor(unsigned maxWorkers, std::string threadNamePrefix,
                                                         std::chrono::milliseconds idleTime)
    : m_pool(executorPoolOptions(maxWorkers, std::move(threadNamePrefix), idleTime))
{
}

CTrasfersAsyncTasksExecutor::~CTrasfersAsyncTasksExecutor()
{
    FV_LOG_INFO("Destroying task executor");
    stop();
    FV_LOG_INFO("Task executor destroyed");
}

void CTrasfersAsyncTasksExecutor::stop()
{
    {
        // Declared before the lock so it is destroyed after it and wakes the cancelled waiters
        // outside m_lock.
        Released released;
        Lock lock(m_lock);
        m_stopping = true;
        // The next iterator is saved first because splice moves the node into released.dropped,
        // after which stepping it would walk that list; taken entries are running, so they stay
        // and are stopped through their token.
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            auto next = std::next(it);
            if (it->taken)
                it->stop->requestStop();
            else
                released.dropped.splice(released.dropped.end(), m_entries, it);
            it = next;
        }
        // Jobs already submitted then find nothing runnable and return at once.
        m_runnable.clear();
        // Tasks with a run in progress stay listed so that runNext still finds their TaskEntries
        // when the run ends.
        for (auto task = m_tasks.begin(); task != m_tasks.end();) {
            task->second.hasWaiting = false;
            task = task->second.hasRunning ? std::next(task) : m_tasks.erase(task);
        }
    }
    // No time-out: a task still running uses this executor until it returns.
    m_pool.stop();
}

std::shared_ptr<TaskCompletion> CTrasfersAsyncTasksExecutor::queueTask(std::shared_ptr<IAsyncTask> task,
                                                                       std::shared_ptr<IAsyncTaskParams> params,
                                                                       Callback callback)
{
    if (!task)
        throw CInvalidParamException("fv_transfers::CTrasfersAsyncTasksExecutor::queueTask", "task");
    Lock lock(m_lock);
    // After stop, a queuing gets a completion already finished as dt_cancelled, and its callback
    // is never added.
    if (m_stopping) {
        auto completion = std::make_shared<TaskCompletion>();
        completion->finish(dt_cancelled, false);
        return completion;
    }
    // operator[] creates the task's TaskEntries on its first queuing.
    TaskEntries& slot = m_tasks[task.get()];
    // Merge: the waiting entry keeps its order and its place, takes the newest parameters and
    // gains this caller's callback, and every caller gets the same completion.
    if (slot.hasWaiting) {
        // The replaced parameters end with this call's argument, after the lock is released.
        std::swap(slot.waiting->params, params);
        slot.waiting->completion->addCallback(std::move(callback));
        return slot.waiting->completion;
    }
    Entry entry;
    entry.task = std::move(task);
    entry.params = std::move(params);
    entry.completion = std::make_shared<TaskCompletion>();
    entry.completion->addCallback(std::move(callback));
    entry.stop = std::make_shared<CStopToken>();
    entry.order = m_nextOrder++;
    m_entries.push_back(std::move(entry));
    slot.waiting = std::prev(m_entries.end());
    slot.hasWaiting = true;
    // One queued behind its task's run is carried by the job of that run once it ends.
    if (!slot.hasRunning) {
        // Example: A is running and B is queued as order 1, runnable with a job of its own; A
        // queued again as order 2 gets no job until A's run ends.
        m_runnable.emplace(slot.waiting->order, slot.waiting);
        m_pool.submit([this] { runQueued(); });
    }
    return slot.waiting->completion;
}

void CTrasfersAsyncTasksExecutor::cancelTask(const IAsyncTask* task)
{
    Released released;
    Lock lock(m_lock);
    // Only a waiting entry is dropped; its completion finishes as dt_cancelled after the lock is
    // released.
    dropWaiting(task, released);
}

std::shared_ptr<TaskCompletion> CTrasfersAsyncTasksExecutor::removeTask(const IAsyncTask* task)
{
    Released released;
    Lock lock(m_lock);
    dropWaiting(task, released);
    // Looked up after dropWaiting, which erases the task when nothing runs; null then.
    const TaskEntries* entries = entriesOf(task);
    if (!entries || !entries->hasRunning)
        return nullptr;
    entries->running->stop->requestStop();
    return entries->running->completion;
}

void CTrasfersAsyncTasksExecutor::setCapacity(unsigned capacity)
{
    capacity = std::max(1u, capacity);
    // Signed, so a shrink logs a negative number: going from 4 to 2 logs -2.
    const long long delta = static_cast<long long>(capacity) - m_pool.maxWorkers();
    FV_LOG_INFO("Task Executor: "
                << "Added thread pool capacity: " << delta);
    // Read before setMaxWorkers: with 5 workers and capacity 3 it logs a decrease of 2.
    const std::size_t workers = m_pool.workerCount();
    // Idle workers leave at once; busy ones when their run ends.
    const unsigned started = m_pool.setMaxWorkers(capacity);
    if (workers > capacity)
        FV_LOG_INFO("Task Executor: "
                    << "Decreasing number of running workers by " << workers - capacity);
    if (started > 0)
        FV_LOG_INFO("Task Executor: "
                    << "Increasing number of workers by " << started);
}

unsigned CTrasfersAsyncTasksExecutor::capacity() const
{
    return m_pool.maxWorkers();
}

std::size_t CTrasfersAsyncTasksExecutor::workerCount() const
{
    return m_pool.workerCount();
}

std::uint64_t CTrasfersAsyncTasksExecutor::queuedCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // m_nextOrder grows once per new entry and not on a merge, so this counts entries made rather
    // than calls.
    return m_nextOrder;
}

void CTrasfersAsyncTasksExecutor::runQueued()
{
    Lock lock(m_lock);
    // Each true means an entry became runnable without a job of its own, so this job runs one
    // more.
    while (runNext(lock)) {
    }
}

bool CTrasfersAsyncTasksExecutor::runNext(Lock& lock)
{
    // None when the entry of this job was dropped, or carried by a job that carried one more.
    if (m_runnable.empty())
        return false;
    // The first by order, which after a carry need not be the carried entry; jobs and runnable
    // entries stay matched either way.
    const auto it = m_runnable.begin()->second;
    m_runnable.erase(m_runnable.begin());
    TaskEntries& started = m_tasks[it->task.get()];
    started.hasWaiting = false;
    started.running = it;
    started.hasRunning = true;
    // Marked so that stop asks the run to stop instead of dropping its entry.
    it->taken = true;
    // The copy's shared pointers keep the task, parameters and completion alive while the lock is
    // released.
    Entry entry = *it;
    lock.unlock();

    // Runs without the lock, so no other call waits on a task, and a task may queue itself again.
    const dt_error code = execute(entry);

    // Only waiting entries are ever dropped by others: `it` still names this run.
    Entries done;
    lock.lock();
    TaskEntries& ended = m_tasks[it->task.get()];
    ended.hasRunning = false;
    // A flight queued during the run takes its place in the queue again, and this job carries
    // one more run for it, as the pool holds no job of its own for it.
    const bool carryOneMore = ended.hasWaiting;
    if (carryOneMore)
        m_runnable.emplace(ended.waiting->order, ended.waiting);
    forgetIfIdle(it->task.get(), ended);
    // Moved to a local list so the entry's objects are freed by done.clear() after unlocking.
    done.splice(done.end(), m_entries, it);
    lock.unlock();
    // Waiters wake outside the lock, after execute has already run the callbacks.
    entry.completion->finish(code, true);
    done.clear();
    // Drops this copy's references before relocking, so the task and parameters are not released
    // under m_lock.
    entry = Entry();
    lock.lock();
    return carryOneMore;
}

dt_error CTrasfersAsyncTasksExecutor::execute(Entry& entry)
{
    // Kept when exec throws, so callbacks and waiters see dt_general_error.
    dt_error code = dt_general_error;
    try {
        code = entry.task->exec(entry.params, *entry.stop);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("fv_transfers::CTrasfersAsyncTasksExecutor::run: Exception: " << e.what());
    } catch (...) {
        FV_LOG_ERROR("fv_transfers::CTrasfersAsyncTasksExecutor::run: unknown exception");
    }
    entry.completion->runCallbacks(code);
    return code;
}

CTrasfersAsyncTasksExecutor::TaskEntries* CTrasfersAsyncTasksExecutor::entriesOf(const IAsyncTask* task)
{
    const auto found = m_tasks.find(task);
    return found == m_tasks.end() ? nullptr : &found->second;
}

void CTrasfersAsyncTasksExecutor::forgetIfIdle(const IAsyncTask* task, const TaskEntries& entries)
{
    // Called after each change of the flags, so the map never keeps a task with neither entry.
    if (!entries.hasWaiting && !entries.hasRunning)
        m_tasks.erase(task);
}

void CTrasfersAsyncTasksExecutor::dropWaiting(const IAsyncTask* task, Released& released)
{
    TaskEntries* entries = entriesOf(task);
    if (!entries || !entries->hasWaiting)
        return;
    // Removed from m_runnable, so the job submitted for it finds one entry fewer and may return at
    // once.
    m_runnable.erase(entries->waiting->order);
    released.dropped.splice(released.dropped.end(), m_entries, entries->waiting);
    entries->hasWaiting = false;
    forgetIfIdle(task, *entries);
}

} // namespace fv_transfers
