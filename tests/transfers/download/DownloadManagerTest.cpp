/*
 * Drives CDownloadManager end to end against the test service. In the common path a test makes a
 * manager through the fixture, subscribes a recorder, starts the manager, creates a group and
 * queues files. It then checks the written files, the logged requests, the database rows and the
 * events. Around that path the tests pin down the answers for unknown ids and for a missing proxy,
 * the configuration being handed out as a copy, the order of startup, queueFiles and shutdown, and
 * what a reset followed by a new makeManager restores. Further cases cover a stalled service,
 * suspend and wake through a fake logind, a missing database, and connection reuse, each bounded
 * by a Watchdog.
 */
#include "download/DownloadManager.h"
#include "core/http/ConnectionPool.h"
#include "core/system/ServiceWindow.h"
#include "download/DownloadManagerProxy.h"
#include "support/fixtures/FakeLogind.h"
#include "support/fixtures/HoldGate.h"
#include "support/fixtures/KeptConnectionServices.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/ReachabilityCheckers.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/FaultPlan.h"
#include "transfers/download/DownloadManagerFixture.h"
#include "support/fixtures/TestBytes.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace fv_test;
using fv_transfers::CDownloadManagerProxy;
using fv_transfers::CTransferManagerProxyBase;

namespace {

using fv_test::KiB;
using fv_test::MiB;

} // namespace

class DownloadManagerTest : public DownloadManagerFixture {};

class DownloadKeptConnections : public DownloadManagerFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    // The service options come from closingAfter(GetParam()). The suite runs with 0 and 1. The
    // test expects kept connections under 0 and a new connection for every request under 1.
    DownloadKeptConnections() : DownloadManagerFixture(closingAfter(GetParam())) {}

    // Downloads `count` small files as one group, one transfer at a time, with the process's
    // connection pool up as the runtime keeps it.
    void downloadSmallFiles(int count)
    {
        // The pool pointer is held so that idleCount can still be read after endShared. The test
        // expects no idle connection left at that point.
        const auto pool = fv_transfers::CConnectionPool::startShared();
        std::vector<FileDownloadDetails> files;
        std::vector<std::string> contents;
        for (int i = 0; i < count; ++i) {
            const std::string id = "F" + std::to_string(i);
            // Each file keeps its own seeded content, so every written file is compared against
            // its own bytes.
            contents.push_back(seed(id, 4 * KiB, static_cast<unsigned>(i)));
            files.push_back(details(id, id + ".bin", 4 * KiB));
        }
        makeManager();
        CTransferManagerBase::Configuration configuration = m_manager->getConfiguration();
        // Only one transfer runs at a time, so each file's requests follow the previous file's and
        // can go over its connection.
        configuration.maxConcurrentTransfers = 1;
        ASSERT_EQ(0, m_manager->setConfiguration(configuration));
        m_manager->subscribeToEvents(&m_events);
        m_manager->startup();
        const int id = createGroup();
        ASSERT_GE(id, 0);
        queue(id, files);
        // Waits up to 60000 ms for the group to complete, then compares each of F0.bin to
        // F<count-1>.bin with its seed.
        ASSERT_TRUE(waitUntil([&] { return completed(id); }, 60000));
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(contents[i] == readFile(m_folder + "/F" + std::to_string(i) + ".bin")) << i;
        m_manager->shutdown();
        fv_transfers::CConnectionPool::endShared();
        EXPECT_EQ(0u, pool->idleCount());
    }
};

