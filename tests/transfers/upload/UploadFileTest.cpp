/*
 * Tests one upload file at a time against an in-process test service. Most tests write a local
 * file, register it with the service's routes and make an upload file through the factory, with a
 * test owner and a test engine standing in for the group and the manager. They then poll
 * prepareUpload until it answers, start the file's channels and check the service's request log,
 * the objects it stored and the files and channels database rows. Preparation runs on the
 * fixture's executor, so prepareUpload answers not-ready until that task ends. Faults added to the
 * service drive the failure, retry and resume paths.
 */
#include "core/base/DtError.h"
#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/files/FileDigest.h"
#include "core/files/FileUrl.h"
#include "core/files/SharedFolderSync.h"
#include "core/files/TargetFileSystem.h"
#include "core/rest/TransferRestRecords.h"
#include "db/ChannelsDbInfo.h"
#include "db/DbConnection.h"
#include "db/FilesDbInfo.h"
#include "framework/TransferBufferManagerFactory.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/AnswerGate.h"
#include "support/service/RestFaults.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"
#include "upload/UploadEngineCallback.h"
#include "upload/UploadFile.h"
#include "upload/UploadFileFactory.h"
#include "upload/UploadFileOwner.h"

#include <Poco/DigestEngine.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace fv_transfers;
using fv_test::AnswerGate;
using fv_test::EventRecorder;
using fv_test::Fault;
using fv_test::FaultRule;
using fv_test::md5Hex;
using fv_test::RestRoutes;
using fv_test::TempDir;
using fv_test::TestService;
using fv_test::Watchdog;
namespace rest_faults = fv_test::rest_faults;

namespace {

using FileState = CTransferManagerBase::FileState;
using ChannelRow = CChannelsDbInfo::ChannelInfo;

using fv_test::KiB;
// Passed to the factory as the multipart threshold; a 640 KiB file is planned as parts of this
// size, the last taking the remainder.
constexpr std::uint64_t kMinMultipart = 256 * KiB;
constexpr std::uint64_t kMultipartSize = 640 * KiB; // three parts: 256, 256 and 128 KiB
// Below kMinMultipart, so the file is planned as one part sent in one PUT, with no multipart
// initialize.
constexpr std::uint64_t kSingleSize = 200 * KiB;
// The bucket is registered on the service by the fixture and handed to each file by TestOwner, so
// every REST path the tests read holds it.
constexpr const char* kFileBucket = "B1";
constexpr const char* kFileToken = "T1";

// Stands in for the manager: only wake-ups and dequeue requests are recorded; every other callback
// does nothing, and no file is reported to have channels.
class TestEngine : public IUploadEngineCallback {
public:
    void resumeGroup(std::int32_t, bool) override {}
    bool hasChannelsOfFile(const ITransferFile*) const override { return false; }
    void cancelFiles(const FileList&) override {}
    void pauseFiles(const FileList&) override {}
    void resumeFiles(const FileList&) override {}
    // Tests look for exactly one (7, uid) pair here, 7 being TestOwner's group id.
    void scheduleFileDequeue(std::int32_t groupId, const UploadFileDesc& file) override
    {
        dequeues.record({groupId, file.fileUid});
    }
    void addFileChannels(const std::shared_ptr<IUploadFile>&) override {}
    void markGroup(const std::shared_ptr<CUploadGroup>&) override {}
    // Each wake-up records a 1, so tests count wake-ups by the recorder's size.
    void wakeUp() override { wakeUps.record(1); }
    // Returns the fixture's buffer manager, assigned in the fixture constructor before any file is
    // made.
    std::shared_ptr<ITransferBufferManager> getBufferManager() override { return buffers; }

    EventRecorder<int> wakeUps;
    EventRecorder<std::pair<std::int32_t, std::string>> dequeues;
    std::shared_ptr<ITransferBufferManager> buffers; // set before any file is made
};

// Stands in for a file's group: it answers group 7 and the fixture's bucket and token, and records
// each final state the file reports.
class TestOwner : public IUploadFileOwner {
public:
    explicit TestOwner(IUploadEngineCallback* engine) : m_engine(engine) {}
    std::int32_t getGroupId() const override { return 7; }
    void getBucketId(std::string& bucketId) const override { bucketId = kFileBucket; }
    void getBucketToken(std::string& token) const override { token = kFileToken; }
    bool verifyUploads() const override { return verify; }
    IUploadEngineCallback* getUploadEngine() override { return m_engine; }
    // Every call adds its byte delta to sent, so sent ends at the bytes reported in total; a
    // transferring state returns before atEnd and the record, so ends holds only final states, in
    // report order.
    void notifyFileState(const std::string& uid, std::int64_t delta, FileState& state, bool reinitOnError) override
    {
        sent += delta;
        if (state.state == CTransferManagerBase::FILE_TRANSFERRING)
            return;
        // atEnd runs before the record, so a test waiting on ends has seen atEnd's checks finish
        // first.
        if (atEnd)
            atEnd(uid);
        ends.record({state.state, state.errorCode, reinitOnError});
    }
    // Recorded as an end, so run() returns it like a final state and a restarted file can be told
    // apart from one that errored.
    void restartFile(const std::string&) override { ends.record({kRestarted, 0, false}); }

    // Not a file state: the file asked to run again from new channels.
    static constexpr std::int32_t kRestarted = 100;

    // One final state as reported: state, error code and whether the file asked to be initialised
    // again.
    struct End {
        std::int32_t state;
        std::int32_t errorCode;
        bool reinit;
    };
    // Read by the file through verifyUploads; only the multipart plan test sets it.
    std::atomic<bool> verify{false};
    // Sum of every delta reported; the single-part test expects it to equal the file size.
    std::atomic<std::int64_t> sent{0};
    EventRecorder<End> ends;
    // Run at each end before it is recorded, on the thread that reports it; set while no file runs.
    std::function<void(const std::string& uid)> atEnd;

private:
    // Not owned; the fixture's TestEngine outlives this owner.
    IUploadEngineCallback* m_engine;
};

// Parse errors are dropped rather than raised; a body that does not parse leaves a member the test
// reads empty, so the mismatch shows in the assertion.
Json::Value parseJson(const std::string& text)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    return root;
}

// The hex MD5 is turned back into its raw bytes and base64-encoded, the form the single-part
// details request carries, whereas the multipart initialize body carries the hex form.
std::string base64Md5(const std::string& content)
{
    const Poco::DigestEngine::Digest digest = Poco::DigestEngine::digestFromHex(md5Hex(content));
    std::string encoded;
    base64Encode(std::vector<unsigned char>(digest.begin(), digest.end()), encoded);
    return encoded;
}

