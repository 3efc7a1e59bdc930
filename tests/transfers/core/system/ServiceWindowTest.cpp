/*
 * Tests the service window, which turns logind sleep signals into power events, and the sleep
 * notifier that needs it. FakeLogind emits the signals, NoSystemBus and SilentSystemBus provide a
 * missing or unanswering bus, and event recorders keep what listeners heard and on which thread.
 * The tests fix the call order the code needs: create the window first, get the notifier from the
 * holder, destroy the holder, then destroy the window. They also check that stop and destruction
 * return on any bus, and that stop waits for a running delivery and drops the later ones.
 */
#include "core/system/ServiceWindow.h"
#include "core/system/SleepNotifierHolder.h"
#include "core/system/linux/SleepNotifierLinux.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/FakeLogind.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/Watchdog.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

using fv_transfers::CServiceWindow;
using fv_transfers::CSleepNotifierHolder;
using fv_transfers::CSleepNotifierLinux;

namespace {

// Records each power mode in the order it was delivered.
struct PowerListener {
    fv_test::EventRecorder<std::uint32_t> modes;
    void onPower(const CServiceWindow::PowerModeChangeData& data) { modes.record(data.powerMode); }
};

// Records each sleep value: true when going to sleep, false on waking.
struct SleepListener {
    fv_test::EventRecorder<bool> values;
    void onSleep(const bool& goingToSleep) { values.record(goingToSleep); }
};

} // namespace

TEST(ServiceWindow, MissingWindowIsReportedByAccessorAndNotifier)
{
    const char* const text = "Service window is not initialized (CServiceWindow::initialize has not been called)";
    try {
        CServiceWindow::getInstance();
        FAIL() << "no exception";
    } catch (const CServiceWindow::CNotInitializedException& e) {
        EXPECT_STREQ(text, e.what());
    }
    // Building the Linux notifier and asking the holder for its instance both need the window, so
    // both throw the same exception before create.
    EXPECT_THROW(CSleepNotifierLinux(), CServiceWindow::CNotInitializedException);
    EXPECT_THROW(CSleepNotifierHolder::getInstance(), CServiceWindow::CNotInitializedException);
}

TEST(ServiceWindow, PrepareForSleepRaisesSuspendThenResumeOnItsOwnThread)
{
    fv_test::FakeLogind logind;
    CServiceWindow window;
    // Logind answers here, so the window must have subscribed; otherwise no event could arrive.
    ASSERT_TRUE(window.listensToPower());
    PowerListener listener;
    window.powerEvent += Poco::delegate(&listener, &PowerListener::onPower);

    logind.emitPrepareForSleep(true);
    logind.emitPrepareForSleep(false);

    ASSERT_TRUE(listener.modes.waitForCount(2));
    EXPECT_EQ((std::vector<std::uint32_t>{CServiceWindow::kPowerModeSuspending, CServiceWindow::kPowerModeResumed}),
              listener.modes.values());
    // No delivery ran on the test's thread, so the window dispatches from its own thread.
    for (const auto& id : listener.modes.threads())
        EXPECT_NE(std::this_thread::get_id(), id);
    // The listener is declared after the window and dies first, so its delegate is removed here.
    window.powerEvent -= Poco::delegate(&listener, &PowerListener::onPower);
}

TEST(ServiceWindow, SleepNotifierReportsSleepAndWakeOnlyForPrepareForSleep)
{
    fv_test::FakeLogind logind;
    ASSERT_TRUE(CServiceWindow::create());
    {
        auto notifier = CSleepNotifierHolder::getInstance();
        // Repeated calls return the same shared notifier.
        EXPECT_EQ(notifier, CSleepNotifierHolder::getInstance());
        SleepListener listener;
        notifier->sleepEvent += Poco::delegate(&listener, &SleepListener::onSleep);

        // Raised first: had it produced an event, that event would come first.
        logind.emitPrepareForShutdown(true);
        logind.emitPrepareForSleep(true);
        logind.emitPrepareForSleep(false);

        // Only two values arrive, so the shutdown signal raised first produced none.
        ASSERT_TRUE(listener.values.waitForCount(2));
        EXPECT_EQ((std::vector<bool>{true, false}), listener.values.values());
        notifier->sleepEvent -= Poco::delegate(&listener, &SleepListener::onSleep);
    }
    // The holder goes before the window; once the window is destroyed the accessor throws again.
    CSleepNotifierHolder::destroyInstance();
    CServiceWindow::destroy();
    EXPECT_THROW(CServiceWindow::getInstance(), CServiceWindow::CNotInitializedException);
}

