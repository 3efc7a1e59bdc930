/*
 * Tests CTransferManagerProxyBase's sleep and wake handling, the delay inhibitor, the shared
 * sleep-prevention count and the task executor. TestProxy stands in for an engine: its
 * startupLocked and shutdownLocked record "startup" and "shutdown" and report the engine as
 * started or stopped. SleepRig builds one proxy over fakes for the sleep notifier, the
 * reachability checker factory, the delay inhibitor factory and the sleep counter. Tests raise
 * sleep events through the notifier and fire checkers, then count the recorded calls and log
 * lines. The threaded tests use HoldGate to pause a shutdown in the middle of a sleep delivery.
 */
#include "framework/TransferManagerProxyBase.h"

#include "core/system/ReachabilityChecker.h"
#include "core/system/SleepDelayInhibitor.h"
#include "core/system/SleepNotifier.h"
#include "core/system/SleepPreventerCounterProxy.h"
#include "framework/GroupRegistry.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/FakeLogind.h"
#include "support/fixtures/HoldGate.h"
#include "support/fixtures/ReachabilityCheckers.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace fv_transfers;
using fv_test::Checkers;

namespace {

// Records the inhibitor calls; it never gets one, so every engine start asks again.
class RecordingInhibitor : public ISleepDelayInhibitor {
public:
    explicit RecordingInhibitor(fv_test::EventRecorder<std::string>& calls) : m_calls(calls) {}
    bool hold() override
    {
        // flushPowerThread counts these "hold" entries to tell when the proxy's thread has caught
        // up.
        m_calls.record("hold");
        return false;
    }
    void release() override { m_calls.record("release"); }
    bool isHeld() const override { return false; }

private:
    fv_test::EventRecorder<std::string>& m_calls;
};

// Fake preventer whose isPreventing reports whether prevent or allow came last; the flag is atomic
// because the test reads it while the proxy's thread may write it.
class CountingPreventer : public ISleepPreventer {
public:
    bool prevent() override
    {
        m_preventing = true;
        return true;
    }
    bool isPreventing() override { return m_preventing; }
    bool allow() override
    {
        m_preventing = false;
        return true;
    }

private:
    std::atomic<bool> m_preventing{false};
};

// What the test proxy was asked to do; it outlives the proxy.
struct ProxyRecord {
    fv_test::EventRecorder<std::string> calls;
    // Runs inside shutdownLocked before "shutdown" is recorded, so a test can block a shutdown
    // while the proxy holds its lock.
    std::function<void()> beforeShutdown;
};

// A proxy without an engine: it records its halves and reports the engine's start and stop.
class TestProxy : public CTransferManagerProxyBase {
public:
    TestProxy(Environment environment, ProxyRecord& record)
        : CTransferManagerProxyBase("fv-test", std::move(environment)), m_record(record)
    {
        // Sleep handling is enabled only once the base is built and disabled at the start of
        // destruction, so "destroyed" is recorded after it is off.
        enableSleepHandling();
    }
    ~TestProxy() override
    {
        disableSleepHandling();
        m_record.calls.record("destroyed");
    }

