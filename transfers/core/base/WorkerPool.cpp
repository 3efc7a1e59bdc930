#include "core/base/WorkerPool.h"

#include "core/base/GuardedCall.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace fv_transfers {

namespace {

using Lock = std::unique_lock<std::mutex>;

// The pool whose job this thread carries out, if any: a pool cannot join its own worker.
thread_local const void* t_poolOfThisThread = nullptr;

void tell(const CWorkerPool::Report& report, const std::string& text)
{
    if (report)
        guardedCall(
            false, [&] { return report(text), true; }, [](const std::string&) {});
}

} // namespace

struct CWorkerPool::Worker {
    std::thread thread;
    std::atomic<bool> finished{false}; // its loop has returned: a join takes no time
};

struct CWorkerPool::Core : std::enable_shared_from_this<Core> {
    struct Waiting {
        Ticket ticket = 0;
        Job job;
    };

    explicit Core(Options opts) : options(std::move(opts)), maxWorkers(std::max(1u, options.maxWorkers)) {}

    bool ownWorkerIsCalling() const { return t_poolOfThisThread == this; }
    void work(Worker* self);
    void carryOut(const Job& job) const;
    // Under the lock. Throws when the thread cannot start.
    void startWorker();
    // Under the lock: starts workers while waiting jobs outnumber the free ones and the bound
    // allows; how many started.
    unsigned startWorkersIfNeeded();
    // Under the lock: finished workers, taken out to be joined once it is released.
    std::list<Worker> takeFinishedWorkers();

    const Options options;
    std::mutex joinLock; // held by a stop while it joins, so that a concurrent one waits for it

    std::mutex lock; // guards everything below
    std::condition_variable jobWaiting;
    std::deque<Waiting> waiting;
    std::list<Worker> workers;
    unsigned maxWorkers;
    std::size_t liveWorkers = 0;
    std::size_t freeWorkers = 0;     // live and not carrying a job
    std::size_t sleepingWorkers = 0; // waiting on jobWaiting
    unsigned startedWorkers = 0;     // numbers the thread names
    Ticket lastTicket = 0;
    bool stopping = false;
};

// A thread cannot join itself. A pool ended by one of its own jobs hands its threads here: each is
// joined as soon as a later hand-over finds its loop returned, when the library's runtime ends,
// and at the latest when the process exits.
class CWorkerPool::Joiner {
public:
    static Joiner& instance()
    {
        static Joiner joiner;
        return joiner;
    }

    ~Joiner() { joinAll(); }

    // A thread still carrying out its last job is waited for: its pool is already stopped.
    void joinAll()
    {
        std::list<Worker> adopted; // joined outside the lock
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                const auto next = std::next(it);
                if (it->thread.get_id() != std::this_thread::get_id())
                    adopted.splice(adopted.end(), m_workers, it);
                it = next;
            }
        }
        for (Worker& worker : adopted)
            worker.thread.join();
    }

    void adopt(std::list<Worker> workers)
    {
        std::list<Worker> finished; // joined outside the lock
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                const auto next = std::next(it);
                if (it->finished)
                    finished.splice(finished.end(), m_workers, it);
                it = next;
            }
            m_workers.splice(m_workers.end(), workers);
        }
        for (Worker& worker : finished)
            worker.thread.join();
    }

private:
    std::mutex m_lock;
    std::list<Worker> m_workers;
};

CWorkerPool::Options CWorkerPool::Options::onDemand(std::string threadName, unsigned maxWorkers,
                                                    std::chrono::milliseconds idleTime, AtStop atStop)
{
    Options options;
    options.threadName = std::move(threadName);
    options.maxWorkers = maxWorkers;
    options.idleTime = idleTime;
    options.atStop = atStop;
    return options;
}

CWorkerPool::Options CWorkerPool::Options::startedAtOnce(std::string threadName, unsigned workers)
{
    Options options;
    options.threadName = std::move(threadName);
    options.maxWorkers = workers;
    options.startAtOnce = true;
    options.atStop = AtStop::DropWaiting;
    return options;
}

CWorkerPool::CWorkerPool(Options options) : m_core(std::make_shared<Core>(std::move(options)))
{
    if (!m_core->options.startAtOnce)
        return;
    try {
        Lock lock(m_core->lock);
        while (m_core->liveWorkers < m_core->maxWorkers)
            m_core->startWorker();
    } catch (...) {
        stop();
        throw;
    }
}

CWorkerPool::~CWorkerPool()
{
    guardedCall(
        false, [this] { return stop(), true; },
        [this](const std::string& text) { tell(m_core->options.jobFailed, "stop failed: " + text); });
    if (!m_core->ownWorkerIsCalling())
        return;
    std::list<Worker> workers;
    {
        Lock lock(m_core->lock);
        workers.splice(workers.end(), m_core->workers);
    }
    Joiner::instance().adopt(std::move(workers));
}

void CWorkerPool::joinHandedOverThreads()
{
    Joiner::instance().joinAll();
}

void CWorkerPool::stop()
{
    const std::shared_ptr<Core> core = m_core;
    const bool fromOwnJob = core->ownWorkerIsCalling();
    Lock joining(core->joinLock, std::defer_lock);
    if (!fromOwnJob)
        joining.lock();
    std::deque<Core::Waiting> dropped; // freed outside the lock
    std::list<Worker> workers;
    {
        Lock lock(core->lock);
        core->stopping = true;
        if (core->options.atStop == AtStop::DropWaiting)
            dropped.swap(core->waiting);
        if (!fromOwnJob)
            workers.splice(workers.end(), core->workers);
        core->jobWaiting.notify_all();
    }
    dropped.clear();
    if (fromOwnJob)
        return;
    // No time-out: a job ends on its own owner's stop, not the pool's.
    for (Worker& worker : workers)
        worker.thread.join();
    joining.unlock();
    // Left only when no worker could be started: each job is still carried out.
    std::deque<Core::Waiting> left;
    {
        Lock lock(core->lock);
        left.swap(core->waiting);
    }
    for (const Core::Waiting& waiting : left)
        core->carryOut(waiting.job);
}