// Owns the service, database, buffers, owner, engine and executor for one test; helpers make
// files, drive them and read back what the service and the database hold.
class UploadFileTest : public ::testing::Test {
public:
    // The disk of the local files, for the cases of a table.
    std::string local(const std::string& name) const { return m_dir.file(name); }
    // Read through the target file system in milliseconds; tests compare it divided by 1000 with
    // the row's LastModified, which holds seconds.
    std::uint64_t mtimeMs(const std::string& name)
    {
        return createTargetFileSystem()->status(m_dir.file(name)).modifiedMs;
    }
    // Lets a test keep a file's time after changing its bytes, or move the time alone.
    void setMtimeMs(const std::string& name, std::uint64_t ms)
    {
        createTargetFileSystem()->setModificationTime(m_dir.file(name), ms);
    }

protected:
    // The REST endpoint is pointed at the service before any file is made, and the buffer manager
    // gets 8 MiB (8 * 1024 KiB) and is handed to the engine before any file asks for it.
    UploadFileTest() : m_rest(m_service)
    {
        fv_test::prepareTransportTest();
        CFvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(m_service.baseUrl());
        m_rest.addBucket(kFileBucket, kFileToken);
        std::string error;
        // The database lives in the test's temporary directory, so every test starts with empty
        // files and channels tables.
        m_db = CDbConnection::open(m_dir.file("transfers.db"), 5, error);
        m_files = std::make_shared<CFilesDbInfo>(m_db);
        m_channels = std::make_shared<CChannelsDbInfo>(m_db);
        m_buffers = createTransferBufferManager(0);
        m_buffers->init(8 * 1024 * KiB);
        m_engine.buffers = m_buffers;
    }
    ~UploadFileTest() override
    {
        // Channels end before the service: a stalled request must not outlive them.
        for (const auto& channel : m_started)
            channel->stop();
    }

    // The pattern varies the bytes, so files written with different patterns differ; the content
    // is returned so tests can compare it with what the service stored.
    std::string writeLocal(const std::string& name, std::uint64_t size, unsigned pattern = 5)
    {
        const std::string content = fv_test::patternedBytes(size, pattern);
        fv_test::writeFile(m_dir.file(name), content);
        return content;
    }
    UploadFileDesc desc(const std::string& id, const std::string& name)
    {
        return UploadFileDesc{id, utf8ToWide("file://" + m_dir.file(name))};
    }
    // Back-offs of 1 and 2 ms keep channel retries fast. m_completions is read at each call, so a
    // test that replaces it before making files gives them the new one.
    UploadFileEnvironment environment()
    {
        UploadFileEnvironment environment;
        environment.executor = m_executor;
        environment.files = m_files;
        environment.channels = m_channels;
        environment.channelSeams.firstBackOff = std::chrono::milliseconds(1);
        environment.channelSeams.maxBackOff = std::chrono::milliseconds(2);
        environment.completions = m_completions;
        return environment;
    }
    // The file is registered at the service with its size before it is made, so its REST calls
    // find it.
    std::shared_ptr<IUploadFile> create(const std::string& id, const std::string& name, std::uint64_t size)
    {
        m_rest.addFile(kFileBucket, id, size);
        return createQueued(desc(id, name), size);
    }
    // A new file as its group makes it, of `size` bytes whatever the local file holds now.
    std::shared_ptr<IUploadFile> createQueued(const UploadFileDesc& file, std::uint64_t size)
    {
        fv_transfers::LocalFileFound local =
            fv_transfers::findLocalFile(file.fileUrl).value_or(fv_transfers::LocalFileFound{});
        if (local.path.empty())
            local.path = fv_transfers::urlToLocalPath(file.fileUrl).value_or(std::wstring());
        local.info.size = size;
        return CUploadFileFactory::create(file, &m_owner, kMinMultipart, local, environment());
    }
    // Rebuilds a file from a stored file row and its channel rows as at start-up, with the same
    // owner, part size and environment as new files.
    std::shared_ptr<IUploadFile> restore(const CFilesDbInfo::FileInfo& row, const std::vector<ChannelRow>& channels)
    {
        return CUploadFileFactory::createFromDb(row, channels, &m_owner, kMinMultipart, environment());
    }
    // A new file whose first call to `action` is held by `gate` (null when it never came).
    std::shared_ptr<IUploadFile> createHeldAt(const std::string& action, AnswerGate& gate, const std::string& id,
                                              const std::string& name, std::uint64_t size)
    {
        m_service.faults().add({"POST", "/api/v2/bucket/{b}/file/{f}" + action, 1, 1, gate.fault()});
        auto file = createPreparing(id, name, size);
        return gate.waitHeld() ? file : nullptr;
    }
    // A new file whose preparation has begun: it begins at the engine's first look.
    std::shared_ptr<IUploadFile> createPreparing(const std::string& id, const std::string& name, std::uint64_t size)
    {
        auto file = create(id, name, size);
        if (file && !file->prepareUpload().isNotReady())
            return nullptr;
        return file;
    }
    // prepareUpload until it has an answer.
    PreparationResult prepare(IUploadFile& file)
    {
        PreparationResult result = PreparationResult::notReady();
        fv_test::waitUntil([&] { return !(result = file.prepareUpload()).isNotReady(); }, 20000);
        return result;
    }
    std::vector<std::shared_ptr<ITransferChannel>> channelsOf(IUploadFile& file)
    {
        std::vector<std::shared_ptr<ITransferChannel>> channels;
        file.getChannels(channels);
        return channels;
    }
    // Two retries let a faulted channel fail quickly; each started channel is kept so the
    // destructor can stop it.
    void start(const std::vector<std::shared_ptr<ITransferChannel>>& channels)
    {
        for (const auto& channel : channels) {
            channel->setMaxRetries(2);
            channel->start();
            m_started.push_back(channel);
        }
    }
    // Starts the file's channels as the engine would and waits for the file's end.
    TestOwner::End run(IUploadFile& file, std::size_t endsBefore = 0)
    {
        start(channelsOf(file));
        if (!m_owner.ends.waitForCount(endsBefore + 1, 30000))
            return {-1, -1, false};
        return m_owner.ends.values()[endsBefore];
    }
    // For example rest("F1", "/upload") returns the POSTs to /api/v2/bucket/B1/file/F1/upload.
    std::vector<fv_test::LoggedRequest> rest(const std::string& id, const std::string& action)
    {
        return m_service.log().forPath("/api/v2/bucket/" + std::string(kFileBucket) + "/file/" + id + action, "POST");
    }
    // Counts PUTs over the whole log, every file included, so tests compare totals or differences.
    std::size_t putCount()
    {
        std::size_t count = 0;
        for (const auto& request : m_service.log().all())
            count += request.method == "PUT" ? 1 : 0;
        return count;
    }
    // The given member of each request's body, once that body is whole: a request is logged as its
    // head arrives.
    std::vector<std::string> sentValues(const std::string& id, const std::string& action, const char* member)
    {
        std::vector<std::string> values;
        for (const auto& request : rest(id, action))
            if (request.finishedAt != 0)
                values.push_back(parseJson(request.body)[member].asString());
        return values;
    }
    std::vector<std::string> abortedUploadIds(const std::string& id)
    {
        return sentValues(id, "/upload/multipart/abort", "uploadId");
    }
    // Rows of every file; tests that make several files filter by FileUid.
    std::vector<ChannelRow> channelRows()
    {
        std::vector<ChannelRow> rows;
        m_channels->selectAll(rows);
        return rows;
    }
    // A default-constructed row when the file has none, so callers read empty or false fields
    // instead of failing.
    CFilesDbInfo::FileInfo fileRow(const std::string& id)
    {
        std::vector<CFilesDbInfo::FileInfo> rows;
        m_files->selectAll(rows);
        for (const auto& row : rows)
            if (row.FileUid == id)
                return row;
        return CFilesDbInfo::FileInfo();
    }
    // The rows the connection has inserted, updated or deleted so far.
    int rowsWritten()
    {
        int changes = -1;
        m_db->run("count", "changes", [&](Poco::Data::Session& session) {
            session << "SELECT total_changes()", Poco::Data::Keywords::into(changes), Poco::Data::Keywords::now;
        });
        return changes;
    }
    // An empty string when the service holds no object for the file, so a missing upload fails the
    // content comparison.
    std::string stored(const std::string& id)
    {
        const auto object = m_service.model().objects().find(RestRoutes::fileKey(kFileBucket, id));
        if (!object)
            return std::string();
        std::string bytes(object->size(), '\0');
        object->read(0, &bytes[0], bytes.size());
        return bytes;
    }
    // m_rest is initialised from m_service, so the service is declared before it; later members
    // are destroyed first.
    TempDir m_dir;
    TestService m_service;
    RestRoutes m_rest;
    std::shared_ptr<CDbConnection> m_db;
    std::shared_ptr<CFilesDbInfo> m_files;
    std::shared_ptr<CChannelsDbInfo> m_channels;
    std::shared_ptr<ITransferBufferManager> m_buffers;
    TestEngine m_engine;
    TestOwner m_owner{&m_engine};
    std::vector<std::shared_ptr<ITransferChannel>> m_started;
    // Default settings; the batch test replaces it before making its files so they share the new
    // one.
    std::shared_ptr<CSharedFolderSync> m_completions = std::make_shared<CSharedFolderSync>();
    // Last, so it is destroyed first: its workers are joined before what their tasks call goes.
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor =
        std::make_shared<CTrasfersAsyncTasksExecutor>(2, "fv-ul-task-");
};

} // namespace