    using CTransferManagerProxyBase::activeTransfersCallback;
    using CTransferManagerProxyBase::createTasksExecutor;
    using CTransferManagerProxyBase::onEngineStarted;
    using CTransferManagerProxyBase::releaseTasksExecutor;
    using CTransferManagerProxyBase::setPreventSleep;
    using CTransferManagerProxyBase::setTasksExecutorCapacity;
    // Lets tests read the executor's capacity and see that a release clears it.
    const std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor() const { return m_tasksExecutor; }

protected:
    void startupLocked() override
    {
        m_record.calls.record("startup");
        // Reporting the start here is what lets the base take its delay inhibitor once startup
        // runs.
        onEngineStarted();
    }
    void shutdownLocked() override
    {
        if (m_record.beforeShutdown)
            m_record.beforeShutdown();
        m_record.calls.record("shutdown");
        onEngineStopped();
    }

private:
    ProxyRecord& m_record;
};

int countOf(const std::vector<std::string>& values, const std::string& value)
{
    return static_cast<int>(std::count(values.begin(), values.end(), value));
}

void raiseSleep(ISleepNotifier& notifier, bool sleeping)
{
    // true means the system is going to sleep and false that it woke; the sender is null.
    notifier.sleepEvent.notify(nullptr, sleeping);
}

// One proxy over fakes of everything the platform gives.
struct SleepRig {
    // The bound is the reachability bound; a long default keeps the fallback start-up from firing
    // in tests that do not wait for it.
    explicit SleepRig(std::chrono::milliseconds bound = std::chrono::seconds(60))
        : counter(std::make_shared<CountingPreventer>())
    {
        CTransferManagerProxyBase::Environment environment;
        environment.sleepNotifier = notifier;
        environment.reachabilityFactory = checkers.factory();
        environment.reachabilityBound = bound;
        // The factory captures `this`, so the rig must stay where it was built; each inhibitor it
        // makes records into the shared inhibitorCalls.
        environment.delayInhibitorFactory = [this] { return std::make_unique<RecordingInhibitor>(inhibitorCalls); };
        environment.sleepCounter = &counter;
        proxy = std::make_unique<TestProxy>(environment, record);
    }

    // Everything posted to the proxy's own thread before this call has run.
    void flushPowerThread()
    {
        // onEngineStarted makes the proxy's thread ask for one more hold; once the count passes
        // the old one (for example 2 holds before, so wait for 3), everything queued ahead of it
        // has run.
        const std::size_t holds = countOf(inhibitorCalls.values(), "hold") + 1;
        proxy->onEngineStarted();
        ASSERT_TRUE(fv_test::waitUntil([&] { return countOf(inhibitorCalls.values(), "hold") >= int(holds); }));
    }

    std::shared_ptr<ISleepNotifier> notifier = std::make_shared<ISleepNotifier>();
    Checkers checkers;
    fv_test::EventRecorder<std::string> inhibitorCalls;
    CSleepPreventerCounterProxy counter;
    ProxyRecord record;
    // Declared last so it is destroyed first, before the counter, record and notifier it refers
    // to.
    std::unique_ptr<TestProxy> proxy;
};

} // namespace

