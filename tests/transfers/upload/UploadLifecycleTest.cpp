#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TransportTest.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/AnswerGate.h"
#include "support/service/FaultPlan.h"
#include "support/service/RestFaults.h"
#include "support/service/RestRoutes.h"
#include "support/service/ServiceModel.h"
#include "transfers/upload/UploadFaultFixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace fv_test;

namespace {

Json::Value parsedBody(const LoggedRequest& request)
{
    Json::Value body;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(request.body);
    EXPECT_TRUE(Json::parseFromStream(builder, text, &body, &errors)) << errors;
    return body;
}

void appendTo(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

class UploadLifecycleTest : public UploadFaultFixture {};

TEST_F(UploadLifecycleTest, SinglePartFileGoesUpWithItsDigestAndIsStoredAsItIs)
{
    Watchdog watchdog("single part", std::chrono::seconds(110));
    std::mutex etagMutex;
    std::vector<std::string> etags;
    m_service.faults().add({"PUT", "/storage/*", 1, 0, Fault::mutateResponse([&](ServiceResponse& response) {
                                std::lock_guard<std::mutex> guard(etagMutex);
                                etags.push_back(response.headers.get("ETag"));
                            })});
    const int id = startMarkedGroup({localFile("S1", 3 * MiB, 5)});
    ASSERT_GE(id, 0);
    ASSERT_NO_FATAL_FAILURE(expectCompletedClean(id, {"S1"}));

    const std::string content = localContent("S1");
    const Poco::DigestEngine::Digest digest = md5Digest(content);
    const auto details = m_service.log().forPath(uploadPath("S1"), "POST");
    ASSERT_EQ(1u, details.size());
    EXPECT_EQ(base64(std::string(digest.begin(), digest.end())), parsedBody(details[0])["md5Digest"].asString());
    const auto sent = puts();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(content.size(), sent[0].bodyBytes);
    std::lock_guard<std::mutex> guard(etagMutex);
    EXPECT_EQ(std::vector<std::string>{"\"" + md5Hex(content) + "\""}, etags);
}

TEST_F(UploadLifecycleTest, FileAppendedWhileUploadingFailsAsChangedAndStartsOverWhenResumed)
{
    Watchdog watchdog("appended file", std::chrono::seconds(110));
    // The answers of the first PUTs trickle, so the append lands while they are under way.
    m_service.faults().add({"PUT", "/storage/*", 1, 2, Fault::trickle(1, 100)});
    const int id = startMarkedGroup({localFile("A1", 8 * MiB, 6)});
    ASSERT_GE(id, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto sent = puts();
            return std::count_if(sent.begin(), sent.end(),
                                 [](const LoggedRequest& r) { return r.bodyBytes == 4 * MiB; }) == 2;
        },
        kWaitMs));
    const auto sessions = m_rest.multipartSessions();
    ASSERT_EQ(1u, sessions.size());
    const std::string firstUpload = sessions.begin()->first;
    m_service.faults().clear();

    appendTo(m_files.file("A1.bin"), patternedBytes(1 * MiB, 9));
    // On a loaded machine a trickled answer may fail the parts first (code 4) and the group's
    // automatic resume sends them again; the change itself must still read as a change.
    ASSERT_TRUE(waitUntil([&] { return hasErrorCode("A1", 2); }, kWaitMs));
    m_manager->resumeGroup(id);
    ASSERT_NO_FATAL_FAILURE(expectCompletedClean(id, {"A1"}));

    EXPECT_EQ(9 * MiB, localContent("A1").size());
    EXPECT_EQ(2u, restCalls("A1", "initialize"));
    EXPECT_EQ(std::set<std::string>{firstUpload}, m_rest.abortedUploads());
    std::string secondUpload;
    for (const auto& session : m_rest.multipartSessions()) {
        if (session.first != firstUpload)
            secondUpload = session.first;
    }
    ASSERT_FALSE(secondUpload.empty());
    // Every part of the new plan went to the new upload, none of them cut short.
    std::set<std::string> partsSent;
    for (const LoggedRequest& request : puts(partsPrefix(secondUpload))) {
        if (request.bodyBytes > 0)
            partsSent.insert(request.path);
    }
    EXPECT_EQ(3u, partsSent.size());
}