// One preparation sends the file's details with its base64 digest and stores one channel covering
// the whole file; one run then sends one PUT and completes.
TEST_F(UploadFileTest, SinglePartSendsTheFileInOnePutCheckedByItsDigest)
{
    Watchdog watchdog("a single-part upload");
    const std::string content = writeLocal("a.bin", kSingleSize);
    auto file = create("F1", "a.bin", kSingleSize);
    ASSERT_TRUE(file);
    // A new file starts needing initialisation.
    EXPECT_TRUE(file->needsInitialization());
    ASSERT_EQ(dt_success, prepare(*file));
    // The end of the preparation task wakes the engine, which is how the manager learns the file
    // can be looked at again.
    EXPECT_TRUE(m_engine.wakeUps.waitForCount(1));

    const auto details = rest("F1", "/upload");
    ASSERT_EQ(1u, details.size());
    EXPECT_EQ(base64Md5(content), parseJson(details[0].body)["md5Digest"].asString());
    EXPECT_TRUE(rest("F1", "/upload/multipart/initialize").empty());
    ASSERT_EQ(1u, channelRows().size());
    EXPECT_EQ(kSingleSize, channelRows()[0].BytesToUpload);
    // The stored URL carries an expiry, which later lets a restored or running file tell an
    // expired URL.
    EXPECT_GT(channelRows()[0].UrlExpires, 0);
    const CFilesDbInfo::FileInfo row = fileRow("F1");
    EXPECT_EQ(static_cast<std::int64_t>(kSingleSize), row.FileSize);
    EXPECT_EQ(static_cast<std::int64_t>(mtimeMs("a.bin") / 1000), row.LastModified);

    const TestOwner::End end = run(*file);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state);
    EXPECT_EQ(content, stored("F1"));
    EXPECT_EQ(1u, putCount());
    EXPECT_TRUE(fileRow("F1").Completed);
    // The owner's deltas add up to the whole file.
    EXPECT_EQ(static_cast<std::int64_t>(kSingleSize), m_owner.sent.load());
}

TEST_F(UploadFileTest, NewFilePreparationWritesOnlyItsPlan)
{
    // The row a new file stored as it was queued already holds the size and time the preparation
    // reads again, and no channel of it is stored yet: only the plan is written.
    Watchdog watchdog("preparations of new files");
    struct Case {
        const char* id;
        std::uint64_t size;
    };
    for (const Case& c : {Case{"F1", kSingleSize}, Case{"F2", kMultipartSize}}) {
        writeLocal(c.id, c.size);
        auto file = create(c.id, c.id, c.size);
        ASSERT_TRUE(file);
        // Taken after the file was made, so only the preparation's writes are counted.
        const int before = rowsWritten();
        ASSERT_EQ(dt_success, prepare(*file)) << c.id;
        std::size_t planRows = 0;
        for (const ChannelRow& row : channelRows())
            planRows += row.FileUid == c.id ? std::max<std::size_t>(1, row.headers.size()) : 0;
        // Each channel's rows, and the upload id on the file's row.
        EXPECT_EQ(static_cast<int>(planRows) + 1, rowsWritten() - before) << c.id;
        const CFilesDbInfo::FileInfo row = fileRow(c.id);
        EXPECT_EQ(static_cast<std::int64_t>(c.size), row.FileSize) << c.id;
        EXPECT_EQ(static_cast<std::int64_t>(mtimeMs(c.id) / 1000), row.LastModified) << c.id;
    }
}

TEST_F(UploadFileTest, RunCommitsEachSentPartOnceAndASinglePartWithItsFile)
{
    // From its plan to COMPLETED a file commits its plan, then each part once the storage took
    // it, then its own completion; a single part's completion and its file's are one commit.
    // Entering an attempt writes nothing more: the plan stored its parts as running.
    Watchdog watchdog("the commits of a file's run");
    struct Case {
        const char* id;
        std::uint64_t size;
        std::uint64_t commits;
    };
    // Single part: plan plus one commit for part and file together, 2. Multipart: plan, three
    // parts, completion, 5.
    for (const Case& c : {Case{"F1", kSingleSize, 2}, Case{"F2", kMultipartSize, 1 + 3 + 1}}) {
        writeLocal(c.id, c.size);
        auto file = create(c.id, c.id, c.size);
        ASSERT_TRUE(file);
        // The loop's second case reads its own end, after the first case's.
        const std::size_t endsBefore = m_owner.ends.values().size();
        const std::uint64_t before = m_db->writeCommits();
        ASSERT_EQ(dt_success, prepare(*file)) << c.id;
        const TestOwner::End end = run(*file, endsBefore);
        EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state) << c.id;
        EXPECT_EQ(c.commits, m_db->writeCommits() - before) << c.id;
        EXPECT_TRUE(fileRow(c.id).Completed) << c.id;
        for (const ChannelRow& row : channelRows()) {
            if (row.FileUid == c.id) {
                EXPECT_EQ(static_cast<std::uint32_t>(ITransferChannel::stateCompleted), row.State) << c.id;
            }
        }
    }
}