TEST(TransferManagerProxyBase, SleepWakeAndReachabilityFollowTheStateTable)
{
    // S: sleep, W: wake, R: the newest checker reports, *: wait for the fallback start-up.
    struct Case {
        const char* events;
        bool factoryThrows;
        int startups;
        int shutdowns;
        int checkers;
        int ignoring;
        int unexpected;
        int factoryErrors;
    };
    // Traces: "SWR" shuts down on sleep, the wake makes one checker and its report starts the
    // engine once. "SS" logs the second sleep as ignored. In "W*W" the throwing factory is logged
    // once, the 50 ms fallback starts the engine, and the second wake makes the only checker.
    // "SWRS" ends with two shutdowns.
    const Case cases[] = {
        {"SS", false, 0, 1, 0, 1, 0, 0},  {"SWR", false, 1, 1, 1, 0, 0, 0},  {"WWR", false, 1, 0, 1, 0, 0, 0},
        {"R", false, 0, 0, 0, 0, 0, 0},   {"W*W", true, 1, 0, 1, 0, 0, 1},   {"WSR", false, 0, 1, 1, 0, 0, 0},
        {"WRR", false, 1, 0, 1, 0, 0, 0}, {"SWRS", false, 1, 2, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        fv_test::Watchdog watchdog(std::string("sleep events ") + c.events);
        fv_test::LogCapture log;
        // The fallback bound only matters where the factory fails; elsewhere it must not fire.
        SleepRig rig(c.factoryThrows ? std::chrono::milliseconds(50) : std::chrono::milliseconds(600000));
        // While set, the checker factory throws, which the proxy logs under onSleep.
        rig.checkers.failing = c.factoryThrows;
        for (const char* event = c.events; *event; ++event) {
            switch (*event) {
            case 'S': raiseSleep(*rig.notifier, true); break;
            case 'W': raiseSleep(*rig.notifier, false); break;
            case 'R': rig.checkers.fireNewest(); break;
            case '*':
                // '*' waits for the fallback start-up to be recorded, then lets the factory
                // succeed for the events after it.
                ASSERT_TRUE(rig.record.calls.waitForCount(1)) << c.events;
                rig.checkers.failing = false;
                break;
            }
        }
        const std::vector<std::string> calls = rig.record.calls.values();
        EXPECT_EQ(c.startups, countOf(calls, "startup")) << c.events;
        EXPECT_EQ(c.shutdowns, countOf(calls, "shutdown")) << c.events;
        EXPECT_EQ(c.checkers, rig.checkers.made()) << c.events;
        EXPECT_EQ(c.ignoring, log.count("Ignoring sleep notification, since already received one!")) << c.events;
        EXPECT_EQ(c.factoryErrors, log.count("fv_transfers::CTransferManagerProxyBase::onSleep: Exception: "))
            << c.events;
        EXPECT_EQ(c.unexpected, log.count("Received reachability callback when it was not expected")) << c.events;
    }
}

TEST(TransferManagerProxyBase, AReportOfAWaitThatASleepEndedStartsNothing)
{
    fv_test::Watchdog watchdog("a late reachability report");
    fv_test::LogCapture log;
    SleepRig rig;
    // Waking makes one checker, which is then waiting to report.
    raiseSleep(*rig.notifier, false);
    ASSERT_EQ(1, rig.checkers.made());

    fv_test::HoldGate shutdownGate;
    rig.record.beforeShutdown = [&] { shutdownGate.hold(); };
    // Sleeping on another thread, which stops inside shutdownLocked at the gate.
    std::thread sleeper([&] { raiseSleep(*rig.notifier, true); });
    ASSERT_TRUE(shutdownGate.waitHeld());
    // The checker reports while the sleep holds the proxy: its delivery waits for the proxy lock.
    fv_test::HoldGate firing;
    firing.open(); // only marks that the delivery began
    // Called when the checker begins its delivery, before the delivery reaches the proxy lock.
    rig.checkers.beforeFire = [&] { firing.hold(); };
    std::thread reporter([&] { rig.checkers.fireNewest(); });
    // The report has begun while the sleep still holds the proxy, so it can only arrive after the
    // sleep has ended the wait.
    ASSERT_TRUE(firing.waitHeld());
    shutdownGate.open();
    sleeper.join();
    reporter.join();

    // The late report starts nothing: only the sleep's shutdown was recorded, and the report is
    // logged as unexpected.
    EXPECT_EQ((std::vector<std::string>{"shutdown"}), rig.record.calls.values());
    EXPECT_EQ(1, log.count("Received reachability callback when it was not expected"));
}

TEST(TransferManagerProxyBase, TheDelayInhibitorIsHeldOnlyWhileTheEngineRuns)
{
    fv_test::FakeLogind logind;
    fv_test::Watchdog watchdog("sleep with a delay inhibitor");
    auto notifier = std::make_shared<ISleepNotifier>();
    Checkers checkers;
    CSleepPreventerCounterProxy counter(std::make_shared<CountingPreventer>());
    ProxyRecord record;
    CTransferManagerProxyBase::Environment environment;
    environment.sleepNotifier = notifier;
    environment.reachabilityFactory = checkers.factory();
    environment.sleepCounter = &counter;
    // Counts only the sleep-delay inhibitors named fv-transfers in the fake logind.
    auto delayInhibitors = [&] {
        std::size_t count = 0;
        for (const auto& inhibitor : logind.listInhibitors())
            if (inhibitor.who == "fv-transfers" && inhibitor.mode == "delay" && inhibitor.what == "sleep")
                ++count;
        return count;
    };
    {
        // With no delayInhibitorFactory set, the inhibitors this test counts appear in the fake
        // logind.
        TestProxy proxy(environment, record);
        EXPECT_EQ(0u, delayInhibitors());
        proxy.startup();
        // The hold is taken off the calling thread, hence the wait.
        ASSERT_TRUE(fv_test::waitUntil([&] { return delayInhibitors() == 1; }));

        raiseSleep(*notifier, true);
        EXPECT_EQ(1, countOf(record.calls.values(), "shutdown"));
        // Released by the time the sleep delivery returns: logind may suspend at once.
        EXPECT_TRUE(logind.waitForInhibitorCount(0));

        raiseSleep(*notifier, false);
        ASSERT_TRUE(checkers.fireNewest());
        // Two start-ups: the explicit startup() and the one started by the checker's report after
        // waking.
        EXPECT_EQ(2, countOf(record.calls.values(), "startup"));
        ASSERT_TRUE(fv_test::waitUntil([&] { return delayInhibitors() == 1; }));
        // The inhibitor released at sleep is not left behind: exactly one exists after the
        // restart.
        EXPECT_EQ(1u, logind.listInhibitors().size());
    }
    // Destroying the proxy gives back its inhibitor.
    EXPECT_TRUE(logind.waitForInhibitorCount(0));
}

TEST(TransferManagerProxyBase, AProxyDestroyedDuringASleepDeliveryIsNotCalledAfterwards)
{
    fv_test::Watchdog watchdog("destroying a proxy during a sleep delivery");
    SleepRig rig;
    fv_test::HoldGate gate;
    rig.record.beforeShutdown = [&] { gate.hold(); };
    std::thread sleeper([&] { raiseSleep(*rig.notifier, true); });
    ASSERT_TRUE(gate.waitHeld());
    // Destruction starts while the shutdown is still held; the order "shutdown" then "destroyed"
    // shows it waited for the delivery to end.
    std::thread destroyer([&] { rig.proxy.reset(); });
    gate.open();
    destroyer.join();
    sleeper.join();
    // The delivery ended before the proxy went; later events find no subscriber.
    raiseSleep(*rig.notifier, false);
    raiseSleep(*rig.notifier, true);
    EXPECT_EQ((std::vector<std::string>{"shutdown", "destroyed"}), rig.record.calls.values());
}

TEST(TransferManagerProxyBase, AProxyBuiltBeforeTheLibraryStartsWorksWithoutSleepHandling)
{
    fv_test::LogCapture log;
    ProxyRecord record;
    CSleepPreventerCounterProxy counter(std::make_shared<CountingPreventer>());
    CTransferManagerProxyBase::Environment environment;
    // No notifier or factories, only the counter: the constructor logs one exception, and startup
    // and shutdown still run.
    environment.sleepCounter = &counter;
    {
        TestProxy proxy(environment, record);
        proxy.startup();
        proxy.shutdown();
    }
    EXPECT_EQ(1, log.count("fv_transfers::CTransferManagerProxyBase::CTransferManagerProxyBase: Exception: "));
    EXPECT_EQ((std::vector<std::string>{"startup", "shutdown", "destroyed"}), record.calls.values());
}

TEST(TransferManagerProxyBase, TheSleepCountIsTakenOnceAndGivenBack)
{
    fv_test::Watchdog watchdog("sleep counter accounting");
    SleepRig rig;
    auto preventer = std::make_shared<CountingPreventer>();
    CSleepPreventerCounterProxy counter(preventer);
    // Rebuild the proxy over a counter the test can see.
    rig.proxy.reset();
    CTransferManagerProxyBase::Environment environment;
    environment.sleepNotifier = rig.notifier;
    environment.reachabilityFactory = rig.checkers.factory();
    environment.delayInhibitorFactory = [&] { return std::make_unique<RecordingInhibitor>(rig.inhibitorCalls); };
    environment.sleepCounter = &counter;
    rig.proxy = std::make_unique<TestProxy>(environment, rig.record);

    // Another manager counts all along: this proxy must neither cancel nor double its count.
    counter.sleepCounterIncrement();
    rig.proxy->activeTransfersCallback(true);
    rig.proxy->setPreventSleep(true); // turned on while transfers run: counts once
    // Trace of the total: 2 after the first true, still 2 after the repeat, 1, 2, then 1 after the
    // last false; the outside decrement then brings it to 0.
    rig.proxy->setPreventSleep(true);
    rig.proxy->setPreventSleep(false);
    rig.proxy->setPreventSleep(true);
    rig.proxy->setPreventSleep(false);
    rig.flushPowerThread();
    counter.sleepCounterDecrement();
    EXPECT_FALSE(preventer->isPreventing()); // back to the start: the other's count was the last

    // Transfers are still active, so turning prevention on counts again.
    rig.proxy->setPreventSleep(true);
    rig.flushPowerThread();
    EXPECT_TRUE(preventer->isPreventing());
    // Transfers stopping and starting again leaves exactly one count held, so the preventer stays
    // on.
    rig.proxy->activeTransfersCallback(false);
    rig.proxy->activeTransfersCallback(true);
    rig.flushPowerThread();
    EXPECT_TRUE(preventer->isPreventing());
    // The proxy goes while it counts: its count goes with it.
    rig.proxy.reset();
    EXPECT_FALSE(preventer->isPreventing());
}

namespace {

// A registry that builds no groups, used only to hold a reference to the executor.
class EmptyGroupManager : public fv_transfers::CGroupRegistry<fv_transfers::ITransferGroup> {
protected:
    GroupPtr configureGroup(const CGroupsDbInfoBase::GroupInfo&, std::uint64_t, bool) override { return nullptr; }
    GroupPtr createGroup(GroupInitParams&) override { return nullptr; }
    bool collectGroupInfos(CDbDataLoader&, std::vector<GroupInfoPtr>&) override { return false; }
    bool selectMaxStoredGroupId(std::int32_t& maxGroupId) override
    {
        // -1 with success reports that no group id is stored.
        maxGroupId = -1;
        return true;
    }
};

// Runs until it is asked to stop; counts its runs.
class GateTask : public CTrasfersAsyncTasksExecutor::IAsyncTask {
public:
    dt_error exec(std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams>&, const CStopToken& stop) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_runs;
            // Wakes waitRunning once this run has been counted.
            m_changed.notify_all();
        }
        // Only the executor's stop ends it.
        stop.waitFor(std::chrono::seconds(60));
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_finished;
        return dt_success;
    }
    bool waitRunning()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Bounded so a task that never starts fails the test instead of hanging it.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_runs > 0; });
    }
    int runs()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_runs;
    }
    int finished()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_finished;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_runs = 0;
    int m_finished = 0;
};

} // namespace