// How the service comes to refuse a file's upload: its status closed there, or a 409 with the
// file-status exception on its upload details.
struct RefusalCase {
    std::string name;
    std::uint64_t size; // multipart above 4 MiB
    bool statusClosed;  // else the details are answered 409
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.name;
}

class UploadRefusalTest : public UploadLifecycleTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UploadRefusalTest, AFileTheServiceRefusesIsReportedErroredAndTheGroupCompletesWithoutIt)
{
    const RefusalCase& c = GetParam();
    Watchdog watchdog("file-status exception: " + c.name, std::chrono::seconds(110));
    auto refused = localFile("X1", c.size, 7);
    auto kept = localFile("K1", 64 * KiB, 8);
    if (c.statusClosed) {
        m_service.model().withState([](ServiceState& state) { state.files["X1"].status = "CANCELLED"; });
    } else {
        Json::Value body;
        body["type"] = RestRoutes::kFileStatusExceptionType;
        m_service.faults().add({"POST", uploadPath("X1"), 1, 0, rest_faults::jsonError(409, body)});
    }
    const int id = startMarkedGroup({refused, kept});
    ASSERT_GE(id, 0);
    ASSERT_NO_FATAL_FAILURE(expectCompletedClean(id, {"K1"}));

    ASSERT_EQ(1u, m_events.fileEventsIn("X1", CTransferManagerBase::FILE_ERRORED));
    EXPECT_EQ(5, firstErrorCode("X1"));
    EXPECT_EQ(0u, m_events.fileEventsIn("X1", CTransferManagerBase::FILE_COMPLETED));
    EXPECT_FALSE(stored("X1").has_value());
    EXPECT_TRUE(puts("/storage/" + RestRoutes::fileKey(kBucket, "X1")).empty());
    ASSERT_EQ(1u, m_events.groupEvents(id, CTransferManagerBase::GROUP_COMPLETED));
    for (const auto& event : m_events.groups.values()) {
        if (event.id != id || event.state != CTransferManagerBase::GROUP_COMPLETED)
            continue;
        // Completed with the file it has, not as if it had the refused one.
        EXPECT_EQ(1, event.filesCompleted);
        EXPECT_EQ(64 * KiB, event.bytesTotal);
    }
}