TEST_F(UploadFileTest, FilesCompletingTogetherStoreTheirCompletionsInOneCommitBeforeReportingThem)
{
    Watchdog watchdog("files completing together");
    // Batches of 4 and a window no run outlasts: however the files' ends interleave, the commits
    // are fixed by the count alone.
    constexpr std::size_t kFiles = 8;
    constexpr std::size_t kBatch = 4;
    // A 5 minute window and a batch of 4: eight completions fill two batches, so 2 commits
    // whatever the order of ends.
    m_completions = std::make_shared<CSharedFolderSync>(CSharedFolderSync::Settings{std::chrono::minutes(5), kBatch});
    std::atomic<int> reportedBeforeStored{0};
    // At the moment each end is reported, the file's row must be completed and one of its channel
    // rows completed; otherwise it is counted.
    m_owner.atEnd = [&](const std::string& uid) {
        const std::vector<ChannelRow> channels = channelRows();
        const bool partStored = std::any_of(channels.begin(), channels.end(), [&](const ChannelRow& row) {
            return row.FileUid == uid && row.State == static_cast<std::uint32_t>(ITransferChannel::stateCompleted);
        });
        if (!fileRow(uid).Completed || !partStored)
            ++reportedBeforeStored;
    };
    // All written before any is watched: a write seen by another file's watch of the folder must
    // not read as a change of the file.
    for (std::size_t i = 0; i < kFiles; ++i)
        writeLocal("T" + std::to_string(i), kSingleSize, static_cast<unsigned>(i));
    std::vector<std::shared_ptr<IUploadFile>> files;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string id = "T" + std::to_string(i);
        files.push_back(create(id, id, kSingleSize));
        ASSERT_TRUE(files.back());
        // Every file is prepared before any starts, so `before` leaves out plan commits and counts
        // only completion commits.
        ASSERT_EQ(dt_success, prepare(*files.back())) << id;
    }
    const std::uint64_t before = m_db->writeCommits();
    for (const auto& file : files)
        start(channelsOf(*file));
    ASSERT_TRUE(m_owner.ends.waitForCount(kFiles, 60000));

    for (const TestOwner::End& end : m_owner.ends.values())
        EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state);
    // 8 / 4 = 2 commits.
    EXPECT_EQ(kFiles / kBatch, m_db->writeCommits() - before);
    EXPECT_EQ(0, reportedBeforeStored.load());
    EXPECT_EQ(kFiles, putCount());
    // Cleared once every end was reported, so no later report calls into this test's locals.
    m_owner.atEnd = nullptr;
}

// While the service holds the details request, prepareUpload keeps answering not-ready at once
// with no channels and no wake-up; opening the gate lets the task end, wake the engine and make
// one channel.
TEST_F(UploadFileTest, PreparationNeverBlocksTheEngineAndWakesItWhenDone)
{
    Watchdog watchdog("a held preparation");
    writeLocal("a.bin", kSingleSize);
    AnswerGate gate;
    auto file = createHeldAt("/upload", gate, "FP", "a.bin", kSingleSize);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->prepareUpload().isNotReady());
    EXPECT_TRUE(file->needsInitialization());
    EXPECT_TRUE(channelsOf(*file).empty());
    EXPECT_EQ(0u, m_engine.wakeUps.values().size());
    gate.open();
    EXPECT_TRUE(m_engine.wakeUps.waitForCount(1, 20000));
    EXPECT_EQ(dt_success, file->prepareUpload());
    EXPECT_FALSE(file->needsInitialization());
    EXPECT_EQ(1u, channelsOf(*file).size());
}

// Each case pairs a storage fault with the error code the test expects the file to end with.
TEST_F(UploadFileTest, ChannelErrorFailsTheFileWithTheCodeOfItsCause)
{
    struct Case {
        std::string name;
        Fault fault;
        std::int32_t errorCode;
    };
    const Case cases[] = {
        {"the storage answers another digest", Fault::wrongEtag(), 4},
        {"the storage refuses every URL", Fault::statusCode(403), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog("channel error: " + c.name);
        // Cleared first so one case's fault does not reach the next case's PUTs.
        m_service.faults().clear();
        m_service.faults().add({"PUT", "/storage/*", 1, 0, c.fault});
        // The id is built from the code, so each case's file and its REST log are distinct.
        const std::string id = "E-" + std::to_string(c.errorCode);
        writeLocal(id, kSingleSize);
        const std::size_t endsBefore = m_owner.ends.values().size();
        auto file = create(id, id, kSingleSize);
        ASSERT_EQ(dt_success, prepare(*file));
        const TestOwner::End end = run(*file, endsBefore);
        EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, end.state);
        EXPECT_EQ(c.errorCode, end.errorCode);
        // A failing channel errors the file without asking for reinitialisation.
        EXPECT_FALSE(end.reinit);
        EXPECT_FALSE(fileRow(id).Completed);
        // Frees the file before the next case makes another.
        file->releaseResources();
    }
}

// Part 2's PUT always fails, so the file errors while parts 1 and 3 complete; run again, it plans
// only part 2 and keeps the first multipart upload.
TEST_F(UploadFileTest, FailedFileRunsAgainWithOnlyItsUnsentParts)
{
    Watchdog watchdog("a failed part sent again");
    const std::string content = writeLocal("m.bin", kMultipartSize);
    m_service.faults().add(
        FaultRule{"PUT", "/storage/*", 1, 0, Fault::statusCode(500)}.whenHeader("x-fv-part-number", "2"));
    auto file = create("FR", "m.bin", kMultipartSize);
    ASSERT_EQ(dt_success, prepare(*file));
    const TestOwner::End end = run(*file);
    EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, end.state);
    // The other parts go on to their end.
    ASSERT_TRUE(fv_test::waitUntil(
        [&] {
            std::size_t sent = 0;
            for (const auto& row : channelRows())
                sent += row.State == ITransferChannel::stateCompleted ? 1 : 0;
            return sent == 2;
        },
        20000));
    for (const auto& channel : m_started)
        channel->stop();

    m_service.faults().clear();
    // Without the reset the file stays errored and prepare would not plan again.
    file->resetErroredFlag();
    ASSERT_EQ(dt_success, prepare(*file));
    const auto again = channelsOf(*file);
    ASSERT_EQ(1u, again.size());
    // The one channel left starts at kMinMultipart, the second part's offset.
    EXPECT_EQ(kMinMultipart, again[0]->getOffset());
    const TestOwner::End second = run(*file, 1);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, second.state);
    EXPECT_EQ(content, stored("FR"));
    // The stored upload id was reused: no second initialize.
    EXPECT_EQ(1u, rest("FR", "/upload/multipart/initialize").size());
}

