#include "framework/ChannelRunPool.h"

#include "core/log/FvTransfersLogger.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace fv_transfers {

namespace {

// Linux limits thread names to 15 bytes.
std::string threadNameOf(const std::string& name)
{
    return name.substr(0, 15);
}

void carryOut(const CChannelRunPool::Run& run)
{
    try {
        run();
    } catch (const std::exception& e) {
        FV_LOG_ERROR("fv_transfers::CChannelRunPool::work: Exception: " << e.what());
    } catch (...) {
        FV_LOG_ERROR("fv_transfers::CChannelRunPool::work: unknown exception");
    }
}

} // namespace

CChannelRunPool::CChannelRunPool(std::string threadName, unsigned maxWorkers, std::chrono::milliseconds idleTime)
    : m_threadName(threadNameOf(threadName)), m_maxWorkers(std::max(1u, maxWorkers)), m_idleTime(idleTime)
{
}

CChannelRunPool::~CChannelRunPool()
{
    try {
        stop();
    } catch (...) {
        FV_LOG_ERROR("Exception caught in destructor of CChannelRunPool");
    }
}

void CChannelRunPool::stop()
{
    std::list<Worker> workers;
    {
        Lock lock(m_lock);
        m_stopping = true;
        workers.splice(workers.end(), m_workers);
        m_runWaiting.notify_all();
    }
    // No time-out: a run ends on its channel's stop, which is its owner's to ask for.
    for (Worker& worker : workers)
        worker.thread.join();
    // Left only when no worker could be started: each run still ends with its events.
    std::deque<Waiting> left;
    {
        Lock lock(m_lock);
        left.swap(m_waiting);
    }
    for (const Waiting& waiting : left)
        carryOut(waiting.run);
}

CChannelRunPool::Ticket CChannelRunPool::submit(Run run)
{
    std::list<Worker> finished;
    Lock lock(m_lock);
    if (m_stopping)
        return 0;
    finished = takeFinishedWorkers();
    const Ticket ticket = ++m_lastTicket;
    m_waiting.push_back(Waiting{ticket, std::move(run)});
    startWorkerIfNeeded();
    // A worker that is busy or just started finds the run before it sleeps: only a sleeping one
    // needs waking, and after the lock, so that it does not wait for it again at once.
    const bool wake = m_sleepingWorkers > 0;
    lock.unlock();
    if (wake)
        m_runWaiting.notify_one();
    // Only threads whose loop has returned are here: the joins take no time.
    for (Worker& worker : finished)
        worker.thread.join();
    return ticket;
}

CChannelRunPool::Run CChannelRunPool::withdraw(Ticket ticket)
{
    Run run;
    if (ticket == 0)
        return run;
    Lock lock(m_lock);
    const auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                                 [ticket](const Waiting& waiting) { return waiting.ticket == ticket; });
    if (it == m_waiting.end())
        return run;
    run = std::move(it->run);
    m_waiting.erase(it);
    return run;
}

std::size_t CChannelRunPool::workerCount() const
{
    Lock lock(m_lock);
    return m_liveWorkers;
}

std::size_t CChannelRunPool::waitingCount() const
{
    Lock lock(m_lock);
    return m_waiting.size();
}

void CChannelRunPool::work(Worker* self)
{
    Lock lock(m_lock);
    for (;;) {
        if (!m_waiting.empty()) {
            Waiting next = std::move(m_waiting.front());
            m_waiting.pop_front();
            --m_freeWorkers;
            lock.unlock();
            carryOut(next.run);
            next = Waiting();
            lock.lock();
            ++m_freeWorkers;
            continue;
        }
        if (m_stopping)
            break;
        ++m_sleepingWorkers;
        const bool woken = m_runWaiting.wait_for(lock, m_idleTime, [this] { return m_stopping || !m_waiting.empty(); });
        --m_sleepingWorkers;
        if (!woken)
            break;
    }
    --m_liveWorkers;
    --m_freeWorkers;
    self->finished = true;
}

void CChannelRunPool::startWorkerIfNeeded()
{
    while (m_waiting.size() > m_freeWorkers && m_liveWorkers < m_maxWorkers) {
        m_workers.emplace_back();
        Worker* worker = &m_workers.back();
        try {
            worker->thread = std::thread([this, worker] { work(worker); });
        } catch (const std::system_error& e) {
            m_workers.pop_back();
            FV_LOG_WARNING("Channel run pool: unable to start a worker: " << e.what());
            return;
        }
        // The new worker waits for the lock this call holds, so it sees these counts.
        ++m_liveWorkers;
        ++m_freeWorkers;
        // Once, for the worker's life: renaming per run costs system calls on every run.
        ::pthread_setname_np(worker->thread.native_handle(), m_threadName.c_str());
    }
}

std::list<CChannelRunPool::Worker> CChannelRunPool::takeFinishedWorkers()
{
    std::list<Worker> finished;
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        const auto next = std::next(it);
        if (it->finished)
            finished.splice(finished.end(), m_workers, it);
        it = next;
    }
    return finished;
}

} // namespace fv_transfers
