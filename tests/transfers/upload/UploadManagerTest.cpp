#include "upload/UploadManager.h"
#include "core/http/ConnectionPool.h"
#include "support/fixtures/KeptConnectionServices.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/Watchdog.h"
#include "transfers/upload/UploadManagerFixture.h"
#include "upload/UploadManagerProxy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace fv_test;
using fv_transfers::CUploadManagerProxy;

class UploadManagerTest : public UploadManagerFixture {};

class UploadKeptConnections : public UploadManagerFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    UploadKeptConnections() : UploadManagerFixture(closingAfter(GetParam())) {}
};

// Each file's upload details call and its storage PUT go over connections kept from the files
// before, far fewer than the requests; where the service closed every kept connection, each
// request takes a new one, and no file fails, asks for its details twice or sends its bytes twice.
TEST_P(UploadKeptConnections, FilesOfAGroupGoOverKeptConnectionsWhileTheServiceKeepsThem)
{
    Watchdog watchdog("kept connections", std::chrono::seconds(100));
    constexpr int kFiles = 8;
    const auto pool = fv_transfers::CConnectionPool::startShared(); // as the running library keeps it
    makeManager();
    CUploadManager::Configuration configuration = m_manager->getConfiguration();
    configuration.maxConcurrentTransfers = 1;
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    std::vector<CUploadManager::FileDesc> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(localFile("F" + std::to_string(i), 4 * KiB, static_cast<unsigned>(i)));
    queue(id, files);
    m_manager->markQueue(id);
    ASSERT_TRUE(waitUntil([&] { return completed(id); }, 60000));

    const std::size_t requests = m_service.log().size();
    EXPECT_GE(requests, 2u * kFiles);
    if (GetParam() == 0) {
        EXPECT_LE(m_service.log().connectionsAccepted(), requests / 4);
    } else {
        EXPECT_EQ(requests, m_service.log().connectionsAccepted());
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::string uid = "F" + std::to_string(i);
        EXPECT_EQ(1u, m_events.fileEventsIn(uid, CTransferManagerBase::FILE_COMPLETED)) << uid;
        EXPECT_TRUE(stored(uid) == localContent(uid)) << uid;
        EXPECT_EQ(1u, m_service.log().forPath(uploadPath(uid), "POST").size()) << uid;
        EXPECT_EQ(1u, m_service.log().forPath(m_service.storagePath(RestRoutes::fileKey(kBucket, uid)), "PUT").size())
            << uid;
    }
    m_manager->shutdown();
    fv_transfers::CConnectionPool::endShared();
    EXPECT_EQ(0u, pool->idleCount());
}

INSTANTIATE_TEST_SUITE_P(Service, UploadKeptConnections, ::testing::Values(0u, 1u), keptConnectionServiceName);