// The URL that failed is not tried first: the service is asked for the file's details again, and
// the one PUT after the resume waits for its answer.
TEST_F(UploadFileTest, FailedSinglePartRunsAgainWithUploadDetailsFetchedAnew)
{
    Watchdog watchdog("a failed single part sent again");
    const std::string content = writeLocal("a.bin", kSingleSize);
    m_service.faults().add({"PUT", "/storage/*", 1, 0, Fault::statusCode(500)});
    auto file = create("FS", "a.bin", kSingleSize);
    ASSERT_EQ(dt_success, prepare(*file));
    const TestOwner::End end = run(*file);
    EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, end.state);
    for (const auto& channel : m_started)
        channel->stop();

    m_service.faults().clear();
    // Cleared so the details request and the PUT counted below are only those after the resume.
    m_service.log().clear();
    file->resetErroredFlag();
    ASSERT_EQ(dt_success, prepare(*file));
    const TestOwner::End second = run(*file, 1);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, second.state);
    EXPECT_EQ(content, stored("FS"));
    const auto details = rest("FS", "/upload");
    ASSERT_EQ(1u, details.size());
    std::vector<fv_test::LoggedRequest> puts;
    for (const auto& request : m_service.log().all())
        if (request.method == "PUT")
            puts.push_back(request);
    ASSERT_EQ(1u, puts.size());
    EXPECT_NE(0u, details[0].finishedAt);
    // The details answer finished before the PUT opened, so the PUT used the fresh URL.
    EXPECT_LT(details[0].finishedAt, puts[0].openedAt);
}

TEST_F(UploadFileTest, MultipartStoresItsWholePlanBeforeTheFirstPutAndCompletesOnce)
{
    Watchdog watchdog("a three-part upload");
    // Multipart with verification asked by the owner.
    m_owner.verify = true;
    const std::string content = writeLocal("m.bin", kMultipartSize);
    std::atomic<int> rowsAtFirstPut{-1};
    std::string idAtFirstPut;
    std::mutex idMutex;
    // Runs on the service's thread as the first PUT is answered and samples the database then; the
    // mutex guards the string it writes for the test thread.
    m_service.faults().add({"PUT", "/storage/*", 1, 1, Fault::mutateResponse([&](fv_test::ServiceResponse&) {
                                std::vector<ChannelRow> rows;
                                m_channels->selectAll(rows);
                                rowsAtFirstPut = static_cast<int>(rows.size());
                                std::lock_guard<std::mutex> guard(idMutex);
                                idAtFirstPut = fileRow("F2").UploadId;
                            })});
    auto file = create("F2", "m.bin", kMultipartSize);
    ASSERT_TRUE(file);
    ASSERT_EQ(dt_success, prepare(*file));
    ASSERT_EQ(3u, channelsOf(*file).size());

    const auto initialize = rest("F2", "/upload/multipart/initialize");
    ASSERT_EQ(1u, initialize.size());
    const Json::Value body = parseJson(initialize[0].body);
    // The multipart initialize carries the whole file's digest and each part's in hex.
    EXPECT_EQ(md5Hex(content), body["md5Digest"].asString());
    ASSERT_EQ(3u, body["parts"].size());
    EXPECT_EQ(md5Hex(content.substr(0, kMinMultipart)), body["parts"][0]["md5Digest"].asString());
    // Part 3 starts at 2 * 256 KiB = 512 KiB and holds the last 128 KiB.
    EXPECT_EQ(md5Hex(content.substr(2 * kMinMultipart)), body["parts"][2]["md5Digest"].asString());
    EXPECT_EQ(128 * KiB, body["parts"][2]["size"].asUInt64());

    const TestOwner::End end = run(*file);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state);
    // All three channel rows were stored before any PUT.
    EXPECT_EQ(3, rowsAtFirstPut.load());
    {
        std::lock_guard<std::mutex> guard(idMutex);
        EXPECT_FALSE(idAtFirstPut.empty());
        // The service holds one multipart session, so its first key is the upload id; the row held
        // that id before the first PUT.
        EXPECT_EQ(idAtFirstPut, m_rest.multipartSessions().begin()->first);
    }
    EXPECT_EQ(1u, rest("F2", "/upload/multipart/complete").size());
    EXPECT_EQ(3u, putCount());
    EXPECT_EQ(md5Hex(content), md5Hex(stored("F2")));
    EXPECT_TRUE(fileRow("F2").Completed);
}

// A plan with no file row to store into is abandoned: the preparation fails, no channel is made or
// stored, no PUT is sent and the opened upload is aborted.
TEST_F(UploadFileTest, MultipartPlanThatCannotBeStoredAbandonsTheUploadWithoutAPut)
{
    Watchdog watchdog("a plan not stored");
    writeLocal("m.bin", kMultipartSize);
    AnswerGate gate;
    auto file = createHeldAt("/upload/multipart/initialize", gate, "F2", "m.bin", kMultipartSize);
    ASSERT_TRUE(file);
    // The file's row goes while the upload is being opened: the plan has nowhere to be stored.
    ASSERT_TRUE(m_files->removeByFileUid("F2"));
    gate.open();
    // The gate released the initialize answer only after the row was gone, so storing the plan is
    // what fails.
    EXPECT_EQ(dt_rest_client_error, prepare(*file));
    EXPECT_TRUE(channelsOf(*file).empty());
    EXPECT_TRUE(channelRows().empty());
    EXPECT_EQ(0u, putCount());
    EXPECT_EQ(1u, abortedUploadIds("F2").size());
    EXPECT_TRUE(m_rest.multipartSessions().empty());
}