CWorkerPool::Ticket CWorkerPool::submit(Job job)
{
    // The job may end the pool before this returns: only the shared state is used.
    const std::shared_ptr<Core> core = m_core;
    std::list<Worker> finished;
    Lock lock(core->lock);
    if (core->stopping)
        return 0;
    finished = core->takeFinishedWorkers();
    const Ticket ticket = ++core->lastTicket;
    core->waiting.push_back(Core::Waiting{ticket, std::move(job)});
    core->startWorkersIfNeeded();
    // A worker that is busy or just started finds the job before it sleeps: only a sleeping one
    // needs waking, and after the lock, so that it does not wait for it again at once.
    const bool wake = core->sleepingWorkers > 0;
    lock.unlock();
    if (wake)
        core->jobWaiting.notify_one();
    // Only threads whose loop has returned are here: the joins take no time.
    for (Worker& worker : finished)
        worker.thread.join();
    return ticket;
}

CWorkerPool::Job CWorkerPool::withdraw(Ticket ticket)
{
    Job job;
    if (ticket == 0)
        return job;
    Lock lock(m_core->lock);
    auto& waiting = m_core->waiting;
    const auto it = std::find_if(waiting.begin(), waiting.end(),
                                 [ticket](const Core::Waiting& entry) { return entry.ticket == ticket; });
    if (it == waiting.end())
        return job;
    job = std::move(it->job);
    waiting.erase(it);
    return job;
}

unsigned CWorkerPool::setMaxWorkers(unsigned maxWorkers)
{
    std::list<Worker> finished;
    unsigned started = 0;
    {
        Lock lock(m_core->lock);
        m_core->maxWorkers = std::max(1u, maxWorkers);
        finished = m_core->takeFinishedWorkers();
        if (m_core->liveWorkers > m_core->maxWorkers)
            m_core->jobWaiting.notify_all(); // idle workers leave at once, busy ones after their job
        else
            started = m_core->startWorkersIfNeeded();
    }
    for (Worker& worker : finished)
        worker.thread.join();
    return started;
}

unsigned CWorkerPool::maxWorkers() const
{
    Lock lock(m_core->lock);
    return m_core->maxWorkers;
}

std::size_t CWorkerPool::workerCount() const
{
    Lock lock(m_core->lock);
    return m_core->liveWorkers;
}

std::size_t CWorkerPool::waitingCount() const
{
    Lock lock(m_core->lock);
    return m_core->waiting.size();
}

void CWorkerPool::Core::work(Worker* self)
{
    t_poolOfThisThread = this;
    const auto hasWork = [this] { return stopping || liveWorkers > maxWorkers || !waiting.empty(); };
    Lock held(lock);
    bool overBound = false;
    for (;;) {
        if (liveWorkers > maxWorkers) {
            overBound = true;
            break;
        }
        if (!waiting.empty()) {
            Waiting next = std::move(waiting.front());
            waiting.pop_front();
            --freeWorkers;
            held.unlock();
            carryOut(next.job);
            next = Waiting();
            held.lock();
            ++freeWorkers;
            continue;
        }
        if (stopping)
            break;
        ++sleepingWorkers;
        bool woken = true;
        if (options.idleTime == kNeverIdle)
            jobWaiting.wait(held, hasWork);
        else
            woken = jobWaiting.wait_for(held, options.idleTime, hasWork);
        --sleepingWorkers;
        if (!woken)
            break;
    }
    --liveWorkers;
    --freeWorkers;
    held.unlock();
    // Before `finished`: a stop or the joiner may let the pool go once it is set.
    if (options.workerLeaving)
        guardedCall(
            false, [&] { return options.workerLeaving(overBound), true; }, [](const std::string&) {});
    held.lock();
    self->finished = true;
}

void CWorkerPool::Core::carryOut(const Job& job) const
{
    guardedCall(
        false, [&job] { return job(), true; }, [this](const std::string& text) { tell(options.jobFailed, text); });
}

void CWorkerPool::Core::startWorker()
{
    workers.emplace_back();
    Worker* worker = &workers.back();
    try {
        worker->thread = std::thread([core = shared_from_this(), worker] { core->work(worker); });
    } catch (...) {
        workers.pop_back();
        throw;
    }
    // The new worker waits for the lock the caller holds, so it sees these counts.
    ++liveWorkers;
    ++freeWorkers;
    std::string name = options.threadName;
    if (options.numberThreads)
        name += std::to_string(++startedWorkers);
    // Once, for the worker's life: renaming per job costs system calls on every job. Linux keeps
    // 15 bytes.
    ::pthread_setname_np(worker->thread.native_handle(), name.substr(0, 15).c_str());
}

unsigned CWorkerPool::Core::startWorkersIfNeeded()
{
    unsigned started = 0;
    while (!stopping && waiting.size() > freeWorkers && liveWorkers < maxWorkers) {
        try {
            startWorker();
        } catch (const std::system_error& e) {
            tell(options.workerNotStarted, e.what());
            break;
        }
        ++started;
    }
    return started;
}

std::list<CWorkerPool::Worker> CWorkerPool::Core::takeFinishedWorkers()
{
    std::list<Worker> finished;
    for (auto it = workers.begin(); it != workers.end();) {
        const auto next = std::next(it);
        if (it->finished)
            finished.splice(finished.end(), workers, it);
        it = next;
    }
    return finished;
}

} // namespace fv_transfers