TEST_F(DownloadManagerTest, DownloadsEndToEndWithTheTypeSecondAndTheTokenThird)
{
    Watchdog watchdog("end to end", std::chrono::seconds(100));
    const std::string first = seed("F1", 3 * MiB, 1);
    const std::string second = seed("F2", 100 * KiB, 2);
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    // Dereferencing make_unique yields an lvalue std::string holding kBucket. The lookup must give
    // back the id that createGroup returned.
    EXPECT_EQ(id, m_manager->findGroupByBucketId(*std::make_unique<std::string>(kBucket)));
    // The stored row holds DOWNLOAD as the type and T1 as the token, which shows the argument
    // order the test name states.
    EXPECT_EQ(1, rows("DownloadGroupsDictionary WHERE BucketType = 'DOWNLOAD' AND BucketToken = 'T1'"));

    // Two files of different sizes, 3 MiB and 100 KiB, go in one group.
    queue(id, {details("F1", "one.bin", 3 * MiB), details("F2", "two.bin", 100 * KiB)});

    ASSERT_TRUE(waitUntil([&] { return completed(id); }, 60000));
    EXPECT_TRUE(first == readFile(m_folder + "/one.bin"));
    EXPECT_TRUE(second == readFile(m_folder + "/two.bin"));
    // The details call carries the third argument as the token.
    const auto detailsCalls = m_service.log().forPath(detailsPath("F1"));
    ASSERT_FALSE(detailsCalls.empty());
    EXPECT_NE(std::string::npos, detailsCalls.front().target.find("token=T1"));
    EXPECT_TRUE(m_events.fileReached("F1", CTransferManagerBase::FILE_COMPLETED));
    EXPECT_TRUE(m_events.fileReached("F2", CTransferManagerBase::FILE_COMPLETED));
    m_manager->shutdown();
    // After shutdown no transfer is active and allRows() is expected to be 0.
    EXPECT_FALSE(m_manager->hasActiveTransfers());
    EXPECT_EQ(0, allRows());
}

TEST_F(DownloadManagerTest, UnknownIdsAnswerTheirNeutralValuesAndLeaveTheRecord)
{
    makeManager();
    LogCapture log;
    CDownloadManager::GroupState state;
    state.bucketId = "untouched";
    state.state = 42;
    // 1 is the answer for an unknown id. The sentinel values prove that the state record is left
    // as it was.
    EXPECT_EQ(1, m_manager->getGroupState(77, state));
    EXPECT_EQ("untouched", state.bucketId);
    EXPECT_EQ(42, state.state);
    std::string unknownBucket = "nope";
    EXPECT_EQ(-1, m_manager->findGroupByBucketId(unknownBucket));
    EXPECT_FALSE(m_manager->getGroupInfo(77));
    std::vector<FileDownloadDetails> files{details("X", "x.bin", 1)};
    // These two calls return nothing. Their only trace is one log line each, which is counted
    // below.
    m_manager->queueFiles(77, files);
    m_manager->pauseGroup(77);
    EXPECT_EQ(1, log.count("fv_transfers::CDownloadManagerProxy::queueFiles: Unable to find group with id 77"));
    EXPECT_EQ(1, log.count("fv_transfers::CDownloadManagerProxy::pauseGroup: Unable to find group with id 77"));
    EXPECT_EQ(1, log.count("Unable to find group associated with bucked id nope"));
}

TEST_F(DownloadManagerTest, AManagerWithoutAProxyAnswersNeutralValues)
{
    // The manager is given an empty proxy pointer, and startup and shutdown must still return.
    CDownloadManager manager(std::unique_ptr<CDownloadManagerProxy>{});
    manager.startup();
    manager.shutdown();
    std::string bucket = kBucket, type = "DOWNLOAD", token = kToken;
    std::wstring path = L"file:///tmp";
    std::shared_ptr<CDownloadManager::GroupInfoMap> info;
    EXPECT_EQ(-1, manager.createGroup(bucket, type, token, 0, path, info));
    CDownloadManager::GroupState state;
    // The answer here is 2, against 1 for an unknown id on a manager with a proxy. A caller can
    // therefore tell a missing proxy from a missing group.
    EXPECT_EQ(2, manager.getGroupState(0, state));
    CTransferManagerBase::Configuration configuration;
    EXPECT_EQ(2, manager.setConfiguration(configuration));
    EXPECT_EQ(0u, manager.getGroupsCount());
    EXPECT_FALSE(manager.hasActiveTransfers());
    // Even without a proxy the configuration answers with minMultipartSize 52428800, which is 50 ×
    // 1024 × 1024.
    EXPECT_EQ(52428800u, manager.getConfiguration().minMultipartSize);
}

