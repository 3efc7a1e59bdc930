#include "framework/FunctionTask.h"
#include "framework/StopToken.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/Watchdog.h"
#include "upload/UploadCallOrder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

using namespace fv_transfers;

namespace {

const std::string kKey = CUploadCallOrder::keyOf("B1", "u1");

// The calls of a file under way: a task on a real executor that ends when `open` is kept.
std::shared_ptr<TaskCompletion> callsUnderWay(CTrasfersAsyncTasksExecutor& executor, std::shared_future<void> open)
{
    return executor.queueTask(std::make_shared<CFunctionTask>([open](const CStopToken&) {
        open.wait();
        return dt_success;
    }));
}

} // namespace

TEST(UploadCallOrder, AReportWaitsForItsFilesCallsAndIsDroppedWhenTheFileIsQueuedAgainMeanwhile)
{
    for (const bool queuedAgain : {false, true}) {
        SCOPED_TRACE(queuedAgain ? "queued again" : "not queued again");
        fv_test::Watchdog watchdog("call order");
        CTrasfersAsyncTasksExecutor executor(2, "fv-test-order");
        std::promise<void> gate;
        const auto before = callsUnderWay(executor, gate.get_future().share());
        auto order = std::make_shared<CUploadCallOrder>();
        const auto report = order->queueReport(kKey);
        CStopToken stop;
        auto turn = std::async(std::launch::async, [&] { return report->takeTurn(before, stop); });
        // Its file's calls have not ended: the report cannot have taken its turn.
        EXPECT_EQ(std::future_status::timeout, turn.wait_for(std::chrono::milliseconds(0)));
        if (queuedAgain) {
            EXPECT_EQ(1u, order->queuedAgain(kKey));
            ASSERT_EQ(std::future_status::ready, turn.wait_for(std::chrono::seconds(20)));
            EXPECT_FALSE(turn.get());
            gate.set_value();
            continue;
        }
        EXPECT_EQ(0u, order->queuedAgain(CUploadCallOrder::keyOf("B1", "u2")));
        gate.set_value();
        ASSERT_EQ(std::future_status::ready, turn.wait_for(std::chrono::seconds(20)));
        EXPECT_TRUE(turn.get());
    }
}

TEST(UploadCallOrder, AFileQueuedAgainCallsOnlyOnceAReportOnItsWayHasEnded)
{
    fv_test::Watchdog watchdog("call order: report on its way");
    auto order = std::make_shared<CUploadCallOrder>();
    auto report = order->queueReport(kKey);
    CStopToken stop;
    ASSERT_TRUE(report->takeTurn(nullptr, stop));
    // Taken its turn, it is on its way: queued again, the file keeps it and waits for it.
    EXPECT_EQ(0u, order->queuedAgain(kKey));
    EXPECT_TRUE(order->waitForReports(CUploadCallOrder::keyOf("B1", "u2"), stop));
    auto firstCall = std::async(std::launch::async, [&] { return order->waitForReports(kKey, stop); });
    EXPECT_EQ(std::future_status::timeout, firstCall.wait_for(std::chrono::milliseconds(0)));
    report.reset();
    ASSERT_EQ(std::future_status::ready, firstCall.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(firstCall.get());

    // A stop ends the wait for a report that does not end.
    auto stuck = order->queueReport(kKey);
    ASSERT_TRUE(stuck->takeTurn(nullptr, stop));
    CStopToken ending;
    auto stopped = std::async(std::launch::async, [&] { return order->waitForReports(kKey, ending); });
    ending.requestStop();
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(20)));
    EXPECT_FALSE(stopped.get());
}