// Sends part 1 of a three-part file, then rebuilds the file from its rows after changing the disk
// or the rows, and checks whether it keeps, reopens or refuses the upload.
TEST_F(UploadFileTest, RestoredFileResumesOnlyWhatItsDiskAndPlanStillVouchFor)
{
    struct Case {
        std::string name;
        // Changes the disk, the stored row or channels after part 1 was sent.
        std::function<void(UploadFileTest&, CFilesDbInfo::FileInfo&, std::vector<ChannelRow>&)> change;
        int expectedPrepare;
        // 2: a new upload was opened.
        std::size_t expectedInitializes; // 1: the stored upload goes on
        bool oldUploadAborted;
        std::size_t expectedChannels;
    };
    // Appends 4 bytes and puts the old time back, so only the size differs.
    const auto appendSameSecond = [](UploadFileTest& t, CFilesDbInfo::FileInfo&, std::vector<ChannelRow>&) {
        const std::uint64_t before = t.mtimeMs("m.bin");
        std::ofstream(t.local("m.bin"), std::ios::app) << "more";
        t.setMtimeMs("m.bin", before);
    };
    const Case cases[] = {
        {"same size, time and tiling", [](UploadFileTest&, CFilesDbInfo::FileInfo&, std::vector<ChannelRow>&) {}, 0, 1,
         false, 2},
        {"size differs within the same second", appendSameSecond, 0, 2, true, 3},
        {"time differs",
         [](UploadFileTest& t, CFilesDbInfo::FileInfo&, std::vector<ChannelRow>&) {
             // 10000 ms moves the time by 10 seconds, a different whole-second value from the one
             // stored.
             t.setMtimeMs("m.bin", t.mtimeMs("m.bin") + 10000);
         },
         dt_file_changed, 1, false, 0},
        {"file gone",
         [](UploadFileTest& t, CFilesDbInfo::FileInfo&, std::vector<ChannelRow>&) {
             std::filesystem::remove(t.local("m.bin"));
         },
         dt_local_file_error, 1, false, 0},
        {"a gap in the parts",
         [](UploadFileTest&, CFilesDbInfo::FileInfo&, std::vector<ChannelRow>& rows) { rows.erase(rows.begin() + 1); },
         0, 2, true, 3},
        {"no upload id",
         [](UploadFileTest&, CFilesDbInfo::FileInfo& row, std::vector<ChannelRow>&) { row.UploadId.clear(); }, 0, 2,
         false, 3},
        {"a row of before sizes were stored",
         [](UploadFileTest&, CFilesDbInfo::FileInfo& row, std::vector<ChannelRow>&) {
             // A row without a known size still resumes the stored upload with its two unsent
             // parts.
             row.FileSize = CFilesDbInfo::kUnknownFileSize;
         },
         0, 1, false, 2},
        {"expired URLs open the upload again",
         [](UploadFileTest&, CFilesDbInfo::FileInfo&, std::vector<ChannelRow>& rows) {
             // 1000 seconds since the epoch is long past, so every stored URL reads as expired.
             for (ChannelRow& row : rows)
                 row.UrlExpires = 1000;
         },
         0, 2, true, 3},
    };
    // Each case removes F3's rows and rewrites the file so it starts from the same state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog("restore: " + c.name, std::chrono::seconds(60));
        m_service.log().clear();
        m_channels->removeByFileUid("F3");
        m_files->removeByFileUid("F3");
        writeLocal("m.bin", kMultipartSize);
        std::string firstUploadId;
        {
            // Part 1 is sent, then the process "ends".
            auto first = create("F3", "m.bin", kMultipartSize);
            ASSERT_EQ(dt_success, prepare(*first));
            const auto channels = channelsOf(*first);
            ASSERT_EQ(3u, channels.size());
            channels[0]->setMaxRetries(2);
            channels[0]->start();
            ASSERT_TRUE(fv_test::waitUntil(
                [&] {
                    const auto rows = channelRows();
                    return !rows.empty() && rows[0].State == ITransferChannel::stateCompleted;
                },
                20000));
            channels[0]->stop();
            first->releaseResources();
            firstUploadId = fileRow("F3").UploadId;
        }
        CFilesDbInfo::FileInfo row = fileRow("F3");
        std::vector<ChannelRow> rows = channelRows();
        ASSERT_EQ(3u, rows.size());
        // The change edits the disk or the copies of the rows passed to restore; the database
        // itself is not changed.
        c.change(*this, row, rows);

        auto restored = restore(row, rows);
        ASSERT_TRUE(restored);
        EXPECT_EQ(PreparationResult(static_cast<dt_error>(c.expectedPrepare)), prepare(*restored));
        EXPECT_EQ(c.expectedInitializes, rest("F3", "/upload/multipart/initialize").size());
        // True only when exactly one abort was sent, carrying the first upload's id.
        EXPECT_EQ(c.oldUploadAborted, abortedUploadIds("F3") == std::vector<std::string>{firstUploadId});
        EXPECT_EQ(c.expectedChannels, channelsOf(*restored).size());
        restored->releaseResources();
    }
}

// A restored file sends only parts not yet sent, keeping its upload; a restored file whose time
// changed first fails as changed, then opens a new upload and completes.
TEST_F(UploadFileTest, ResumedFileSendsOnlyItsUnsentPartsAndAFileOfChangedTimeStartsOverAfterFailing)
{
    Watchdog watchdog("resume and start over", std::chrono::seconds(60));
    const std::string content = writeLocal("m.bin", kMultipartSize);
    {
        auto first = create("F4", "m.bin", kMultipartSize);
        ASSERT_EQ(dt_success, prepare(*first));
        const auto channels = channelsOf(*first);
        // Only part 2 is sent before the release.
        channels[1]->setMaxRetries(2);
        channels[1]->start();
        ASSERT_TRUE(fv_test::waitUntil(
            [&] { return channelRows().size() == 3 && channelRows()[1].State == ITransferChannel::stateCompleted; },
            20000));
        channels[1]->stop();
        first->releaseResources();
    }
    auto resumed = restore(fileRow("F4"), channelRows());
    ASSERT_EQ(dt_success, prepare(*resumed));
    const TestOwner::End end = run(*resumed);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state);
    // 3 PUTs in all: part 2 before the release and parts 1 and 3 after it.
    EXPECT_EQ(3u, putCount());
    EXPECT_EQ(1u, rest("F4", "/upload/multipart/initialize").size());
    EXPECT_EQ(content, stored("F4"));

    // A restored file whose time changed fails first, then starts over when it runs again.
    const std::string second = writeLocal("n.bin", kMultipartSize, 9);
    {
        auto first = create("F5", "n.bin", kMultipartSize);
        ASSERT_EQ(dt_success, prepare(*first));
        first->releaseResources();
    }
    // 5000 ms changes the whole-second time stored on the row.
    setMtimeMs("n.bin", mtimeMs("n.bin") + 5000);
    std::vector<ChannelRow> rowsOfF5;
    // Only F5's channels, since F4's rows are still stored.
    for (const auto& row : channelRows())
        if (row.FileUid == "F5")
            rowsOfF5.push_back(row);
    auto changed = restore(fileRow("F5"), rowsOfF5);
    EXPECT_EQ(dt_file_changed, prepare(*changed));
    // The first prepare errored the file; the reset lets the second start over.
    changed->resetErroredFlag();
    ASSERT_EQ(dt_success, prepare(*changed));
    EXPECT_EQ(2u, rest("F5", "/upload/multipart/initialize").size());
    // The new initialize followed an abort of the stored upload.
    EXPECT_EQ(1u, abortedUploadIds("F5").size());
    const TestOwner::End secondEnd = run(*changed, 1);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, secondEnd.state);
    EXPECT_EQ(second, stored("F5"));
    // The row now holds the new time, in seconds.
    EXPECT_EQ(static_cast<std::int64_t>(mtimeMs("n.bin") / 1000), fileRow("F5").LastModified);
}

