#include "core/base/WorkerPool.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/StopSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using fv_transfers::CWorkerPool;

namespace {

constexpr std::chrono::seconds kGateDeadline{20};

// Counts, into the counter a job names, the threads that carried such a job once they have ended.
struct ThreadEndMarker {
    std::atomic<int>* endedThreads = nullptr;
    ~ThreadEndMarker()
    {
        if (endedThreads)
            ++*endedThreads;
    }
};
thread_local ThreadEndMarker t_endMarker;

CWorkerPool::Options options(const std::string& name, unsigned maxWorkers, CWorkerPool::AtStop atStop)
{
    return CWorkerPool::Options::onDemand(name, maxWorkers, std::chrono::minutes(10), atStop);
}

// Jobs that say which of them ended and, while their gate is shut, hold their worker (at most the
// deadline, so that a broken pool fails instead of hanging).
struct JobLog {
    fv_test::EventRecorder<int> started;
    fv_test::EventRecorder<int> ended;
    std::atomic<int> endedThreads{0};

    CWorkerPool::Job job(int number, const fv_test::StopSignal* gate = nullptr)
    {
        return [this, number, gate] {
            t_endMarker.endedThreads = &endedThreads;
            started.record(number);
            if (gate)
                gate->waitFor(kGateDeadline);
            ended.record(number);
        };
    }
};

struct StopCase {
    const char* name;
    CWorkerPool::AtStop atStop;
    bool waitingJobsRun;
};

} // namespace

// Two stops at once, each beginning while both workers are busy: neither returns before every
// worker has ended; the jobs still waiting are carried out or dropped as the pool was told, and
// nothing is taken afterwards.
TEST(WorkerPool, EveryStopRefusesLaterJobsAndReturnsOnlyOnceEveryWorkerIsJoined)
{
    fv_test::Watchdog watchdog("two stops at once");
    for (const StopCase& stopCase : {StopCase{"carry out", CWorkerPool::AtStop::CarryOutWaiting, true},
                                     StopCase{"drop", CWorkerPool::AtStop::DropWaiting, false}}) {
        SCOPED_TRACE(stopCase.name);
        JobLog log;
        fv_test::StopSignal gate;
        CWorkerPool pool(options("fv-t-pool", 2, stopCase.atStop));
        for (int number = 1; number <= 4; ++number)
            ASSERT_NE(0u, pool.submit(log.job(number, &gate)));
        ASSERT_TRUE(log.started.waitForCount(2, 20000));

        fv_test::EventRecorder<int> endedWhenStopReturned;
        const auto stopper = [&] {
            pool.stop();
            endedWhenStopReturned.record(log.endedThreads.load());
        };
        std::thread first(stopper);
        // The stop has begun once the pool refuses a job; those it took before wait with the others.
        std::multiset<int> waitingAtStop{3, 4};
        ASSERT_TRUE(fv_test::waitUntil(
            [&] {
                if (pool.submit(log.job(0)) == 0)
                    return true;
                waitingAtStop.insert(0);
                return false;
            },
            20000));
        std::thread second(stopper);
        gate.raise();
        first.join();
        second.join();

        EXPECT_EQ((std::vector<int>{2, 2}), endedWhenStopReturned.values());
        EXPECT_EQ(0u, pool.workerCount());
        EXPECT_EQ(0u, pool.waitingCount());
        std::multiset<int> expected{1, 2};
        if (stopCase.waitingJobsRun)
            expected.insert(waitingAtStop.begin(), waitingAtStop.end());
        const std::vector<int> ended = log.ended.values();
        EXPECT_EQ(expected, std::multiset<int>(ended.begin(), ended.end()));
        EXPECT_EQ(0u, pool.submit(log.job(9)));
    }
}

// A raised bound starts workers for the jobs waiting, one each, and no more than it allows.
TEST(WorkerPool, ARaisedBoundStartsWorkersForTheWaitingJobsWithinIt)
{
    fv_test::Watchdog watchdog("a raised bound");
    JobLog log;
    fv_test::StopSignal gate;
    CWorkerPool pool(options("fv-t-pool", 1, CWorkerPool::AtStop::DropWaiting));
    for (int number = 1; number <= 4; ++number)
        ASSERT_NE(0u, pool.submit(log.job(number, &gate)));
    ASSERT_TRUE(log.started.waitForCount(1, 20000));
    EXPECT_EQ(1u, pool.workerCount());

    EXPECT_EQ(2u, pool.setMaxWorkers(3));
    ASSERT_TRUE(log.started.waitForCount(3, 20000));
    EXPECT_EQ(3u, pool.workerCount());
    EXPECT_EQ(1u, pool.waitingCount());
    EXPECT_EQ(0u, pool.setMaxWorkers(3));
    gate.raise();
    ASSERT_TRUE(log.ended.waitForCount(4, 20000));
    EXPECT_EQ(3u, pool.workerCount());
}

// Workers started with the pool are there before any job, each named once; a job that ends the
// pool hands them to the process's joiner, which joins them.
TEST(WorkerPool, WorkersStartedWithThePoolAreHandedOverWhenAJobEndsIt)
{
    fv_test::Watchdog watchdog("a pool ended by its own job");
    CWorkerPool::Options fixed = CWorkerPool::Options::startedAtOnce("fv-t-fixed-", 2);
    fixed.numberThreads = true;
    auto pool = std::make_unique<CWorkerPool>(fixed);
    EXPECT_EQ(2u, pool->workerCount());
    EXPECT_EQ(1, fv_test::threadsNamed("fv-t-fixed-1"));
    EXPECT_EQ(1, fv_test::threadsNamed("fv-t-fixed-2"));

    fv_test::EventRecorder<int> ended;
    ASSERT_NE(0u, pool->submit([&] {
        pool.reset();
        ended.record(1);
    }));
    ASSERT_TRUE(ended.waitForCount(1, 20000));
    CWorkerPool::joinHandedOverThreads();
    EXPECT_EQ(0, fv_test::threadsNamed("fv-t-fixed-1"));
    EXPECT_EQ(0, fv_test::threadsNamed("fv-t-fixed-2"));
}
