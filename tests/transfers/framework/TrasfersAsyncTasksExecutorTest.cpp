/*
 * Exercises the executor through task objects that record each run, its parameter, its thread's
 * name and the peak number of its runs at once, and that can hold a run on a gate the test opens.
 * Each queueTask hands back a TaskCompletion that the test waits on and reads for whether the task
 * ran and what it returned. Queuing a task that already waits merges into that completion, while
 * queuing one that runs makes a new one. The tests cover merging, order, cancel and remove,
 * destruction with work pending, capacity changes, idle workers leaving and wake-ups under load.
 */
#include "core/base/DtError.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/StepsOnThreads.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/StopSignal.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using fv_transfers::CStopToken;
using fv_transfers::CTrasfersAsyncTasksExecutor;
using fv_transfers::TaskCompletion;
using Executor = CTrasfersAsyncTasksExecutor;

namespace {

// Bound on every gate wait and completion wait here: long enough for a slow build, short enough
// that a lost wake-up fails the test instead of stalling it.
constexpr std::chrono::seconds kDeadline{10};

// The tests' gates: opened once by the test; a task waits on one with the deadline, so a broken
// run fails instead of hanging.
using TaskGate = fv_test::StopSignal;

// Carries one number so a test can tell which queuing's parameters a run received; the tasks read
// it with dynamic_cast and record -1 when there are no parameters or they are of another type.
struct NumberParams : Executor::IAsyncTaskParams {
    explicit NumberParams(int v) : value(v) {}
    int value;
};

std::string currentThreadName()
{
    // Linux limits thread names to 16 bytes with the terminator; the zeroed buffer yields an empty
    // name if the call fails.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof(name));
    return name;
}

// Records each run (its parameter, or -1 without one) and, when given a gate, holds the run there.
class RecordingTask : public Executor::IAsyncTask {
public:
    // Without a gate the run returns at once; every run returns `result`, so a test can read it
    // from the completion.
    explicit RecordingTask(TaskGate* gate = nullptr, fv_transfers::dt_error result = fv_transfers::dt_success)
        : m_gate(gate), m_result(result)
    {
    }

    fv_transfers::dt_error exec(std::shared_ptr<Executor::IAsyncTaskParams>& params, const CStopToken&) override
    {
        // Counts this run and raises maxRunning to the count if it is higher;
        // compare_exchange_weak reloads `expected` on failure, so the loop stops once this thread
        // stored its count or another stored one at least as high. Two overlapping runs would
        // leave 2, which the test that queues a running task again rules out by expecting 1.
        const int running = ++m_running;
        int expected = maxRunning.load();
        while (running > expected && !maxRunning.compare_exchange_weak(expected, running)) {
        }
        auto* number = dynamic_cast<NumberParams*>(params.get());
        // The thread name is recorded before the run, so a test that waits for a run also finds
        // its thread's name.
        threadNames.record(currentThreadName());
        runs.record(number ? number->value : -1);
        if (m_gate)
            m_gate->waitFor(kDeadline);
        // Lowered before the run ends, so a later run of this task is not counted as overlapping
        // this one.
        --m_running;
        return m_result;
    }

    fv_test::EventRecorder<int> runs;
    fv_test::EventRecorder<std::string> threadNames;
    std::atomic<int> maxRunning{0};

private:
    // Not owned: the gate must outlive every run of the task.
    TaskGate* m_gate;
    fv_transfers::dt_error m_result;
    std::atomic<int> m_running{0};
};

} // namespace