TEST_F(DownloadManagerTest, StatesAppendAndGroupInfoIsTheSameMapRebuiltAfterARestart)
{
    makeManager();
    auto info = std::make_shared<CDownloadManager::GroupInfoMap>(CDownloadManager::GroupInfoMap{{"auto", "1"}});
    const int id = createGroup(info);
    ASSERT_GE(id, 0);
    // The manager holds the caller's own map: the pointers are equal, and a later write through
    // info shows up through getGroupInfo.
    EXPECT_EQ(info.get(), m_manager->getGroupInfo(id).get());
    (*info)["seen"] = "through both";
    EXPECT_EQ("through both", m_manager->getGroupInfo(id)->at("seen"));

    // The vector starts with two default entries. fetchGroupsStates appends to it, so the single
    // group lands at index 2 and the size becomes 3.
    std::vector<CDownloadManager::GroupState> states(2);
    m_manager->fetchGroupsStates(states);
    ASSERT_EQ(3u, states.size());
    EXPECT_EQ(id, states[2].id);
    EXPECT_EQ(info.get(), states[2].groupInfo.get());
    // createGroup was given folderUrl(m_folder), yet the stored path reads back as the plain
    // folder.
    EXPECT_EQ(m_folder, fv_transfers::wideToUtf8(states[2].downloadPath));
    EXPECT_EQ(1u, m_manager->getGroupsCount());

    // A new manager restores the group from storage, and its info map is rebuilt with the "auto"
    // entry.
    m_manager.reset();
    makeManager();
    const auto rebuilt = m_manager->getGroupInfo(id);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ("1", rebuilt->at("auto"));
}

TEST_F(DownloadManagerTest, NoSubscriberSilencesEveryGroupAlsoLaterOnes)
{
    Watchdog watchdog("silence", std::chrono::seconds(100));
    seed("F1", 64 * KiB, 1);
    seed("F2", 64 * KiB, 2);
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    const int before = createGroup();
    // Unsubscribing happens after the first group exists and before the second is created. Neither
    // group may raise events after this point.
    m_manager->subscribeToEvents(nullptr);
    m_rest.addBucket("B2", "T2");
    m_service.model().objects().put(RestRoutes::fileKey("B2", "F2"), patternedBytes(64 * KiB, 2));
    m_rest.addFile("B2", "F2", 64 * KiB);
    const int later = createGroup(nullptr, "B2", "T2");
    // This snapshot counts all events so far. The final check expects no new group or file event
    // from either group.
    const std::size_t seen = m_events.groups.values().size() + m_events.files.values().size();
    m_manager->startup();
    queue(before, {details("F1", "a.bin", 64 * KiB)});
    queue(later, {details("F2", "b.bin", 64 * KiB)});
    // Completion is polled through getGroupState, since no events arrive.
    ASSERT_TRUE(waitUntil(
        [&] {
            CDownloadManager::GroupState a, b;
            return m_manager->getGroupState(before, a) == 0 && a.state == CTransferManagerBase::GROUP_COMPLETED &&
                   m_manager->getGroupState(later, b) == 0 && b.state == CTransferManagerBase::GROUP_COMPLETED;
        },
        60000));
    EXPECT_EQ(seen, m_events.groups.values().size() + m_events.files.values().size());
}

TEST_F(DownloadManagerTest, FilesQueuedBeforeStartupWaitForIt)
{
    Watchdog watchdog("before startup", std::chrono::seconds(100));
    const std::string content = seed("F1", 256 * KiB, 4);
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    const int id = createGroup();
    queue(id, {details("F1", "f.bin", 256 * KiB)});
    // Before startup no details request has reached the service and no fv-dl-engine thread exists,
    // so the queued file only waits.
    EXPECT_TRUE(m_service.log().forPath(detailsPath("F1")).empty());
    EXPECT_EQ(0, threadsNamed("fv-dl-engine"));

    m_manager->startup();
    ASSERT_TRUE(waitUntil([&] { return completed(id); }, 60000));
    EXPECT_TRUE(content == readFile(m_folder + "/f.bin"));
}

