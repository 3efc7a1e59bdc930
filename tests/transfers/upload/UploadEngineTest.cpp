#include "support/fixtures/BlockingTask.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/Watchdog.h"
#include "support/net/StalledPeer.h"
#include "support/service/FaultPlan.h"
#include "support/service/RestFaults.h"
#include "transfers/upload/UploadGroupFixture.h"
#include "support/fixtures/TestBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace fv_test;

namespace {

using fv_test::KiB;
using fv_test::MiB;

using UploadEngineTest = UploadGroupFixture;

} // namespace

TEST_F(UploadEngineTest, TheDequeueCommandTakesOutARunningAndAQueuedFile)
{
    Watchdog watchdog("dequeue commands", std::chrono::seconds(60));
    // The first PUT never ends: its file runs while the other waits for the one transfer slot.
    m_service.faults().add(FaultRule{"PUT", "/storage/*", 1, 1, Fault::stallRequest(1024)});
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    const std::shared_ptr<CUploadGroup> target = group(id);
    const UploadFileDesc running = localFile("R1", 64 * KiB, 3);
    target->addFiles({running});
    ASSERT_TRUE(waitUntil([&] { return requestsOf("PUT") == 1; }, 20000));
    const std::shared_ptr<fv_transfers::IUploadFile> runningFile = fileOf(*target, "R1");
    ASSERT_TRUE(runningFile);
    const UploadFileDesc queued = localFile("Q1", 32 * KiB, 4);
    target->addFiles({queued});

    m_engine->scheduleFileDequeue(id, queued);
    m_engine->scheduleFileDequeue(id, running);
    EXPECT_TRUE(waitUntil([&] { return !fileOf(*target, "Q1") && !fileOf(*target, "R1"); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return !m_engine->hasChannelsOfFile(runningFile.get()); }, 20000));
    EXPECT_EQ(0, rowsOfFile("R1"));
    EXPECT_EQ(0, rowsOfFile("Q1"));
    EXPECT_EQ(1u, requestsOf("PUT"));
    EXPECT_EQ(0u, stateOf(id).bytesTotal);
}

TEST_F(UploadEngineTest, ADequeueForAGroupThatIsGoneIsLoggedAndIgnored)
{
    Watchdog watchdog("dequeue for a missing group");
    LogCapture log;
    m_engine->scheduleFileDequeue(42, UploadFileDesc{"X1", L""});
    const std::string expected = "fv_transfers::CUploadEngine::handleFileDequeue: group with id 42 doesn't exist";
    EXPECT_TRUE(waitUntil([&] { return log.count(expected) == 1; }, 20000));
}

TEST_F(UploadEngineTest, ParkingAFilesChannelsRacesNoReaderOfThem)
{
    Watchdog watchdog("parking while reading", std::chrono::seconds(60));
    m_service.faults().add(FaultRule{"PUT", "/storage/*", 1, 1, Fault::stallRequest(1024)});
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    group(id)->addFiles({localFile("R1", 64 * KiB, 3)});
    ASSERT_TRUE(waitUntil([&] { return requestsOf("PUT") == 1; }, 20000));
    const std::shared_ptr<fv_transfers::IUploadFile> file = fileOf(*group(id), "R1");
    ASSERT_TRUE(file);

    std::atomic<int> missed{0};
    std::thread reader([&] {
        for (int i = 0; i < 500; ++i)
            missed += m_engine->hasChannelsOfFile(file.get()) ? 0 : 1;
    });
    for (int i = 0; i < 200; ++i)
        m_engine->addFileChannels(file);
    reader.join();
    // The running channel is never parked a second time, nor lost while parking is asked.
    EXPECT_EQ(0, missed.load());
    EXPECT_TRUE(m_engine->hasChannelsOfFile(file.get()));
    EXPECT_EQ(1u, requestsOf("PUT"));
}