TEST(TrasfersAsyncTasksExecutor, QueuingAWaitingTaskAgainMergesIntoOneFlight)
{
    Executor executor(1, "fv-ul-task-");
    TaskGate busy;
    auto blocker = std::make_shared<RecordingTask>(&busy);
    executor.queueTask(blocker);
    // Once the blocker runs, the only worker is busy, so both following queuings find the task
    // still waiting.
    ASSERT_TRUE(blocker->runs.waitForCount(1));

    auto task = std::make_shared<RecordingTask>(nullptr, fv_transfers::dt_paused);
    fv_test::EventRecorder<std::string> callbacks;
    const auto first = executor.queueTask(task, std::make_shared<NumberParams>(1),
                                          [&](int code) { callbacks.record("first " + std::to_string(code)); });
    const auto second = executor.queueTask(task, std::make_shared<NumberParams>(2),
                                           [&](int code) { callbacks.record("second " + std::to_string(code)); });
    // Same completion: the second queuing merged into the first's waiting flight, replacing its
    // parameters and adding its callback.
    EXPECT_EQ(first.get(), second.get());
    busy.raise();

    ASSERT_TRUE(first->waitFor(kDeadline));
    EXPECT_TRUE(first->ran());
    EXPECT_EQ(fv_transfers::dt_paused, first->result());
    // Both callbacks ran on the worker before the waiters woke, and the task ran once, with the
    // newest parameters.
    EXPECT_EQ((std::vector<std::string>{"first 7", "second 7"}), callbacks.values());
    for (const auto& thread : callbacks.threads())
        EXPECT_NE(std::this_thread::get_id(), thread);
    EXPECT_EQ(std::vector<int>{2}, task->runs.values());
}

TEST(TrasfersAsyncTasksExecutor, ATaskQueuedWhileItRunsRunsAgainAfterwardsNeverAlongside)
{
    Executor executor(3, "fv-ul-task-");
    TaskGate release;
    auto task = std::make_shared<RecordingTask>(&release);
    const auto running = executor.queueTask(task, std::make_shared<NumberParams>(1));
    ASSERT_TRUE(task->runs.waitForCount(1));
    const auto next = executor.queueTask(task, std::make_shared<NumberParams>(2));
    // A task that is running gets a new completion rather than joining the running one.
    EXPECT_NE(running.get(), next.get());
    // Two workers are free, yet the second run waits for the first to end.
    EXPECT_FALSE(next->isFinished());
    release.raise();

    ASSERT_TRUE(next->waitFor(kDeadline));
    EXPECT_TRUE(running->isFinished());
    EXPECT_EQ((std::vector<int>{1, 2}), task->runs.values());
    // The peak kept by RecordingTask::exec: the two runs never overlapped.
    EXPECT_EQ(1, task->maxRunning.load());
}

namespace {

// Records "<name><parameter>" into a log the tasks share, so the order of runs across tasks shows.
class NamedTask : public Executor::IAsyncTask {
public:
    // `log` is held by reference and must outlive every run of the task.
    NamedTask(std::string name, fv_test::EventRecorder<std::string>& log, TaskGate* gate = nullptr)
        : m_name(std::move(name)), m_log(log), m_gate(gate)
    {
    }

    fv_transfers::dt_error exec(std::shared_ptr<Executor::IAsyncTaskParams>& params, const CStopToken&) override
    {
        auto* number = dynamic_cast<NumberParams*>(params.get());
        m_log.record(m_name + std::to_string(number ? number->value : -1));
        if (m_gate)
            m_gate->waitFor(kDeadline);
        return fv_transfers::dt_success;
    }

private:
    std::string m_name;
    fv_test::EventRecorder<std::string>& m_log;
    TaskGate* m_gate;
};

std::shared_ptr<NumberParams> number(int value)
{
    return std::make_shared<NumberParams>(value);
}

} // namespace

