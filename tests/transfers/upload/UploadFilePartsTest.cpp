/*
 * Checks the bookkeeping of an upload's parts and the flight that tracks a file's preparation
 * task. CUploadFileParts is tested as plain data. Stored channel rows become parts numbered from 1
 * in offset order, and tile judges whether they cover the file exactly. Parts round-trip through
 * rows, a refusal counts only against a part's current URL, and startOver hands back the old
 * upload id once. CUploadPreparationFlight is driven through a real executor, where the result
 * comes either from ended() while the task still runs or from the task's own completion, with
 * dt_interrupted when the task was cancelled.
 */
#include "core/base/DtError.h"
#include "framework/FunctionTask.h"
#include "framework/TaskCompletion.h"
#include "framework/TransferChannel.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/BlockingTask.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/StopSignal.h"
#include "upload/UploadFileParts.h"
#include "upload/UploadPreparationFlight.h"
#include "upload/UploadUrlRefresher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace fv_transfers;

namespace {

// Bounds each wait on a preparation's completion, so a hang fails the test instead of blocking it.
constexpr std::chrono::milliseconds kPreparationDeadline{std::chrono::seconds(60)};

// Builds one stored channel row of the file "file". A sent part is stored as completed and any
// other as running, which is how rowsOf writes them.
CChannelsDbInfo::ChannelInfo storedPartRow(std::uint64_t offset, std::uint64_t size, bool sent, const std::string& url)
{
    CChannelsDbInfo::ChannelInfo row;
    row.FileUid = "file";
    row.LocalOffset = offset;
    row.BytesToUpload = size;
    row.State = sent ? ITransferChannel::stateCompleted : ITransferChannel::stateRunning;
    row.Url = url;
    return row;
}

// Each URL becomes a 10-byte part, numbered from 1 at consecutive offsets: {"a", "b", "c"} gives
// part 1 at 0, part 2 at 10 and part 3 at 20.
OpenedUpload uploadOpenedWith(const std::string& uploadId, const std::vector<std::string>& urls)
{
    OpenedUpload upload;
    upload.uploadId = uploadId;
    std::uint64_t offset = 0;
    for (const std::string& url : urls) {
        UploadPartState part;
        part.part = UploadPart{static_cast<std::uint32_t>(upload.parts.size() + 1), offset, 10};
        part.url = url;
        upload.parts.push_back(part);
        offset += 10;
    }
    return upload;
}

CUploadUrlRefresher refresherWithoutFlights()
{
    // The refresher gets an empty weak pointer instead of an executor. These tests use it only for
    // adopting parts and for partOf lookups.
    return CUploadUrlRefresher(std::weak_ptr<CTrasfersAsyncTasksExecutor>(), true, std::chrono::milliseconds(1000));
}

} // namespace