TEST_F(UploadManagerTest, UploadsSinglePartAndMultipartFilesEndToEndAndCompletesOnceMarked)
{
    Watchdog watchdog("end to end", std::chrono::seconds(100));
    makeManager(4 * MiB);
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    std::string bucket = kBucket;
    EXPECT_EQ(id, m_manager->findGroupByBucketId(bucket));

    queue(id, {localFile("S1", 3 * MiB, 1), localFile("M1", 10 * MiB + 17, 2)});
    ASSERT_TRUE(waitUntil(
        [&] {
            return m_events.fileEventsIn("S1", CTransferManagerBase::FILE_COMPLETED) > 0 &&
                   m_events.fileEventsIn("M1", CTransferManagerBase::FILE_COMPLETED) > 0;
        },
        60000));
    // Every file done, but more may come: the group waits for its mark.
    CUploadManager::GroupState state;
    ASSERT_EQ(0, m_manager->getGroupState(id, state));
    EXPECT_EQ(CTransferManagerBase::GROUP_TRANSFERRING, state.state);
    EXPECT_FLOAT_EQ(100.0f, state.percentTransferred);
    EXPECT_FALSE(state.marked);
    EXPECT_FALSE(completed(id));

    m_manager->markQueue(id);
    ASSERT_TRUE(waitUntil([&] { return completed(id); }, 20000));
    EXPECT_EQ(1u, m_events.groupEvents(id, CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_TRUE(stored("S1") == localContent("S1"));
    EXPECT_TRUE(stored("M1") == localContent("M1"));
    EXPECT_EQ(1u, m_service.log().forPath(uploadPath("M1", "initialize"), "POST").size());
    EXPECT_EQ(1u, m_service.log().forPath(uploadPath("M1", "complete"), "POST").size());
    m_manager->shutdown();
    EXPECT_FALSE(m_manager->hasActiveTransfers());
    EXPECT_EQ(0, allRows());
}

TEST_F(UploadManagerTest, UnknownIdsAnswerNeutralValuesAndRefusedFilesAreReported)
{
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    LogCapture log;
    CUploadManager::GroupState state;
    state.bucketId = "untouched";
    state.state = 42;
    EXPECT_EQ(1, m_manager->getGroupState(77, state));
    EXPECT_EQ("untouched", state.bucketId);
    EXPECT_EQ(42, state.state);
    std::string unknownBucket = "nope";
    EXPECT_EQ(-1, m_manager->findGroupByBucketId(unknownBucket));
    EXPECT_FALSE(m_manager->isQueueMarked(77));

    std::vector<CUploadManager::FileDesc> files{localFile("X", 10), localFile("Y", 10)};
    m_manager->queueFiles(77, files);
    m_manager->pauseGroup(77);
    m_manager->markQueue(77);
    EXPECT_EQ(1, log.count("fv_transfers::CUploadManagerProxy::queueFiles: Unable to find group with id 77"));
    EXPECT_EQ(1, log.count("fv_transfers::CUploadManagerProxy::pauseGroup: Unable to find group with id 77"));
    EXPECT_EQ(1, log.count("fv_transfers::CUploadManagerProxy::markQueue: Unable to find group with id 77"));
    EXPECT_EQ(1, log.count("Unable to find group associated with bucked id nope"));
    // A file nobody will upload is never dropped in silence.
    EXPECT_EQ(1u, m_events.fileEventsIn("X", CTransferManagerBase::FILE_ERRORED));
    EXPECT_EQ(1u, m_events.fileEventsIn("Y", CTransferManagerBase::FILE_ERRORED));
}

TEST_F(UploadManagerTest, AManagerWithoutAProxyAnswersNeutralValues)
{
    CUploadManager manager(std::unique_ptr<CUploadManagerProxy>{});
    manager.startup();
    manager.shutdown();
    std::string bucket = kBucket, type = "UPLOAD", token = kToken;
    EXPECT_EQ(-1, manager.createGroup(bucket, type, token, 0));
    CUploadManager::GroupState state;
    EXPECT_EQ(2, manager.getGroupState(0, state));
    CUploadManager::Configuration configuration;
    EXPECT_EQ(2, manager.setConfiguration(configuration));
    EXPECT_EQ(0u, manager.getGroupsCount());
    EXPECT_FALSE(manager.hasActiveTransfers());
    EXPECT_FALSE(manager.isQueueMarked(0));
    EXPECT_EQ(52428800u, manager.getConfiguration().minMultipartSize);
    EXPECT_EQ(300000u, manager.getConfiguration().serverTransferProgressInterval);
}

TEST_F(UploadManagerTest, ConfigurationIsACopyWithTheMultipartFloorAndAZeroLimitKeepsTheEngines)
{
    makeManager();
    CUploadManager::Configuration configuration = m_manager->getConfiguration();
    configuration.minMultipartSize = 0;
    configuration.maxConcurrentTransfers = 5;
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    configuration.maxConcurrentTransfers = 0;
    configuration.serverTransferProgressInterval = 999;
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    CUploadManager::Configuration copy = m_manager->getConfiguration();
    EXPECT_EQ(52428800u, copy.minMultipartSize);
    EXPECT_EQ(999u, copy.serverTransferProgressInterval);
    copy.maxTransferRetries = 99;
    EXPECT_NE(99u, m_manager->getConfiguration().maxTransferRetries);
}

TEST_F(UploadManagerTest, StatesAppendMarksAreKeptAndTheLogHoldsNoToken)
{
    makeManager();
    LogCapture log;
    const int id = createGroup(kBucket, "SECRET-TOKEN-42");
    ASSERT_GE(id, 0);
    EXPECT_EQ(0, log.count("SECRET-TOKEN-42"));
    // Paused: the file waits, and the group with it.
    m_manager->pauseGroup(id);
    m_manager->startup();
    queue(id, {localFile("W1", 10)});
    EXPECT_FALSE(m_manager->isQueueMarked(id));
    // The engine thread marks it, after the file is in.
    m_manager->markQueue(id);
    ASSERT_TRUE(waitUntil([&] { return m_manager->isQueueMarked(id); }, 20000));
    m_manager->unmarkQueue(id);
    ASSERT_TRUE(waitUntil([&] { return !m_manager->isQueueMarked(id); }, 20000));

    std::vector<CUploadManager::GroupState> states(2);
    m_manager->fetchGroupsInfo(states);
    ASSERT_EQ(3u, states.size());
    EXPECT_EQ(id, states[2].id);
    EXPECT_EQ(10u, states[2].bytesTotal);
    EXPECT_EQ(1u, m_manager->getGroupsCount());

    // A group with nothing left to do reports no speed and no ETA.
    const int empty = createGroup("B2", "T2");
    m_rest.addBucket("B2", "T2", "EDITING", true, nowSeconds());
    CUploadManager::GroupState state;
    ASSERT_EQ(0, m_manager->getGroupState(empty, state));
    EXPECT_TRUE(state.empty);
    EXPECT_EQ(0u, state.bytesTransferredPerSecond);
    EXPECT_EQ(0u, state.estimatedEta);
}

// Before startup the calls take effect in the group at once: only the engine's wake waits for it.
TEST_F(UploadManagerTest, CallsBeforeStartupTakeEffectInTheGroupAtOnce)
{
    makeManager();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    queue(id, {localFile("E1", 10), localFile("E2", 32)});
    m_manager->markQueue(id);

    CUploadManager::GroupState state;
    ASSERT_EQ(0, m_manager->getGroupState(id, state));
    EXPECT_EQ(42u, state.bytesTotal);
    EXPECT_TRUE(state.marked);
    EXPECT_TRUE(m_manager->isQueueMarked(id));
    EXPECT_NE(CTransferManagerBase::GROUP_COMPLETED, state.state);
    EXPECT_FALSE(state.empty);
}

TEST_F(UploadManagerTest, NoSubscriberSilencesEveryGroupAlsoAtStartup)
{
    Watchdog watchdog("silence", std::chrono::seconds(100));
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    const int id = createGroup();
    ASSERT_GE(id, 0);
    m_manager->subscribeToEvents(nullptr);
    m_manager->startup();
    queue(id, {localFile("Q1", 64 * KiB)});
    m_manager->markQueue(id);
    ASSERT_TRUE(waitUntil([&] { return stored("Q1").has_value(); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return m_manager->getGroupsCount() == 0; }, 30000));
    m_manager->shutdown();
    EXPECT_EQ(0u, m_events.files.values().size());
    for (const auto& event : m_events.groups.values())
        EXPECT_NE(CTransferManagerBase::GROUP_COMPLETED, event.state);
}

// A start-up that could not read the stored transfers restores no group, yet knows which ids the
// stored ones hold: a new group takes the next id instead of one whose row is there.
TEST_F(UploadManagerTest, WithoutTheStartupSnapshotANewGroupTakesAnIdAboveTheStoredOnes)
{
    makeManager();
    const int stored = createGroup();
    ASSERT_GE(stored, 0);
    m_manager.reset();
    // The groups can still be read, the files cannot.
    db().getConnection()->run("drop", "test", [](Poco::Data::Session& session) {
        session << "DROP TABLE FilesDictionary", Poco::Data::Keywords::now;
    });
    makeManager();
    EXPECT_EQ(0u, m_manager->getGroupsCount());
    m_rest.addBucket("B2", "T2");
    EXPECT_EQ(stored + 1, createGroup("B2", "T2"));
}

// A subscriber that throws inside a call: the call returns as if it had failed and the exception
// stays in the library, logged under the member it entered by.
TEST_F(UploadManagerTest, ASubscriberThatThrowsInsideACallStaysInsideTheLibrary)
{
    // Only on the caller's thread: the library's own threads are not what this test is about.
    struct Throwing : CUploadManager::ICallback {
        void onGroupStateChanged(const CUploadManager::GroupState&) override
        {
            if (std::this_thread::get_id() == caller)
                throw std::runtime_error("no group");
        }
        void onFileStateChanged(const CTransferManagerBase::FileState&) override
        {
            if (std::this_thread::get_id() == caller)
                throw std::logic_error("no file");
        }
        const std::thread::id caller = std::this_thread::get_id();
    } throwing;
    makeManager();
    ASSERT_GE(createGroup(), 0);
    LogCapture log;
    m_manager->subscribeToEvents(&throwing);
    EXPECT_NO_THROW(m_manager->startup());
    std::vector<CUploadManager::FileDesc> files{localFile("X", 10)};
    EXPECT_NO_THROW(m_manager->queueFiles(77, files));
    EXPECT_EQ(1, log.count("Exception when executing method fv_transfers::CUploadManager::startup: no group"));
    EXPECT_EQ(1, log.count("Exception when executing method fv_transfers::CUploadManager::queueFiles: no file"));
    m_manager->subscribeToEvents(nullptr);
    m_manager->shutdown();
}

// What a caller may rely on once cancelGroup returns: the rows of the group and of its files are
// gone, and every file's report of its cancel is on its way to the service (sent from the
// executor, after the call). The per-file part of the cancel runs after the manager's and the
// group's locks are let go of; it is still done before the call returns.
TEST_F(UploadManagerTest, OnceCancelGroupReturnsTheRowsAreGoneAndEveryFilesCancelIsReported)
{
    Watchdog watchdog("cancel reports", std::chrono::seconds(200));
    constexpr int kFiles = 20;
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    // Paused, the files are stored and wait: none moves a byte.
    m_manager->pauseGroup(id);
    std::vector<CUploadManager::FileDesc> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(localFile("C" + std::to_string(i), 4 * KiB, static_cast<unsigned>(i)));
    queue(id, files);
    ASSERT_TRUE(waitUntil([&] { return rows("FilesDictionary") == kFiles; }, 60000)) << rows("FilesDictionary");

    m_manager->cancelGroup(id);
    EXPECT_EQ(0, allRows());
    for (int i = 0; i < kFiles; ++i) {
        const std::string uid = "C" + std::to_string(i);
        const std::string statusPath = "/api/v2/bucket/" + std::string(kBucket) + "/file/" + uid + "/status";
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const LoggedRequest& request : m_service.log().forPath(statusPath, "POST"))
                    if (request.body.find("CANCELLED") != std::string::npos)
                        return true;
                return false;
            },
            60000))
            << uid;
    }
    m_manager->shutdown();
}