TEST_F(DownloadManagerTest, StartupReportsEveryRestoredGroupOnceAndRunsOneEngineThread)
{
    makeManager();
    const int first = createGroup();
    m_rest.addBucket("B2", "T2");
    const int second = createGroup(nullptr, "B2", "T2");
    // Dropping the manager leaves both groups stored for the next manager to restore.
    m_manager.reset();

    makeManager();
    m_manager->startup();
    EXPECT_TRUE(m_events.groups.values().empty()); // nobody subscribed
    m_manager->shutdown();

    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    // Each restored group raises exactly one event on this startup.
    EXPECT_EQ(1u, eventsOf(first));
    EXPECT_EQ(1u, eventsOf(second));
    // A second startup while the manager is running does not add an engine thread, and shutdown
    // leaves none.
    m_manager->startup();
    EXPECT_EQ(1, threadsNamed("fv-dl-engine"));
    m_manager->shutdown();
    EXPECT_EQ(0, threadsNamed("fv-dl-engine"));
}

TEST_F(DownloadManagerTest, ConfigurationIsACopyWithTheMultipartFloorAndAZeroLimitChangesNothing)
{
    makeManager();
    CTransferManagerBase::Configuration configuration = m_manager->getConfiguration();
    configuration.minMultipartSize = 0;
    configuration.maxConcurrentTransfers = 0;
    configuration.throttleBytesPerSecond = 5000000000ull; // above 32 bits
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    CTransferManagerBase::Configuration copy = m_manager->getConfiguration();
    // A minMultipartSize of 0 comes back as 52428800. A maxConcurrentTransfers of 0 is stored as
    // given.
    EXPECT_EQ(52428800u, copy.minMultipartSize);
    EXPECT_EQ(0u, copy.maxConcurrentTransfers);
    // The throttle survives above 32 bits, so it is not cut to 32 bits on the way in or out.
    EXPECT_EQ(5000000000ull, copy.throttleBytesPerSecond);
    // A write to the returned copy does not reach the manager.
    copy.maxTransferRetries = 99;
    EXPECT_NE(99u, m_manager->getConfiguration().maxTransferRetries);
}

TEST_F(DownloadManagerTest, TheLogHoldsNoTokenNorSignature)
{
    Watchdog watchdog("secrets", std::chrono::seconds(100));
    const std::string secret = "tok-5ecret-token-value";
    m_rest.addBucket("B9", secret);
    m_service.model().objects().put(RestRoutes::fileKey("B9", "F9"), patternedBytes(64 * KiB, 9));
    m_rest.addFile("B9", "F9", 64 * KiB);
    LogCapture log;
    // Verbose logging is turned on so that the token and request lines are logged at all. It is
    // turned off again once the manager is gone.
    fv_transfers::CFvTransfersGlobalConfig::getInstance()->setVerboseLogging(true);
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup(nullptr, "B9", secret);
    ASSERT_GE(id, 0);
    queue(id, {details("F9", "s.bin", 64 * KiB)});
    ASSERT_TRUE(waitUntil([&] { return completed(id); }, 60000));
    m_manager.reset();
    fv_transfers::CFvTransfersGlobalConfig::getInstance()->setVerboseLogging(false);
    EXPECT_EQ(1, log.count("Bucket token: ***"));
    EXPECT_EQ(std::string::npos, log.text().find(secret));
    const std::string text = log.text();
    // Every "signature=" in the log must be followed by ***. The 13 characters compared are the
    // length of "signature=***".
    for (std::size_t at = text.find("signature="); at != std::string::npos; at = text.find("signature=", at + 1))
        EXPECT_EQ("signature=***", text.substr(at, 13));
}