TEST(UploadFileParts, StoredRowsBecomePartsInFileOrderThatTileOnlyAWholeFile)
{
    struct Case {
        std::string name;
        std::vector<CChannelsDbInfo::ChannelInfo> rows;
        std::uint64_t size;
        bool tiles;
    };
    // Out-of-order rows (20+5, 0+10, 10+10) sort to 0, 10, 20 and cover 25 bytes exactly. The
    // bytes 10..15 are missing in the gap case, and 10 bytes of an 11-byte file fall short.
    const Case cases[] = {
        {"stored out of order",
         {storedPartRow(20, 5, false, "c"), storedPartRow(0, 10, true, "a"), storedPartRow(10, 10, false, "b")},
         25,
         true},
        {"a gap between parts", {storedPartRow(0, 10, true, "a"), storedPartRow(15, 10, false, "b")}, 25, false},
        {"the file grew past the parts", {storedPartRow(0, 10, false, "a")}, 11, false},
        {"one part of the whole file", {storedPartRow(0, 7, false, "a")}, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row is dropped or merged, whatever order it was stored in.
        const std::vector<UploadPartState> parts = CUploadFileParts::fromRows(c.rows);
        ASSERT_EQ(c.rows.size(), parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(i + 1, parts[i].part.number);
            if (i > 0) {
                EXPECT_LT(parts[i - 1].part.offset, parts[i].part.offset);
            }
        }
        EXPECT_EQ(c.tiles, CUploadFileParts::tile(parts, c.size));
    }
}

TEST(UploadFileParts, StoredPartsComeBackWithTheirUrlsAndWhichWereSent)
{
    OpenedUpload upload = uploadOpenedWith("upload", {"a", "b", "c"});
    // Only part 2 is marked sent, so only its row should come back completed.
    upload.parts[1].done = true;
    const std::vector<CChannelsDbInfo::ChannelInfo> rows = CUploadFileParts::rowsOf("file", upload.parts);
    ASSERT_EQ(3u, rows.size());
    // A part to send is stored as running, so its channel writes no state before it leaves it.
    EXPECT_EQ(ITransferChannel::stateRunning, rows[0].State);
    EXPECT_EQ(ITransferChannel::stateCompleted, rows[1].State);
    const std::vector<UploadPartState> back = CUploadFileParts::fromRows(rows);
    ASSERT_EQ(3u, back.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(upload.parts[i].url, back[i].url);
        EXPECT_EQ(upload.parts[i].part.offset, back[i].part.offset);
        EXPECT_EQ(upload.parts[i].part.size, back[i].part.size);
        EXPECT_EQ(upload.parts[i].done, back[i].done);
        // storedState keeps the row's state as a 32-bit integer.
        EXPECT_EQ(static_cast<std::int32_t>(rows[i].State), back[i].storedState);
    }
}

TEST(UploadFileParts, ARefusalCountsOnlyForThePartsCurrentUrl)
{
    CUploadUrlRefresher refresher = refresherWithoutFlights();
    CUploadFileParts parts;
    parts.adoptOpened(uploadOpenedWith("first", {"a", "b"}), refresher);
    // "b" is part 2's current URL, so the refusal is recorded on that part.
    EXPECT_TRUE(parts.markRefused("b", refresher.partOf("b")));
    EXPECT_TRUE(parts.list()[1].refused);

    // The refreshed upload brings new URLs "c" and "d" and the id "second". This replaces the
    // refused "b" on part 2.
    parts.adoptRefreshed(uploadOpenedWith("second", {"c", "d"}), true, refresher);
    EXPECT_EQ("second", parts.uploadId());
    EXPECT_FALSE(parts.list()[1].refused) << "a new URL starts unrefused";
    EXPECT_FALSE(parts.markRefused("b", refresher.partOf("b"))) << "a replaced URL says nothing of the new one";
    EXPECT_FALSE(parts.list()[1].refused);
    EXPECT_FALSE(parts.markRefused("never handed out", refresher.partOf("never handed out")));
}

TEST(UploadFileParts, StartingOverHandsBackTheOldUploadAndForgetsItsParts)
{
    CUploadUrlRefresher refresher = refresherWithoutFlights();
    CUploadFileParts parts;
    parts.adoptOpened(uploadOpenedWith("old", {"a", "b"}), refresher);
    EXPECT_FALSE(parts.allSent());
    // The returned id is the one to abort. Afterwards the parts list is empty, so allSent has
    // nothing to report on.
    EXPECT_EQ("old", parts.startOver());
    EXPECT_TRUE(parts.uploadId().empty());
    EXPECT_TRUE(parts.list().empty());
    EXPECT_TRUE(parts.startOver().empty()) << "an upload is handed back once, to be aborted once";
}

// The preparation's completion tells its result before the run reads as finished, and a file the
// engine asks in between must find it.
TEST(UploadPreparationFlight, AResultToldBeforeTheRunReadsFinishedIsTheOneTaken)
{
    fv_test::Watchdog watchdog("a preparation told its result early");
    // The gate keeps the task running until the end, so ended() is called while the run is still
    // under way.
    fv_test::StopSignal gate;
    const auto executor = std::make_shared<CTrasfersAsyncTasksExecutor>(1, "fv-ul-task-");
    CUploadPreparationFlight flight;
    EXPECT_FALSE(flight.takeResult().has_value()) << "nothing was prepared";
    flight.start(executor->queueTask(std::make_shared<CFunctionTask>([&gate](const CStopToken& stop) {
        // The task polls every 50 ms and gives dt_interrupted if a stop is requested before the
        // gate opens.
        while (!gate.waitFor(std::chrono::milliseconds(50)))
            if (stop.stopRequested())
                return dt_interrupted;
        return dt_success;
    })));
    EXPECT_TRUE(flight.running());
    flight.ended(dt_file_changed);
    EXPECT_FALSE(flight.running());
    EXPECT_EQ(std::optional<dt_error>(dt_file_changed), flight.takeResult());
    EXPECT_FALSE(flight.started()) << "a taken result is forgotten";
    // Releases the task so the executor can finish it when it is destroyed.
    gate.raise();
}

TEST(UploadPreparationFlight, ARunEndsWithItsOwnResultAndADroppedOneAsInterrupted)
{
    fv_test::Watchdog watchdog("preparations ended or dropped");
    const auto executor = std::make_shared<CTrasfersAsyncTasksExecutor>(2, "fv-ul-task-");
    CUploadPreparationFlight ran;
    ran.start(
        executor->queueTask(std::make_shared<CFunctionTask>([](const CStopToken&) { return dt_rest_client_error; })));
    // The task returns at once. Once its completion is seen, the flight is no longer running and
    // holds that error.
    ASSERT_TRUE(ran.current()->waitFor(kPreparationDeadline));
    EXPECT_FALSE(ran.running());
    EXPECT_EQ(std::optional<dt_error>(dt_rest_client_error), ran.takeResult());

    // With the single worker held, the queued task cannot start, so the cancel removes it before
    // it ever runs.
    ASSERT_TRUE(fv_test::holdOnlyWorker(*executor));
    const auto task = std::make_shared<CFunctionTask>([](const CStopToken&) { return dt_success; });
    CUploadPreparationFlight dropped;
    dropped.start(executor->queueTask(task));
    executor->cancelTask(task.get());
    ASSERT_TRUE(dropped.current()->waitFor(kPreparationDeadline));
    EXPECT_EQ(std::optional<dt_error>(dt_interrupted), dropped.takeResult());
}
