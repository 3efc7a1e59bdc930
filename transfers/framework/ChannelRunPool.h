#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace fv_transfers {

// Worker threads that carry the runs of transfer channels, so that a run costs no thread of its
// own. Workers start on demand, one per run that finds none free, up to `maxWorkers`; beyond it
// runs wait in submission order. A worker idle for `idleTime` leaves.
//
// A worker is named once, with the pool's name, when it starts: a run's own log lines say whose it
// is. The pool's owner stops it: the runs still waiting are carried out, then every worker is joined.
class CChannelRunPool {
public:
    using Run = std::function<void()>;
    // Names a submitted run; 0 names none.
    using Ticket = std::uint64_t;

    CChannelRunPool(std::string threadName, unsigned maxWorkers, std::chrono::milliseconds idleTime);
    // stop(). Not from one of its own workers.
    ~CChannelRunPool();
    CChannelRunPool(const CChannelRunPool&) = delete;
    CChannelRunPool& operator=(const CChannelRunPool&) = delete;

    // The waiting runs are carried out, then every worker is joined, however long its run takes.
    // Later submissions are refused. Not from one of its own workers.
    void stop();

    // Queues `run` for the next free worker; 0 once stopped. Never blocks on a run.
    Ticket submit(Run run);
    // Takes back the run of `ticket` while it still waits for a worker, for the caller to carry
    // out itself; empty once a worker has taken it.
    Run withdraw(Ticket ticket);

    unsigned maxWorkers() const { return m_maxWorkers; }
    // Workers started and not yet left.
    std::size_t workerCount() const;
    // Runs submitted that no worker has taken yet.
    std::size_t waitingCount() const;

private:
    struct Waiting {
        Ticket ticket;
        Run run;
    };
    struct Worker {
        std::thread thread;
        bool finished = false;
    };
    using Lock = std::unique_lock<std::mutex>;

    void work(Worker* self);
    // Starts a worker for a waiting run when none is free and the bound allows.
    void startWorkerIfNeeded();
    // Finished workers, taken out to be joined once the lock is released.
    std::list<Worker> takeFinishedWorkers();

    const std::string m_threadName;
    const unsigned m_maxWorkers;
    const std::chrono::milliseconds m_idleTime;

    mutable std::mutex m_lock; // guards everything below
    std::condition_variable m_runWaiting;
    std::deque<Waiting> m_waiting;
    std::list<Worker> m_workers;
    std::size_t m_liveWorkers = 0;
    std::size_t m_freeWorkers = 0;     // live and not carrying a run
    std::size_t m_sleepingWorkers = 0; // waiting on m_runWaiting
    Ticket m_lastTicket = 0;
    bool m_stopping = false;
};

} // namespace fv_transfers