TEST_F(DownloadManagerTest, DestroyedWhileADetailsCallStallsItReturnsOnceTheServiceStops)
{
    Watchdog watchdog("stalled details", std::chrono::seconds(100));
    seed("F1", 64 * KiB, 1);
    // A fault rule makes the service stall the details GET for F1.
    m_service.faults().add(FaultRule{"GET", detailsPath("F1"), 1, 0, Fault::stall()});
    makeManager();
    CTransferManagerBase::Configuration configuration = m_manager->getConfiguration();
    // A 60000 ms receive timeout keeps the stalled call from ending by itself during the test.
    configuration.receiveTimeoutMs = 60000;
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    m_manager->startup();
    const int id = createGroup();
    queue(id, {details("F1", "f.bin", 64 * KiB)});
    ASSERT_TRUE(m_service.log().waitForRequests(1, std::chrono::seconds(30)));
    // The stalled details request must be logged before the manager is destroyed.
    ASSERT_TRUE(waitUntil([&] { return !m_service.log().forPath(detailsPath("F1")).empty(); }, 30000));

    // The reset runs on its own thread, while the main thread stops the service. join then waits
    // until the destructor has returned.
    std::thread destroyer([&] { m_manager.reset(); });
    m_service.stop();
    destroyer.join();
    EXPECT_FALSE(m_manager);
}

TEST_F(DownloadManagerTest, ABucketThatNeverAnswersHoldsStartupOnlyUpToTheBound)
{
    Watchdog watchdog("silent bucket", std::chrono::seconds(60));
    makeManager();
    // The group is stored first, so the next manager restores it and checks its bucket during
    // startup.
    const int id = createGroup();
    ASSERT_GE(id, 0);
    m_manager.reset();
    // From now on the bucket GET stalls.
    m_service.faults().add(FaultRule{"GET", "/api/v2/bucket/" + std::string(kBucket), 1, 0, Fault::stall()});
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    // makeManager bounded the bucket check to 1000 ms. Startup therefore gets past the stalled
    // GET, and the restored group is reported once, neither cancelled nor paused.
    m_manager->startup();
    EXPECT_EQ(1u, eventsOf(id));
    CDownloadManager::GroupState state;
    ASSERT_EQ(0, m_manager->getGroupState(id, state));
    EXPECT_FALSE(state.cancelled);
    EXPECT_FALSE(state.paused);
    // The manager is reset before the service stops.
    m_manager.reset();
    m_service.stop();
}