TEST(TransferManagerProxyBase, TheExecutorIsAtLeastOneWideAndEndsItsTasksOnRelease)
{
    fv_test::Watchdog watchdog("releasing the task executor");
    SleepRig rig;
    EmptyGroupManager manager;
    // A requested width of 0 still yields capacity 1, and setting 0 later keeps it at 1.
    rig.proxy->createTasksExecutor(0, manager);
    ASSERT_TRUE(rig.proxy->executor());
    EXPECT_EQ(1u, rig.proxy->executor()->capacity());
    rig.proxy->setTasksExecutorCapacity(0);
    EXPECT_EQ(1u, rig.proxy->executor()->capacity());
    rig.proxy->setTasksExecutorCapacity(3);
    EXPECT_EQ(3u, rig.proxy->executor()->capacity());
    // Back to one slot, so the second task waits behind the first.
    rig.proxy->setTasksExecutorCapacity(1);

    std::shared_ptr<CTrasfersAsyncTasksExecutor> executor = rig.proxy->executor();
    auto running = std::make_shared<GateTask>();
    auto queued = std::make_shared<GateTask>();
    // queueTask answers a handle whose isFinished and ran are checked after the release.
    auto runningDone = executor->queueTask(running);
    auto queuedDone = executor->queueTask(queued);
    ASSERT_TRUE(running->waitRunning());
    // Drops the test's own reference, leaving the proxy and the manager as the holders.
    executor.reset();
    // The group manager still holds the executor, yet the release ends its tasks.
    ASSERT_TRUE(manager.getTasksExecutor());
    rig.proxy->releaseTasksExecutor();
    EXPECT_FALSE(rig.proxy->executor());
    // The running task ended through its stop token, while the queued one never ran yet still
    // counts as finished.
    EXPECT_EQ(1, running->finished());
    EXPECT_EQ(0, queued->runs());
    EXPECT_TRUE(queuedDone->isFinished());
    EXPECT_FALSE(queuedDone->ran());
    // Clears the manager's reference to the executor before the test ends.
    manager.setTasksExecutor(nullptr);
}