TEST(TrasfersAsyncTasksExecutor, WaitingTasksRunInQueuingOrderAndAFlightQueuedDuringItsRunKeepsItsPlace)
{
    Executor executor(1, "fv-ul-task-");
    fv_test::EventRecorder<std::string> log;
    TaskGate release;
    auto a = std::make_shared<NamedTask>("a", log, &release);
    auto b = std::make_shared<NamedTask>("b", log);
    auto c = std::make_shared<NamedTask>("c", log);
    auto d = std::make_shared<NamedTask>("d", log);
    executor.queueTask(a, number(1));
    ASSERT_TRUE(log.waitForCount(1));
    executor.queueTask(b, number(1));
    executor.queueTask(a, number(2));
    executor.queueTask(c, number(1));
    executor.queueTask(d, number(1));
    executor.queueTask(a, number(3)); // merges into the waiting flight, which keeps its place
    executor.queueTask(b, number(2));
    // Drops b's waiting flight with both its parameter sets, so neither b1 nor b2 runs.
    executor.cancelTask(b.get());
    // Drops d's waiting flight; d never runs.
    executor.removeTask(d.get());
    const auto last = executor.queueTask(b, number(3)); // queued anew: behind c
    release.raise();

    ASSERT_TRUE(last->waitFor(kDeadline));
    // a1 holds the only worker while the queue fills as b, a, c, d; a3 merges into a's flight, b
    // and d leave, and b3 joins behind c. When a1 ends, a's flight runs with its newest parameter,
    // then c, then b.
    EXPECT_EQ((std::vector<std::string>{"a1", "a3", "c1", "b3"}), log.values());
}

TEST(TrasfersAsyncTasksExecutor, AFlightWaitingForItsOwnRunDoesNotHoldUpTheTasksBehindIt)
{
    Executor executor(2, "fv-ul-task-");
    fv_test::EventRecorder<std::string> log;
    TaskGate release;
    auto a = std::make_shared<NamedTask>("a", log, &release);
    auto b = std::make_shared<NamedTask>("b", log);
    executor.queueTask(a, number(1));
    ASSERT_TRUE(log.waitForCount(1));
    const auto second = executor.queueTask(a, number(2));
    // b is queued behind a's waiting flight, yet runs on the free worker while a2 still waits for
    // a1 to end.
    const auto other = executor.queueTask(b, number(1));

    ASSERT_TRUE(other->waitFor(kDeadline));
    EXPECT_FALSE(second->isFinished());
    release.raise();
    ASSERT_TRUE(second->waitFor(kDeadline));
    EXPECT_EQ((std::vector<std::string>{"a1", "b1", "a2"}), log.values());
}

TEST(TrasfersAsyncTasksExecutor, DestructionWaitsForTheRunningTaskAndWakesEveryWaiter)
{
    fv_test::Watchdog watchdog("destroying an executor with a task running");
    // Held by pointer so another thread can destroy it while the test watches.
    auto executor = std::make_unique<Executor>(1, "fv-dl-task-");
    TaskGate afterStop;
    // Sees the stop, then stays in a step that ignores it until the test opens the gate.
    class StubbornTask : public Executor::IAsyncTask {
    public:
        explicit StubbornTask(TaskGate& gate) : m_gate(gate) {}
        fv_transfers::dt_error exec(std::shared_ptr<Executor::IAsyncTaskParams>&, const CStopToken& stop) override
        {
            events.record("started");
            // Destruction raises the stop token; seeing it is the second event the test waits for.
            if (stop.waitFor(kDeadline))
                events.record("stop seen");
            // Ignores the stop until the test opens the gate, so the destructor has to keep
            // waiting.
            m_gate.waitFor(kDeadline);
            events.record("returning");
            return fv_transfers::dt_interrupted;
        }
        fv_test::EventRecorder<std::string> events;

    private:
        TaskGate& m_gate;
    };
    auto stubborn = std::make_shared<StubbornTask>(afterStop);
    fv_test::EventRecorder<std::string> order;
    const auto running = executor->queueTask(stubborn, nullptr, [&](int) { order.record("callback"); });
    ASSERT_TRUE(stubborn->events.waitForCount(1));

    // Queued behind the running task on the only worker, so it waits and is dropped by
    // destruction.
    auto neverRun = std::make_shared<RecordingTask>();
    const auto waiting = executor->queueTask(neverRun, nullptr, [&](int) { order.record("dropped callback"); });
    std::thread waiter([&] {
        // Blocks until the flight ends; a dropped flight must still wake it.
        waiting->wait();
        order.record("waiter woken");
    });

    std::thread destroyer([&] {
        executor.reset();
        order.record("destroyed");
    });
    ASSERT_TRUE(stubborn->events.waitForCount(2)); // the stop reached the task: destruction began
    ASSERT_TRUE(order.waitForCount(1));
    // Only the waiter has woken: the dropped flight's waiters wake as destruction begins, its
    // callback never runs, and the destructor has not returned while the task holds the worker.
    EXPECT_EQ(std::vector<std::string>{"waiter woken"}, order.values());
    afterStop.raise();
    destroyer.join();
    waiter.join();

    // The worker finished with the executor before the destructor returned.
    EXPECT_EQ((std::vector<std::string>{"waiter woken", "callback", "destroyed"}), order.values());
    EXPECT_TRUE(running->ran());
    EXPECT_EQ(fv_transfers::dt_interrupted, running->result());
    EXPECT_FALSE(waiting->ran());
    EXPECT_EQ(fv_transfers::dt_cancelled, waiting->result());
    EXPECT_TRUE(neverRun->runs.values().empty());
}