TEST(ServiceWindow, StartsWithoutSystemBusWithOneWarningPerProcess)
{
    fv_test::NoSystemBus noBus;
    fv_test::LogCapture log;
    // The library is started and stopped more than once in a process's life.
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_TRUE(CServiceWindow::create());
        // A second create while a window exists still succeeds.
        EXPECT_TRUE(CServiceWindow::create()); // the existing window is kept
        // Without a system bus the window starts anyway but does not listen for power.
        EXPECT_FALSE(CServiceWindow::getInstance()->listensToPower());
        CServiceWindow::destroy();
    }
    // The bus was missing at both creations, yet the warning is logged once for the whole process.
    EXPECT_EQ(1, log.count("no system bus"));
}

TEST(ServiceWindow, StopRightAfterStartNeverHangs)
{
    // A stop that races the loop's start must still end it: a lost wake-up hangs here.
    fv_test::NoSystemBus noBus;
    fv_test::Watchdog watchdog("a service window stopped right after its start", std::chrono::seconds(40));
    for (int i = 0; i < 20; ++i) {
        // Construction starts the loop, so an immediate stop races its start; the second stop must
        // return as well.
        CServiceWindow window;
        window.stop();
        window.stop();
    }
    // Destruction alone, with no stop, must also end the loop.
    for (int i = 0; i < 20; ++i)
        CServiceWindow window;
}

TEST(ServiceWindow, HungSystemBusHoldsUpNeitherStartNorStop)
{
    fv_test::SilentSystemBus silentBus;
    fv_test::Watchdog watchdog("a service window on a hung bus", std::chrono::seconds(40));
    // Past the ready wait the window starts without listening; it is short here to keep the test quick.
    auto window = std::make_unique<CServiceWindow>(std::chrono::milliseconds(100));
    // The silent bus never answers, so the window gave up and does not listen.
    EXPECT_FALSE(window->listensToPower());
    window.reset();
}

TEST(ServiceWindow, NoPowerEventIsDeliveredAfterStop)
{
    fv_test::FakeLogind logind;
    auto window = std::make_shared<CServiceWindow>();
    ASSERT_TRUE(window->listensToPower());

    struct SlowListener {
        std::atomic<int> entered{0};
        std::atomic<int> finished{0};
        void onPower(const CServiceWindow::PowerModeChangeData&)
        {
            ++entered;
            // Each delivery takes 200 ms, so the later signals are still pending when stop is
            // called.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ++finished;
        }
    } listener;
    window->powerEvent += Poco::delegate(&listener, &SlowListener::onPower);

    logind.emitPrepareForSleep(true);
    logind.emitPrepareForSleep(false);
    logind.emitPrepareForSleep(true);
    // Stop is called only once a delivery has begun, so there is one for it to wait for.
    ASSERT_TRUE(fv_test::waitUntil([&] { return listener.entered > 0; }));

    window->stop(); // waits for the delivery in progress, drops the rest
    const int deliveredAtStop = listener.entered;
    // Every delivery that had begun had also finished by the time stop returned.
    EXPECT_EQ(deliveredAtStop, listener.finished.load());
    // Raised after stop, so it must not reach the listener.
    logind.emitPrepareForSleep(false);
    window.reset();
    // 300 ms is longer than a 200 ms delivery, so a late delivery would already have entered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(deliveredAtStop, listener.entered.load());
}
