#include "framework/ChannelRunPool.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/StepsOnThreads.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/StopSignal.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using fv_transfers::CChannelRunPool;

namespace {

constexpr std::chrono::seconds kGateDeadline{20};
constexpr std::chrono::milliseconds kLongIdle{600000};

std::string nameOfThisThread()
{
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof(name));
    return name;
}

// Runs that tell where they ran and, while their gate is shut, hold their worker (at most the
// deadline, so that a broken pool fails instead of hanging).
struct RunLog {
    fv_test::EventRecorder<int> started;
    fv_test::EventRecorder<int> ended;
    fv_test::EventRecorder<std::string> names;

    CChannelRunPool::Run run(int number, const fv_test::StopSignal* gate = nullptr)
    {
        return [this, number, gate] {
            names.record(nameOfThisThread());
            started.record(number);
            if (gate)
                gate->waitFor(kGateDeadline);
            ended.record(number);
        };
    }
};

} // namespace

// A worker is named once, after its pool, and keeps that name through every run it carries.
TEST(ChannelRunPool, CarriesRunsOnAWorkerNamedOnceAfterThePool)
{
    fv_test::Watchdog watchdog("runs on one worker");
    RunLog log;
    CChannelRunPool pool("fv-t-ch-pool-with-a-long-name", 1, kLongIdle);
    for (int number = 1; number <= 3; ++number) {
        ASSERT_NE(0u, pool.submit(log.run(number)));
        ASSERT_TRUE(log.ended.waitForCount(static_cast<std::size_t>(number), 20000));
    }
    EXPECT_NE(std::this_thread::get_id(), log.ended.threads()[0]);
    EXPECT_EQ(std::vector<std::string>(3, "fv-t-ch-pool-wi"), log.names.values());
    EXPECT_EQ(1u, pool.workerCount());
    EXPECT_EQ(1, fv_test::threadsNamed("fv-t-ch-pool-wi"));
}

// Beyond the bound, runs wait for a free worker and are carried by the workers already there.
TEST(ChannelRunPool, RunsBeyondTheBoundWaitForAFreeWorker)
{
    fv_test::Watchdog watchdog("runs beyond the bound");
    RunLog log;
    fv_test::StopSignal gate;
    CChannelRunPool pool("fv-t-ch", 2, kLongIdle);
    for (int number = 1; number <= 5; ++number)
        ASSERT_NE(0u, pool.submit(log.run(number, &gate)));
    ASSERT_TRUE(log.started.waitForCount(2, 20000));
    EXPECT_EQ(2u, pool.workerCount());
    EXPECT_EQ(3u, pool.waitingCount());
    EXPECT_EQ(2u, log.started.values().size());
    gate.raise();
    ASSERT_TRUE(log.ended.waitForCount(5, 20000));
    EXPECT_EQ(2u, pool.workerCount());
    const std::vector<int> order = log.started.values();
    EXPECT_EQ((std::set<int>{3, 4, 5}), std::set<int>(order.begin() + 2, order.end()));
    const auto threads = log.started.threads();
    EXPECT_EQ(2u, std::set<std::thread::id>(threads.begin(), threads.end()).size());
}

TEST(ChannelRunPool, WaitingRunsAreTakenInSubmissionOrder)
{
    fv_test::Watchdog watchdog("waiting runs");
    RunLog log;
    fv_test::StopSignal gate;
    CChannelRunPool pool("fv-t-ch", 1, kLongIdle);
    ASSERT_NE(0u, pool.submit(log.run(1, &gate)));
    ASSERT_TRUE(log.started.waitForCount(1, 20000));
    for (int number = 2; number <= 5; ++number)
        ASSERT_NE(0u, pool.submit(log.run(number)));
    gate.raise();
    ASSERT_TRUE(log.ended.waitForCount(5, 20000));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), log.started.values());
}