TEST(TrasfersAsyncTasksExecutor, CapacityZeroStillRunsTasks)
{
    Executor executor(0, "fv-ul-task-");
    // A capacity of zero is taken as one, both at construction and through setCapacity.
    EXPECT_EQ(1u, executor.capacity());
    auto task = std::make_shared<RecordingTask>();
    EXPECT_TRUE(executor.queueTask(task)->waitFor(kDeadline));

    executor.setCapacity(0);
    EXPECT_EQ(1u, executor.capacity());
    EXPECT_TRUE(executor.queueTask(task)->waitFor(kDeadline));
    EXPECT_EQ(2u, task->runs.values().size());
}

TEST(TrasfersAsyncTasksExecutor, RemovingATaskUnderALockItNeedsDoesNotDeadlock)
{
    fv_test::Watchdog watchdog("removeTask under a lock the task takes");
    Executor executor(1, "fv-dl-task-");
    std::mutex fileLock;
    TaskGate proceed;
    class LockingTask : public Executor::IAsyncTask {
    public:
        LockingTask(std::mutex& lock, TaskGate& gate) : m_lock(lock), m_gate(gate) {}
        fv_transfers::dt_error exec(std::shared_ptr<Executor::IAsyncTaskParams>&, const CStopToken& stop) override
        {
            started.record(1);
            m_gate.waitFor(kDeadline);
            std::lock_guard<std::mutex> lock(m_lock);
            stopSeen = stop.stopRequested();
            return fv_transfers::dt_success;
        }
        fv_test::EventRecorder<int> started;
        std::atomic<bool> stopSeen{false};

    private:
        std::mutex& m_lock;
        TaskGate& m_gate;
    };
    auto task = std::make_shared<LockingTask>(fileLock, proceed);
    const auto running = executor.queueTask(task);
    ASSERT_TRUE(task->started.waitForCount(1));
    // Queued while running, so this is a separate waiting flight.
    const auto queuedAgain = executor.queueTask(task);

    std::shared_ptr<TaskCompletion> toWaitFor;
    {
        std::lock_guard<std::mutex> lock(fileLock);
        proceed.raise(); // the task now blocks on fileLock
        // removeTask requests stop on the running flight and returns its completion without
        // waiting; waiting here would deadlock, since the run needs fileLock, which this scope
        // holds.
        toWaitFor = executor.removeTask(task.get());
        // The waiting flight is dropped at once; the running one is handed back, not waited for.
        EXPECT_TRUE(queuedAgain->isFinished());
        EXPECT_FALSE(queuedAgain->ran());
    }
    ASSERT_EQ(running.get(), toWaitFor.get());
    // fileLock is released by now, so the run can finish.
    ASSERT_TRUE(toWaitFor->waitFor(kDeadline));
    EXPECT_TRUE(toWaitFor->ran());
    // The run read the stop that removeTask requested.
    EXPECT_TRUE(task->stopSeen);
    // No flight of the task is left, so there is nothing to hand back.
    EXPECT_EQ(nullptr, executor.removeTask(task.get()));
}