INSTANTIATE_TEST_SUITE_P(Service, UploadRefusalTest,
                         ::testing::Values(RefusalCase{"SinglePartClosed", 64 * KiB, true},
                                           RefusalCase{"MultipartClosed", 5 * MiB, true},
                                           RefusalCase{"SinglePartAnswered409", 64 * KiB, false}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A file dequeued while it is being prepared and queued again before its cancel report went
// out: the report is dropped, and the file queued again is uploaded.
TEST_F(UploadLifecycleTest, AFileDequeuedAndQueuedAgainIsUploadedAndTheGroupCompletesWithIt)
{
    Watchdog watchdog("dequeued and queued again", std::chrono::seconds(110));
    std::vector<CUploadManager::FileDesc> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(localFile("u" + std::to_string(i), 64 * KiB, static_cast<unsigned>(20 + i)));
    // The answer to u1's first upload details waits: its first file is still being prepared
    // when it is dequeued.
    AnswerGate firstDetails;
    m_service.faults().add({"POST", uploadPath("u1"), 1, 1, firstDetails.fault()});
    struct OpenAtEnd {
        AnswerGate& gate;
        ~OpenAtEnd() { gate.open(); }
    } openAtEnd{firstDetails};
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    const auto only = [&](int index) { return std::vector<CUploadManager::FileDesc>{files[index]}; };

    queue(id, {files[0], files[1], files[2], files[3]});
    ASSERT_TRUE(firstDetails.waitHeld());
    auto dequeued = only(1);
    m_manager->dequeueFile(id, dequeued);
    queue(id, only(4));
    dequeued = only(0);
    m_manager->dequeueFile(id, dequeued);
    queue(id, only(1));
    m_manager->markQueue(id);
    // Marked after the queueing of u1: once a marked state is reported, u1 is queued again.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto events = m_events.groups.values();
            return std::any_of(events.begin(), events.end(),
                               [&](const CUploadManager::GroupState& event) { return event.id == id && event.marked; });
        },
        kWaitMs));
    firstDetails.open();

    ASSERT_TRUE(waitUntil([&] { return completed(id); }, kWaitMs));
    EXPECT_EQ(0u, m_events.fileEventsIn("u1", CTransferManagerBase::FILE_ERRORED));
    EXPECT_TRUE(stored("u1") == localContent("u1"));
    for (const char* uid : {"u2", "u3", "u4"})
        EXPECT_TRUE(stored(uid) == localContent(uid)) << uid;
    ASSERT_EQ(1u, m_events.groupEvents(id, CTransferManagerBase::GROUP_COMPLETED));
    for (const auto& event : m_events.groups.values()) {
        if (event.id == id && event.state == CTransferManagerBase::GROUP_COMPLETED) {
            EXPECT_EQ(4, event.filesCompleted);
        }
    }
    // The cancel report of u1's first file never reached the service.
    for (const LoggedRequest& request : m_service.log().forPath("/api/v2/bucket/B1/file/u1/status", "POST"))
        EXPECT_EQ(std::string::npos, request.body.find("CANCELLED"));
}

TEST_F(UploadLifecycleTest, RestoredGroupOfABucketThatNoLongerTakesUploadsIsPausedAtStartup)
{
    Watchdog watchdog("paused at start-up", std::chrono::seconds(110));
    makeManager();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    queue(id, {localFile("P1", 64 * KiB, 10)});
    m_manager->markQueue(id);
    // Never started: the group and its file wait in the database.
    m_manager.reset();
    ASSERT_EQ(1, rows("GroupsDictionary"));
    ASSERT_EQ(1, rows("FilesDictionary"));

    m_rest.addBucket(kBucket, kToken, "EDITING", false, nowSeconds());
    const int restored = restartAndFindGroup();
    ASSERT_GE(restored, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            const CUploadManager::GroupState state = groupState(restored);
            return state.state == CTransferManagerBase::GROUP_PAUSED && state.paused;
        },
        30000))
        << "state " << groupState(restored).state;
    // A wrongly started upload would reach the storage within this wait.
    EXPECT_FALSE(waitUntil([&] { return !puts().empty(); }, 1500));
    EXPECT_FALSE(stored("P1").has_value());
    EXPECT_FALSE(completed(restored));
    // The file still waits for its group to be resumed.
    EXPECT_EQ(1, rows("FilesDictionary"));
}