// A run taken back while it waits never runs on the pool; one a worker has taken stays there.
TEST(ChannelRunPool, AWaitingRunCanBeTakenBackOnlyUntilAWorkerTakesIt)
{
    fv_test::Watchdog watchdog("a run taken back");
    RunLog log;
    fv_test::StopSignal gate;
    CChannelRunPool pool("fv-t-ch", 1, kLongIdle);
    const CChannelRunPool::Ticket busy = pool.submit(log.run(1, &gate));
    ASSERT_TRUE(log.started.waitForCount(1, 20000));
    const CChannelRunPool::Ticket waiting = pool.submit(log.run(2));
    EXPECT_FALSE(pool.withdraw(busy));
    EXPECT_FALSE(pool.withdraw(0));
    CChannelRunPool::Run taken = pool.withdraw(waiting);
    ASSERT_TRUE(taken);
    EXPECT_EQ(0u, pool.waitingCount());
    EXPECT_FALSE(pool.withdraw(waiting));
    taken();
    EXPECT_EQ(std::this_thread::get_id(), log.ended.threads()[0]);
    gate.raise();
    ASSERT_TRUE(log.ended.waitForCount(2, 20000));
    EXPECT_EQ((std::vector<int>{2, 1}), log.ended.values());
}

// The owner's stop carries out the runs still waiting, joins every worker and refuses later runs.
TEST(ChannelRunPool, StopCarriesOutTheWaitingRunsAndJoinsEveryWorker)
{
    fv_test::Watchdog watchdog("a stop");
    RunLog log;
    fv_test::StopSignal gate;
    CChannelRunPool pool("fv-t-ch", 2, kLongIdle);
    for (int number = 1; number <= 4; ++number)
        ASSERT_NE(0u, pool.submit(log.run(number, &gate)));
    ASSERT_TRUE(log.started.waitForCount(2, 20000));
    std::thread owner([&pool] { pool.stop(); });
    // The stop has begun once the pool refuses a run; those it took before are carried out too.
    std::multiset<int> expected{1, 2, 3, 4};
    EXPECT_TRUE(fv_test::waitUntil(
        [&] {
            if (pool.submit(log.run(0)) == 0)
                return true;
            expected.insert(0);
            return false;
        },
        20000));
    gate.raise();
    owner.join();
    EXPECT_EQ(0u, pool.workerCount());
    EXPECT_EQ(0u, pool.waitingCount());
    const std::vector<int> ended = log.ended.values();
    EXPECT_EQ(expected, std::multiset<int>(ended.begin(), ended.end()));
    EXPECT_EQ(0u, pool.submit(log.run(9)));
}

TEST(ChannelRunPool, IdleWorkersLeave)
{
    fv_test::Watchdog watchdog("idle workers");
    RunLog log;
    CChannelRunPool pool("fv-t-ch", 2, std::chrono::milliseconds(1));
    for (int number = 1; number <= 2; ++number)
        ASSERT_NE(0u, pool.submit(log.run(number)));
    ASSERT_TRUE(log.ended.waitForCount(2, 20000));
    EXPECT_TRUE(fv_test::waitUntil([&] { return pool.workerCount() == 0; }, 20000));
    ASSERT_NE(0u, pool.submit(log.run(3)));
    EXPECT_TRUE(log.ended.waitForCount(3, 20000));
}

TEST(ChannelRunPool, ARunThatThrowsLeavesItsWorkerCarryingTheNext)
{
    fv_test::Watchdog watchdog("a throwing run");
    RunLog log;
    CChannelRunPool pool("fv-t-ch", 1, kLongIdle);
    ASSERT_NE(0u, pool.submit([] { throw std::runtime_error("run failed"); }));
    ASSERT_NE(0u, pool.submit(log.run(2)));
    ASSERT_TRUE(log.ended.waitForCount(1, 20000));
    EXPECT_EQ(1u, pool.workerCount());
}

// Each submitter waits for its run to end before it submits the next, so most runs find every
// worker asleep and some find one busy with another submitter's run: a run whose wake-up is lost
// waits for the next submission, which never comes. One worker has nobody to pick the run up
// instead.
TEST(ChannelRunPool, EveryRunSubmittedWhileWorkersSleepOrWorkIsCarriedOut)
{
    fv_test::Watchdog watchdog("runs submitted one by one");
    constexpr int kSubmitters = 3;
    constexpr int kRuns = 1000;
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        CChannelRunPool pool("fv-t-ch", workers, kLongIdle);
        const std::vector<int> carried = fv_test::stepsOnThreads(kSubmitters, kRuns, [&pool] {
            fv_test::StopSignal ended;
            return pool.submit([&ended] { ended.raise(); }) != 0 && ended.waitFor(kGateDeadline);
        });
        EXPECT_EQ(std::vector<int>(kSubmitters, kRuns), carried);
    }
}