// A suspend stops every channel before the system sleeps, and the wake continues each range from
// its written bytes once the network is back.
TEST_F(DownloadManagerTest, ASuspendStopsTheChannelsAndTheWakeContinuesFromTheWrittenBytes)
{
    Watchdog watchdog("suspend", std::chrono::seconds(110));
    FakeLogind logind;
    // The service window is created before the manager and destroyed only after the manager has
    // been reset.
    ASSERT_TRUE(fv_transfers::CServiceWindow::create());
    const std::uint64_t size = 8 * MiB;
    const std::string content = seed("S1", size, 7);
    // The storage GET for S1 is slowed by Fault::trickle, so the 8 MiB download is still running
    // when the suspend arrives.
    m_service.faults().add(FaultRule{"GET", storagePathOf("S1"), 1, 0, Fault::trickle(64 * KiB, 20)});
    Checkers checkers;
    CTransferManagerProxyBase::Environment environment;
    // The reachability checkers come from the test's factory. The test therefore decides when the
    // network counts as back, by firing the newest checker.
    environment.reachabilityFactory = checkers.factory();
    makeManager(environment);
    // Counts the inhibitors that fv-transfers holds in delay mode for sleep. Each matching bool
    // adds 1.
    const auto delayInhibitors = [&] {
        std::size_t count = 0;
        for (const auto& inhibitor : logind.listInhibitors())
            count += inhibitor.who == "fv-transfers" && inhibitor.mode == "delay" && inhibitor.what == "sleep";
        return count;
    };
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    queue(id, {details("S1", "s.bin", size)});
    ASSERT_TRUE(waitUntil(
        [&] {
            CDownloadManager::GroupState state;
            // Waits for more than 256 KiB to arrive, so the range has written bytes to continue
            // from.
            return m_manager->getGroupState(id, state) == 0 && state.bytesTransferred > 256 * KiB;
        },
        30000));
    ASSERT_TRUE(waitUntil([&] { return delayInhibitors() == 1; }, 30000));

    // On PrepareForSleep(true) the manager stops its channels and must release its one delay
    // inhibitor.
    logind.emitPrepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return delayInhibitors() == 0; }, 30000));
    // The channels have let go of their answers: the service sees each GET given up.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto gets = storageGets("S1");
            return std::all_of(gets.begin(), gets.end(), [](const LoggedRequest& get) { return get.finishedAt != 0; });
        },
        30000));
    EXPECT_FALSE(completed(id));
    const std::size_t getsBeforeWake = storageGets("S1").size();
    // Channel rows stay stored, so the wake can continue each range.
    EXPECT_GT(rows("DownloadChannelsDictionary"), 0);

    logind.emitPrepareForSleep(false);
    // The wake makes one checker, and no new GET goes out until that checker fires.
    ASSERT_TRUE(waitUntil([&] { return checkers.made() == 1; }, 30000));
    EXPECT_EQ(getsBeforeWake, storageGets("S1").size());
    ASSERT_TRUE(checkers.fireNewest());
    ASSERT_TRUE(waitUntil([&] { return completed(id); }, 90000));
    EXPECT_TRUE(content == readFile(m_folder + "/s.bin"));
    const auto gets = storageGets("S1");
    ASSERT_GT(gets.size(), getsBeforeWake);
    // The first GET after the wake must not repeat the full range bytes=0-8388607 of the 8 MiB
    // file.
    EXPECT_NE("bytes=0-" + std::to_string(size - 1), gets[getsBeforeWake].headers.get("Range"));
    // Once downloading again, the manager takes the delay inhibitor back.
    EXPECT_TRUE(waitUntil([&] { return delayInhibitors() == 1; }, 30000));
    m_manager.reset();
    fv_transfers::CServiceWindow::destroy();
}

// An app folder that is a regular file leaves the manager without a database: it still starts,
// answers and stops. A group it could not store is refused (-1): nothing of it could be resumed
// or cleaned up after a restart.
TEST_F(DownloadManagerTest, WithoutADatabaseTheManagerStartsAnswersAndStops)
{
    Watchdog watchdog("no database", std::chrono::seconds(60));
    // The database holder is released so that createInstance below runs against the new app path.
    fv_transfers::CDbHolder::releaseInstance();
    TempDir other;
    const std::string notAFolder = other.file("app");
    // A regular file sits where the app folder should be, so no database can be created there.
    writeFile(notAFolder, "a file where the app folder should be");
    fv_transfers::CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(fv_transfers::utf8ToWide(notAFolder));
    EXPECT_FALSE(fv_transfers::CDbHolder::createInstance());
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    // The group cannot be stored, so it is refused and the manager counts no group.
    EXPECT_EQ(-1, createGroup());
    EXPECT_EQ(0u, m_manager->getGroupsCount());
    m_manager->shutdown();
    m_manager.reset();
}

// The details call and the storage GET of each file go over connections kept from the files
// before, far fewer than the requests; where the service closed every kept connection, each
// request takes a new one, and no file fails or even sends its GET twice for it.
TEST_P(DownloadKeptConnections, FilesOfAGroupGoOverKeptConnectionsWhileTheServiceKeepsThem)
{
    Watchdog watchdog("kept connections", std::chrono::seconds(100));
    downloadSmallFiles(8);
    const std::size_t requests = m_service.log().size();
    // Eight files, each with a details call and a storage GET, give at least 16 requests.
    EXPECT_GE(requests, 16u);
    if (GetParam() == 0) {
        // With kept connections, at most a quarter of the requests open a connection. For 16
        // requests that is at most 4.
        EXPECT_LE(m_service.log().connectionsAccepted(), requests / 4);
    } else {
        // Here the service closes each kept connection, so every request arrives on a new one.
        EXPECT_EQ(requests, m_service.log().connectionsAccepted());
    }
    // No file sends its storage GET twice, whichever way the service treats connections.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(1u, storageGets("F" + std::to_string(i)).size()) << i;
}

