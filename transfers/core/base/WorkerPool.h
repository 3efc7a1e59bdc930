#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fv_transfers {

// Worker threads that carry out submitted jobs, oldest first (with one worker, one at a time in
// the order submitted); its users configure it:
// - Workers: started on demand, one per job that finds none free, up to the bound, each leaving
//   after `idleTime` without a job; or, with `startAtOnce`, all started by the constructor (which
//   throws when one cannot start) and kept until the stop. A lowered bound lets a surplus worker
//   leave once its job ends. A worker is named once, when it starts.
// - Stop: later jobs are refused (`submit` answers 0); the waiting ones are carried out by the
//   workers or dropped (`AtStop`); then every worker is joined, however long its job takes, and a
//   concurrent stop returns only then. Jobs to carry out that no worker could take are carried out
//   by the stopping thread. From one of its own jobs it only asks: the joins are left
//   to a later stop or to the end, which then hands its threads to the process's joiner.
// - Nothing waits for a job under the pool's lock, and a job may end the pool itself.
class CWorkerPool {
public:
    using Job = std::function<void()>;
    // Names a submitted job; 0 names none.
    using Ticket = std::uint64_t;
    // Told what the pool cannot log itself (it sits below the log).
    using Report = std::function<void(const std::string& text)>;

    enum class AtStop { CarryOutWaiting, DropWaiting };

    static constexpr std::chrono::milliseconds kNeverIdle = std::chrono::milliseconds::max();

    struct Options {
        std::string threadName;     // Linux keeps 15 bytes of it
        bool numberThreads = false; // the name, then 1, 2, ... for each worker started
        unsigned maxWorkers = 1;    // below 1 counts as 1
        bool startAtOnce = false;
        std::chrono::milliseconds idleTime = kNeverIdle;
        AtStop atStop = AtStop::DropWaiting;
        Report jobFailed;        // the text of what a job threw
        Report workerNotStarted; // the text of the error; the job waits for a worker
        // Told on a worker's own thread, after the pool's lock, as it leaves; true when it leaves
        // because the bound was lowered below the workers running.
        std::function<void(bool overBound)> workerLeaving;

        // Workers started on demand, each leaving after `idleTime` without a job.
        static Options onDemand(std::string threadName, unsigned maxWorkers, std::chrono::milliseconds idleTime,
                                AtStop atStop);
        // `workers` started by the constructor and kept until the stop, which drops the waiting jobs.
        static Options startedAtOnce(std::string threadName, unsigned workers);
    };

    explicit CWorkerPool(Options options);
    // stop().
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Joins the threads of pools that their own jobs ended (the library's runtime calls it at its
    // end). Not from inside a job: that thread is skipped.
    static void joinHandedOverThreads();

    void stop();

    // Queues `job` for the next free worker; 0 once stopped (the job is dropped). Never blocks on a
    // job.
    Ticket submit(Job job);
    // Takes back the job of `ticket` while it still waits for a worker, for the caller to carry out
    // itself; empty once a worker has taken it.
    Job withdraw(Ticket ticket);
    // Below 1 counts as 1. How many workers it started for waiting jobs.
    unsigned setMaxWorkers(unsigned maxWorkers);

    unsigned maxWorkers() const;
    // Workers started and not yet left.
    std::size_t workerCount() const;
    // Jobs submitted that no worker has taken yet.
    std::size_t waitingCount() const;

private:
    struct Core;
    struct Worker;
    class Joiner;

    // A job that ends the pool leaves its workers this shared state to finish with.
    std::shared_ptr<Core> m_core;
};

} // namespace fv_transfers