TEST(TrasfersAsyncTasksExecutor, IdleWorkersLeaveAndNewOnesStartOnDemand)
{
    // A 20 ms idle time lets workers leave quickly; none start until work is queued.
    Executor executor(2, "fv-ul-task-", std::chrono::milliseconds(20));
    EXPECT_EQ(0u, executor.workerCount());
    auto task = std::make_shared<RecordingTask>();
    ASSERT_TRUE(executor.queueTask(task)->waitFor(kDeadline));
    EXPECT_TRUE(fv_test::waitUntil([&] { return executor.workerCount() == 0; }));

    ASSERT_TRUE(executor.queueTask(task)->waitFor(kDeadline));
    // The second run is on a new worker: the number after the prefix keeps counting across worker
    // restarts.
    EXPECT_EQ((std::vector<std::string>{"fv-ul-task-1", "fv-ul-task-2"}), task->threadNames.values());
}

TEST(TrasfersAsyncTasksExecutor, LoweringTheCapacityLetsRunningTasksFinishThenSurplusWorkersLeave)
{
    Executor executor(3, "fv-dl-task-");
    TaskGate release;
    std::vector<std::shared_ptr<RecordingTask>> tasks;
    std::vector<std::shared_ptr<TaskCompletion>> completions;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_shared<RecordingTask>(&release));
        completions.push_back(executor.queueTask(tasks.back()));
    }
    for (const auto& task : tasks)
        ASSERT_TRUE(task->runs.waitForCount(1));
    EXPECT_EQ(3u, executor.workerCount());

    // Lowering the capacity interrupts no running task; each still ends with ran() true, and only
    // afterwards do the surplus workers leave.
    executor.setCapacity(1);
    release.raise();
    for (const auto& completion : completions) {
        ASSERT_TRUE(completion->waitFor(kDeadline));
        EXPECT_TRUE(completion->ran());
    }
    EXPECT_TRUE(fv_test::waitUntil([&] { return executor.workerCount() == 1; }));
    // The one remaining worker still takes new work.
    EXPECT_TRUE(executor.queueTask(tasks.front())->waitFor(kDeadline));
}

// Each caller waits for its task's run to end before it queues it again, so most queuings find
// every worker asleep and some find one busy with another caller's task: a queuing whose wake-up
// is lost waits for the next one, which never comes. One worker has nobody to pick the task up
// instead.
TEST(TrasfersAsyncTasksExecutor, EveryTaskQueuedWhileWorkersSleepOrWorkRuns)
{
    fv_test::Watchdog watchdog("tasks queued one by one");
    constexpr int kCallers = 3;
    constexpr int kRuns = 1000;
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        // A ten-minute idle time keeps workers asleep rather than leaving, so each queuing depends
        // on waking one.
        Executor executor(workers, "fv-t-task", std::chrono::minutes(10));
        const std::vector<int> ran = fv_test::stepsOnThreads(kCallers, kRuns, [&executor] {
            // A task for each run: callers sharing one would merge into one flight.
            const std::shared_ptr<TaskCompletion> completion = executor.queueTask(std::make_shared<RecordingTask>());
            // False when the deadline passes or the flight was dropped; the expectation below
            // requires every step of every caller to succeed.
            return completion->waitFor(kDeadline) && completion->ran();
        });
        EXPECT_EQ(std::vector<int>(kCallers, kRuns), ran);
    }
}