TEST_F(UploadFileTest, RestoredFileWhosePartsWereAllSentOnlyCompletes)
{
    Watchdog watchdog("a restored sent file");
    const std::string content = writeLocal("m.bin", kMultipartSize);
    {
        // Runs to completion, so every channel row is completed.
        auto first = create("F6", "m.bin", kMultipartSize);
        ASSERT_EQ(dt_success, prepare(*first));
        start(channelsOf(*first));
        ASSERT_TRUE(m_owner.ends.waitForCount(1, 30000));
        first->releaseResources();
    }
    // The completion never reached the service: the rows say every part was sent.
    const std::size_t completesBefore = rest("F6", "/upload/multipart/complete").size();
    ASSERT_EQ(1u, completesBefore);
    // Any later complete is answered 200 with the file's id, so the restored file's complete
    // succeeds.
    m_service.faults().add(
        {"POST", "/api/v2/bucket/{b}/file/{f}/upload/multipart/complete", 1, 0, rest_faults::jsonError(200, [] {
             Json::Value body;
             body["file"]["id"] = "F6";
             body["file"]["bucketId"] = kFileBucket;
             return body;
         }())});
    CFilesDbInfo::FileInfo row = fileRow("F6");
    // Marks the file as not completed while the channel rows still say every part was sent.
    row.Completed = false;
    const std::size_t putsBefore = putCount();
    auto restored = restore(row, channelRows());
    ASSERT_EQ(dt_success, prepare(*restored));
    EXPECT_TRUE(channelsOf(*restored).empty());
    // The first end was the original run's.
    ASSERT_TRUE(m_owner.ends.waitForCount(2));
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, m_owner.ends.values()[1].state);
    EXPECT_EQ(putsBefore, putCount());
    EXPECT_EQ(2u, rest("F6", "/upload/multipart/complete").size());
}

TEST_F(UploadFileTest, FileAppendedWhileUploadingFailsAsChangedForReinitialisation)
{
    Watchdog watchdog("a file changed while it uploads");
    writeLocal("a.bin", kSingleSize);
    // The PUT stalls after 16 KiB, keeping the upload running while the file is changed.
    m_service.faults().add({"PUT", "/storage/*", 1, 0, Fault::stallRequest(16 * KiB)});
    auto file = create("F7", "a.bin", kSingleSize);
    ASSERT_EQ(dt_success, prepare(*file));
    start(channelsOf(*file));
    // The details POST and the PUT, so the upload is under way before the append.
    ASSERT_TRUE(m_service.log().waitForRequests(2, std::chrono::milliseconds(20000)));
    std::ofstream(m_dir.file("a.bin"), std::ios::app) << "appended";

    ASSERT_TRUE(m_owner.ends.waitForCount(1, 20000));
    const TestOwner::End end = m_owner.ends.values()[0];
    EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, end.state);
    EXPECT_EQ(2, end.errorCode);
    // An appended file asks for reinitialisation, and needs initialising again.
    EXPECT_TRUE(end.reinit);
    EXPECT_TRUE(file->needsInitialization());
}

TEST_F(UploadFileTest, FileTheServiceNoLongerTakesAsksForItsDequeueWithoutAnError)
{
    struct Case {
        std::string name;
        std::uint64_t size;
    };
    for (const Case& c : {Case{"single-part", kSingleSize}, Case{"multipart", kMultipartSize}}) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog("file status exception: " + c.name);
        fv_test::LogCapture log;
        const std::string id = "G-" + std::to_string(c.size);
        writeLocal(id, c.size);
        // The service marks the file CANCELLED; createQueued is used so create does not register
        // it again.
        m_rest.addFile(kFileBucket, id, c.size, "CANCELLED");
        auto file = createQueued(desc(id, id), c.size);
        // The preparation reports the status exception; the file asks the engine to dequeue it and
        // reports no end.
        EXPECT_EQ(dt_file_status_exception, prepare(*file));
        EXPECT_TRUE(fv_test::waitUntil([&] {
            const auto dequeues = m_engine.dequeues.values();
            return std::count(dequeues.begin(), dequeues.end(), std::make_pair(std::int32_t{7}, id)) == 1;
        }));
        EXPECT_EQ(0u, m_owner.ends.values().size());
        EXPECT_EQ(1, log.count("File status exception detected, file be removed from the queue and DB"));
        EXPECT_EQ(0u, putCount());
    }
}

TEST_F(UploadFileTest, CompleteWhoseAnswerWasLostIsRepeatedAndJudgedByTheService)
{
    // The answer of a done complete: the file's id and bucket.
    Json::Value done;
    done["file"]["id"] = "F8";
    done["file"]["bucketId"] = kFileBucket;
    struct Case {
        std::string name;
        std::vector<FaultRule> faults;
        std::int32_t state;
        std::int32_t errorCode;
    };
    const std::string complete = "/api/v2/bucket/{b}/file/{f}/upload/multipart/complete";
    // Each case loses the first complete's answer, then the repeated complete is judged by what
    // the service answers.
    const Case cases[] = {
        {"the repeat is answered done",
         {{"POST", complete, 1, 1, Fault::closeMidBody()}, {"POST", complete, 2, 1, rest_faults::jsonError(200, done)}},
         CTransferManagerBase::FILE_COMPLETED,
         0},
        {"the repeat finds the upload closed and the file completed",
         {{"POST", complete, 1, 1, Fault::closeMidBody()}},
         CTransferManagerBase::FILE_COMPLETED,
         0},
        {"the repeat finds no upload for a file still open",
         {{"POST", complete, 1, 1, Fault::statusCode(500)},
          {"POST", complete, 2, 1, rest_faults::jsonError(404, Json::Value(Json::objectValue))}},
         CTransferManagerBase::FILE_ERRORED,
         5},
    };
    // Each case removes F8's rows and clears faults and log, so cases do not see each other's
    // calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog("complete: " + c.name);
        m_service.faults().clear();
        m_service.log().clear();
        m_channels->removeByFileUid("F8");
        m_files->removeByFileUid("F8");
        for (const FaultRule& rule : c.faults)
            m_service.faults().add(rule);
        writeLocal("m.bin", kMultipartSize);
        const std::size_t endsBefore = m_owner.ends.values().size();
        auto file = create("F8", "m.bin", kMultipartSize);
        ASSERT_EQ(dt_success, prepare(*file));
        const TestOwner::End end = run(*file, endsBefore);
        EXPECT_EQ(c.state, end.state);
        EXPECT_EQ(c.errorCode, end.errorCode);
        // Every case sends complete twice: the lost one and its repeat.
        EXPECT_EQ(2u, rest("F8", "/upload/multipart/complete").size());
        EXPECT_EQ(c.state == CTransferManagerBase::FILE_COMPLETED, fileRow("F8").Completed);
        file->releaseResources();
    }
}