// The engine's budget is small enough that the file is still on its way when the pause comes,
// whatever the machine's load: only its first bytes are waited for.
TEST_F(UploadLifecycleTest, RunningGroupPausedStopsItsFileAndResumedCompletesWithTheFileAsItIs)
{
    Watchdog watchdog("pause and resume", std::chrono::seconds(110));
    makeManager(4 * MiB);
    CUploadManager::Configuration configuration = m_manager->getConfiguration();
    configuration.throttleBytesPerSecond = 32 * KiB;
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    queue(id, {localFile("R1", 2 * MiB, 12)});
    m_manager->markQueue(id);
    const std::string storagePath = m_service.storagePath(RestRoutes::fileKey(kBucket, "R1"));
    ASSERT_TRUE(m_service.log().waitForBodyBytes(storagePath, 1, std::chrono::milliseconds(kWaitMs)));

    m_manager->pauseGroup(id);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto events = m_events.groups.values();
            return std::any_of(events.begin(), events.end(), [&](const CUploadManager::GroupState& event) {
                return event.id == id && event.state == CTransferManagerBase::GROUP_PAUSED && event.paused;
            });
        },
        kWaitMs));
    // Its file's channel leaves the running ones: nothing of the group is sent any more.
    ASSERT_TRUE(waitUntil([&] { return !m_manager->hasActiveTransfers(); }, kWaitMs));
    const CUploadManager::GroupState paused = groupState(id);
    EXPECT_EQ(CTransferManagerBase::GROUP_PAUSED, paused.state);
    EXPECT_TRUE(paused.paused);
    EXPECT_FALSE(paused.empty);
    EXPECT_EQ(0, paused.filesCompleted);
    EXPECT_LT(paused.bytesTransferred, 2 * MiB);
    EXPECT_EQ(1, rows("GroupsDictionary WHERE Paused = 1"));
    EXPECT_EQ(0u, m_events.fileEventsIn("R1", CTransferManagerBase::FILE_COMPLETED));
    EXPECT_EQ(0u, m_events.fileEventsIn("R1", CTransferManagerBase::FILE_ERRORED));
    EXPECT_FALSE(stored("R1").has_value());

    configuration.throttleBytesPerSecond = 0;
    ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    m_manager->resumeGroup(id);
    ASSERT_NO_FATAL_FAILURE(expectCompletedClean(id, {"R1"}));
    const auto events = m_events.groups.values();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const CUploadManager::GroupState& event) {
        return event.id == id && event.state == CTransferManagerBase::GROUP_TRANSFERRING && !event.paused;
    }));
    EXPECT_EQ(1u, m_events.groupEvents(id, CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(1u, m_events.fileEventsIn("R1", CTransferManagerBase::FILE_COMPLETED));
    EXPECT_EQ(0u, m_events.fileEventsIn("R1", CTransferManagerBase::FILE_ERRORED));
}

TEST_F(UploadLifecycleTest, GroupRestoredAfterItsCompletedFileWasLetGoOfCompletesWithoutSendingItAgain)
{
    Watchdog watchdog("restored after a release", std::chrono::seconds(110));
    makeManager();
    m_manager->subscribeToEvents(&m_events);
    m_manager->startup();
    const int id = createGroup();
    ASSERT_GE(id, 0);
    queue(id, {localFile("D1", 16 * KiB, 5), localFile("D2", 8 * KiB, 6)});
    ASSERT_TRUE(waitFileState("D1", CTransferManagerBase::FILE_COMPLETED));
    ASSERT_TRUE(waitFileState("D2", CTransferManagerBase::FILE_COMPLETED));
    ASSERT_TRUE(waitUntil([&] { return !m_manager->hasActiveTransfers(); }, kWaitMs));
    const CUploadManager::GroupState before = groupState(id);
    // Unmarked, the group waits for more files: it and its completed files stay stored.
    m_manager.reset();
    ASSERT_EQ(2, rows("FilesDictionary WHERE Completed = 1"));

    const int restored = restartAndFindGroup();
    ASSERT_GE(restored, 0);
    const CUploadManager::GroupState after = groupState(restored);
    EXPECT_EQ(before.filesCompleted, after.filesCompleted);
    EXPECT_EQ(before.bytesTransferred, after.bytesTransferred);
    EXPECT_EQ(before.bytesTotal, after.bytesTotal);
    EXPECT_EQ(CTransferManagerBase::GROUP_TRANSFERRING, after.state);

    m_manager->markQueue(restored);
    ASSERT_NO_FATAL_FAILURE(expectCompletedClean(restored, {"D1", "D2"}));
    EXPECT_EQ(2u, puts().size());
    EXPECT_EQ(1u, m_events.groupEvents(restored, CTransferManagerBase::GROUP_COMPLETED));
}