TEST_F(UploadEngineTest, AnUninitBeforeInitLeavesInitToRunTheQueuedWork)
{
    Watchdog watchdog("uninit before init", std::chrono::seconds(60));
    tearDownParts();
    build(false);
    m_engine->uninit();
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    group(id)->addFiles({localFile("F1", 48 * KiB, 6)});
    group(id)->markQueue();
    m_engine->init();
    ASSERT_TRUE(m_events.waitForGroupState(CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(m_contents["F1"], stored("F1"));
    EXPECT_EQ(0, allRows());
    EXPECT_TRUE(waitUntil([&] { return !group(id); }, 20000));
}

TEST_F(UploadEngineTest, ACancelledGroupLeavesTheManagerWithNoRowAndNeverCompletes)
{
    Watchdog watchdog("a cancelled group", std::chrono::seconds(60));
    m_service.faults().add(FaultRule{"PUT", "/storage/*", 1, 1, Fault::stallRequest(1024)});
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    std::shared_ptr<CUploadGroup> target = group(id);
    target->addFiles({localFile("R1", 64 * KiB, 3)});
    ASSERT_TRUE(waitUntil([&] { return requestsOf("PUT") == 1; }, 20000));
    const std::shared_ptr<fv_transfers::IUploadFile> running = fileOf(*target, "R1");
    target->markQueue();
    target->cancel();
    EXPECT_TRUE(waitUntil([&] { return !group(id) && !m_engine->hasChannelsOfFile(running.get()); }, 20000));
    EXPECT_EQ(0, allRows());
    EXPECT_TRUE(stateOf(id).cancelled || !group(id));
    target.reset();
    m_engine->uninit();
    EXPECT_EQ(0u, m_events.groupEventsInState(CTransferManagerBase::GROUP_COMPLETED));
}

namespace {

// What the test waits for once the peer holds the channel, before it stops the engine.
enum class Then {
    stop,
    stopOnceRefreshWaits, // the refused URL's refresh is queued where it never runs
};

struct HeldUpload {
    const char* name;
    std::uint64_t size;
    std::function<StalledPeer()> peer;
    Then then;
};

void PrintTo(const HeldUpload& held, std::ostream* out)
{
    *out << held.name;
}

const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

ScriptedServer::Options tinyWindow()
{
    ScriptedServer::Options options;
    options.receiveBufferBytes = 4096;
    return options;
}

const HeldUpload kHeldUploads[] = {
    {"ConnectToAFullBacklog", 64 * KiB, [] { return StalledPeer::unansweredConnect(); }, Then::stop},
    {"TlsHandshakeNeverAnswered", 64 * KiB, [] { return StalledPeer::unansweredHandshake(); }, Then::stop},
    // More than the socket buffers hold, into a tiny window: the sends stall.
    {"BodyStalls", 16 * MiB,
     [] {
         return StalledPeer::scripted(Script().readHead().write(kContinue).readBytes(65536).gate("body").stall(),
                                      "body", tinyWindow());
     },
     Then::stop},
    {"AnswerHeadCutMidLine", 64 * KiB,
     [] {
         return StalledPeer::scripted(
             Script().readHead().write(kContinue).readBody().write("HTTP/1.1 200 O").gate("cut").stall(), "cut");
     },
     Then::stop},
    {"UrlRefreshNeverReturns", 64 * KiB, [] { return StalledPeer::refusingOnce(); }, Then::stopOnceRefreshWaits},
};

class UploadStopTest : public UploadEngineTest, public ::testing::WithParamInterface<HeldUpload> {};

} // namespace

// The engine's stop (its thread's uninit, as the manager proxy calls it under its lock) ends an
// upload channel in whichever step it blocks. The connect time-out, the transfer time-outs and
// the wait for fresh URLs are all far beyond the test's deadline and no peer ever answers, so
// only the stop can end the step.
TEST_P(UploadStopTest, AStopEndsAChannelHeldInItsStep)
{
    const HeldUpload& held = GetParam();
    Watchdog watchdog(held.name, std::chrono::seconds(110));
    fv_transfers::UploadFileEnvironment environment = quickRetries();
    environment.detailsWait = std::chrono::minutes(10);
    m_manager->setFileEnvironment(environment);
    m_engine->setTimeouts({600000, 600000, 600000});
    LogCapture log;
    StalledPeer peer = held.peer();
    m_service.faults().add(FaultRule{"POST", "/api/v2/bucket/" + std::string(kBucket) + "/file/H1/upload", 1, 0,
                                     rest_faults::setMember("put.url", peer.url("/object"))});
    const std::int32_t id = createGroup();
    ASSERT_GE(id, 0);
    group(id)->addFiles({localFile("H1", held.size, 7)});
    ASSERT_TRUE(peer.waitUntilHeld(20000));
    if (held.then == Then::stopOnceRefreshWaits) {
        // The refresh asked for after the 403 waits behind a task that holds the only worker.
        ASSERT_TRUE(holdOnlyWorker(*m_executor));
        peer.openGate();
        ASSERT_TRUE(
            waitUntil([&] { return log.count("A channel waits for the refresh of the upload URLs") > 0; }, 20000));
    }

    runWatched(std::string("the stop of an upload held by ") + held.name, [this] { m_engine->uninit(); });
    EXPECT_FALSE(m_engine->isThreadRunning());
    // Stopped, not failed: the file was never told of a failed channel.
    EXPECT_EQ(0u, m_events.fileEventsInState("H1", CTransferManagerBase::FILE_ERRORED));
}

INSTANTIATE_TEST_SUITE_P(BlockingSteps, UploadStopTest, ::testing::ValuesIn(kHeldUploads),
                         [](const ::testing::TestParamInfo<HeldUpload>& info) { return info.param.name; });