TEST_F(UploadFileTest, ExpiredUrlIsRefreshedBeforeThePut)
{
    Watchdog watchdog("an expired URL");
    const std::string content = writeLocal("a.bin", kSingleSize);
    // A validity of 0 seconds stores a URL already expired at preparation; validity is restored so
    // the refresh gets a good one.
    m_rest.setUrlValidity(std::chrono::seconds(0));
    auto file = create("F9", "a.bin", kSingleSize);
    ASSERT_EQ(dt_success, prepare(*file));
    m_rest.setUrlValidity(std::chrono::seconds(RestRoutes::kUrlValiditySeconds));

    const TestOwner::End end = run(*file);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state);
    // The second details request refreshed the URL before the one PUT.
    EXPECT_EQ(2u, rest("F9", "/upload").size());
    EXPECT_EQ(1u, putCount());
    EXPECT_EQ(content, stored("F9"));
    ASSERT_EQ(1u, channelRows().size());
    // The channel row now holds the refreshed, future expiry.
    EXPECT_GT(channelRows()[0].UrlExpires, static_cast<std::int64_t>(std::time(nullptr)));
}

TEST_F(UploadFileTest, CancelledFileAbandonsItsUploadAtTheService)
{
    Watchdog watchdog("cancel");
    writeLocal("a.bin", kSingleSize);
    writeLocal("m.bin", kMultipartSize);
    auto single = create("FA", "a.bin", kSingleSize);
    auto multi = create("FB", "m.bin", kMultipartSize);
    ASSERT_EQ(dt_success, prepare(*single));
    ASSERT_EQ(dt_success, prepare(*multi));
    const std::string uploadId = fileRow("FB").UploadId;
    // Both files are cancelled after preparing, before any channel starts.
    single->cancel();
    multi->cancel();
    // A cancelled file's preparation answers interrupted at once.
    EXPECT_EQ(dt_interrupted, single->prepareUpload());
    // Abandonment runs on the executor, so the test waits for the multipart abort and the single
    // part's status.
    ASSERT_TRUE(fv_test::waitUntil(
        [&] { return !abortedUploadIds("FB").empty() && !sentValues("FA", "/status", "status").empty(); }, 20000));
    EXPECT_EQ(std::vector<std::string>{uploadId}, abortedUploadIds("FB"));
    // A single part is abandoned by setting its status to CANCELLED; a multipart one by aborting
    // its upload id.
    EXPECT_EQ(std::vector<std::string>{"CANCELLED"}, sentValues("FA", "/status", "status"));
    EXPECT_EQ(0u, putCount());
}

// A group cancelled after some of its files completed leaves those at the service as they are,
// whether or not it still holds their objects.
TEST_F(UploadFileTest, ACompletedFileCancelledAfterwardsStaysCompletedAtTheService)
{
    Watchdog watchdog("cancel after completion");
    writeLocal("a.bin", kSingleSize);
    auto file = create("FD", "a.bin", kSingleSize);
    ASSERT_EQ(dt_success, prepare(*file));
    ASSERT_EQ(CTransferManagerBase::FILE_COMPLETED, run(*file).state);
    // Taken after completion, so only calls caused by the cancel would add to it.
    const std::size_t statusCalls = rest("FD", "/status").size();
    fv_test::LogCapture log;
    file->cancel();
    // Abandoning is decided, and logged, before it is queued.
    EXPECT_EQ(std::string::npos, log.text().find("abandoning it at the service")) << log.text();
    // Stopping joins the workers, so any status call the cancel queued has run before the count is
    // compared.
    m_executor->stop();
    EXPECT_EQ(statusCalls, rest("FD", "/status").size());
    file->releaseResources();
}

// The manager's end reaches a preparation that waits for the service to open the upload: the
// call gives up at once instead of waiting out its time-outs (a minute, then a second try), so
// the executor's stop, which joins its workers, returns.
TEST_F(UploadFileTest, AnEndingExecutorEndsAPreparationWaitingForTheServicesAnswer)
{
    Watchdog watchdog("an executor's stop while the upload is opened");
    writeLocal("m.bin", kMultipartSize);
    // The initialize request stalls and gets no answer.
    m_service.faults().add({"POST", "/api/v2/bucket/{b}/file/{f}/upload/multipart/initialize", 1, 1, Fault::stall()});
    fv_test::LogCapture log;
    auto file = createPreparing("FC", "m.bin", kMultipartSize);
    ASSERT_TRUE(file);
    // Waits until the initialize is logged, so the stop reaches a preparation in flight.
    ASSERT_TRUE(fv_test::waitUntil([&] { return !rest("FC", "/upload/multipart/initialize").empty(); }, 30000));
    m_executor->stop();
    EXPECT_EQ(1u, rest("FC", "/upload/multipart/initialize").size()) << "a stop is not a failure to try again";
    EXPECT_NE(std::string::npos, log.text().find("Error code: " + std::to_string(dt_interrupted))) << log.text();
    EXPECT_EQ(0u, putCount());
}

// A refused part URL makes the file ask to restart: its upload is aborted and a new one is opened,
// and every part is planned and sent again.
TEST_F(UploadFileTest, RefusedPartUrlOpensTheMultipartUploadAgainAndEveryPartIsSentAgain)
{
    Watchdog watchdog("a refused part URL");
    const std::string content = writeLocal("m.bin", kMultipartSize);
    m_service.faults().add(
        FaultRule{"PUT", "/storage/*", 1, 1, Fault::statusCode(403)}.whenHeader("x-fv-part-number", "2"));
    auto file = create("FF", "m.bin", kMultipartSize);
    ASSERT_EQ(dt_success, prepare(*file));
    const std::string firstUpload = fileRow("FF").UploadId;
    // The URL is not expired by its stored time: only the refusal says it is no longer good.
    const TestOwner::End end = run(*file);
    // Not an error: the file asks to run again, from new channels.
    EXPECT_EQ(TestOwner::kRestarted, end.state);
    for (const auto& channel : m_started)
        channel->stop();
    // The abort runs after the restart is reported, so the test waits for it.
    ASSERT_TRUE(fv_test::waitUntil([&] { return !abortedUploadIds("FF").empty(); }, 20000));
    EXPECT_EQ(std::vector<std::string>{firstUpload}, abortedUploadIds("FF"));
    // The row already holds the new upload's id.
    EXPECT_NE(firstUpload, fileRow("FF").UploadId);

    ASSERT_EQ(dt_success, prepare(*file));
    // All three parts are planned again, not only the refused one.
    EXPECT_EQ(3u, channelsOf(*file).size());
    const TestOwner::End second = run(*file, 1);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, second.state);
    EXPECT_TRUE(content == stored("FF"));
    EXPECT_EQ(2u, rest("FF", "/upload/multipart/initialize").size());
}