INSTANTIATE_TEST_SUITE_P(Service, DownloadKeptConnections, ::testing::Values(0u, 1u), keptConnectionServiceName);

namespace {

// Holds the engine thread inside the first file event it raises there (the group adding a file,
// its lock held) until the test opens the gate.
class EngineHeldAtFirstFile : public CDownloadManager::ICallback {
public:
    void onGroupStateChanged(const CDownloadManager::GroupState&) override {}
    // Only the engine thread holds, and only on the first event: the exchange lets exactly one
    // caller set the flag and wait at the gate.
    void onFileStateChanged(const CTransferManagerBase::FileState&) override
    {
        // 16 bytes is the Linux limit for a thread name, the terminating zero included.
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        if (std::string(name) == "fv-dl-engine" && !m_first.exchange(true))
            gate.hold();
    }

    HoldGate gate;

private:
    std::atomic<bool> m_first{false};
};

} // namespace

// The engine is held inside the first batch until the shutdown has begun: the shutdown still
// stores every file queued before it, and the next run restores them all.
TEST_F(DownloadManagerTest, AShutdownStoresEveryFileQueuedBeforeItAndTheNextRunRestoresThemAll)
{
    Watchdog watchdog("queueing stopped", std::chrono::seconds(100));
    LogCapture log;
    std::vector<FileDownloadDetails> files;
    std::uint64_t total = 0;
    // 1000 files sized 100 to 1099 bytes. The total is 1000 × 100 + (0 + … + 999) = 100000 +
    // 499500 = 599500.
    for (int index = 0; index < 1000; ++index) {
        const std::string id = "Q" + std::to_string(index);
        const std::uint64_t size = 100 + index;
        seed(id, size, static_cast<unsigned>(index % 250 + 1));
        files.push_back(details(id, "q/" + id + ".bin", size));
        total += size;
    }
    makeManager();
    EngineHeldAtFirstFile held;
    m_manager->subscribeToEvents(&held);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    // The group is paused before the files are queued. The checks afterwards read stored sizes and
    // rows, not completion.
    m_manager->pauseGroup(id);

    queue(id, files);
    // Waits until the engine thread is blocked inside the first file event.
    ASSERT_TRUE(held.gate.waitHeld());
    // shutdown runs on its own thread because it waits for the held engine.
    std::thread stopper([&] { m_manager->shutdown(); });
    // The shutdown waits for the held engine, then for every batch behind it.
    EXPECT_TRUE(waitUntil([&] { return log.count("Shutting down download engine!") == 1; }, 20000));
    // The gate opens only after the shutdown log line, so the shutdown has surely begun while the
    // engine was held.
    held.gate.open();
    stopper.join();

    // Each of the 1000 files is logged once with its id, and each has a stored row.
    EXPECT_EQ(1000, log.count("\tFile id: Q"));
    CDownloadManager::GroupState state;
    ASSERT_EQ(0, m_manager->getGroupState(id, state));
    EXPECT_EQ(total, state.bytesTotal);
    EXPECT_EQ(1000, rows("DownloadFilesDictionary"));

    m_manager.reset();
    // After the restart the restored group has the same bytesTotal and is not in the errored
    // state.
    makeManager();
    ASSERT_EQ(0, m_manager->getGroupState(id, state));
    EXPECT_EQ(total, state.bytesTotal);
    EXPECT_NE(CTransferManagerBase::GROUP_ERRORED, state.state);
}
