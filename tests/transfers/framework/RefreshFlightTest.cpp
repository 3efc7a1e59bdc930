/*
 * Tests a refresh flight that runs one refresh body at a time on an async executor and gives every
 * caller who asks while it runs the same completion. The fixture's body counts its runs and blocks
 * on a gate, so each test decides when the refresh ends: raising the gate ends it in success, and
 * a stop request ends it interrupted. join hands out the completion and reports whether it started
 * the run, wait gives the run's result, and drop stops the running body.
 */
#include "core/base/DtError.h"
#include "framework/RefreshFlight.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/StopSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using fv_transfers::CRefreshFlight;
using fv_transfers::CStopToken;
using fv_transfers::CTrasfersAsyncTasksExecutor;
using fv_transfers::dt_error;
using fv_transfers::TaskCompletion;

namespace {

constexpr std::chrono::milliseconds kLongWait{std::chrono::minutes(10)};

// A flight whose refresh counts its runs and holds until the test opens the gate or stops it.
class RefreshFlightTest : public ::testing::Test {
protected:
    RefreshFlightTest()
    {
        flight.setBody([this](const CStopToken& stop) {
            ++runs;
            // Polls in 50 ms slices so a stop request is seen within one slice even while the gate
            // stays down.
            while (!gate.waitFor(std::chrono::milliseconds(50))) {
                if (stop.stopRequested()) {
                    ++stopped;
                    return fv_transfers::dt_interrupted;
                }
            }
            return fv_transfers::dt_success;
        });
    }

    std::atomic<int> runs{0};
    std::atomic<int> stopped{0};
    fv_test::StopSignal gate;
    // Ends before the counters and the gate: its end stops and joins the refreshes using them.
    std::shared_ptr<CTrasfersAsyncTasksExecutor> executor =
        std::make_shared<CTrasfersAsyncTasksExecutor>(2, "fv-test-task-");
    CRefreshFlight flight{executor, kLongWait};
};

TEST_F(RefreshFlightTest, TheFirstAskerStartsTheFlightAndLaterOnesJoinIt)
{
    fv_test::Watchdog watchdog("a refresh flight");
    bool started = false;
    // join sets started to true only for the call that queued a new run; a join while that run is
    // still live gets the same completion and false.
    const std::shared_ptr<TaskCompletion> first = flight.join(&started);
    ASSERT_TRUE(first);
    EXPECT_TRUE(started);
    const std::shared_ptr<TaskCompletion> second = flight.join(&started);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(started);
    gate.raise();
    EXPECT_EQ(fv_transfers::dt_success, flight.wait(second, nullptr, nullptr));
    // Once the shared completion has ended, the next join queues a second run, which is why runs
    // reaches 2.
    const std::shared_ptr<TaskCompletion> third = flight.join(&started);
    EXPECT_NE(first, third);
    EXPECT_TRUE(started) << "an ended flight is not joined";
    EXPECT_EQ(fv_transfers::dt_success, flight.wait(third, nullptr, nullptr));
    EXPECT_EQ(2, runs.load());
}

TEST_F(RefreshFlightTest, DropStopsTheRunningRefreshAndWakesItsWaiters)
{
    fv_test::Watchdog watchdog("a dropped refresh");
    const std::shared_ptr<TaskCompletion> running = flight.join();
    ASSERT_TRUE(running);
    // Waits until the body has begun, so drop meets a running refresh and not one still queued;
    // stopped then counts the body's own exit through its stop token.
    ASSERT_TRUE(fv_test::waitUntil([&] { return runs.load() == 1; }, 20000));
    flight.drop();
    EXPECT_EQ(fv_transfers::dt_interrupted, flight.wait(running, nullptr, nullptr));
    EXPECT_EQ(1, stopped.load());
}

TEST_F(RefreshFlightTest, WithoutABodyNothingIsQueued)
{
    CRefreshFlight bare(executor, kLongWait);
    // With no body set, join queues nothing and returns a null completion.
    EXPECT_EQ(nullptr, bare.join());
}

} // namespace
