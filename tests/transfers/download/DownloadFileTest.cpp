#include "core/base/DtError.h"
#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/files/SharedFolderSync.h"
#include "core/files/TargetFileSystem.h"
#include "db/DbConnection.h"
#include "db/DownloadChannelsDbInfo.h"
#include "db/DownloadFilesDbInfo.h"
#include "download/DownloadEngineCallback.h"
#include "download/DownloadFile.h"
#include "download/DownloadFileOwner.h"
#include "download/DownloadPlan.h"
#include "framework/FunctionTask.h"
#include "framework/TransferBufferManagerFactory.h"
#include "framework/TrasfersAsyncTasksExecutor.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/ForwardingFile.h"
#include "support/fixtures/HoldGate.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/AnswerGate.h"
#include "support/service/RestFaults.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
using StoredChannel = CDownloadChannelsDbInfo::ChannelInfo;

using fv_test::KiB;
using fv_test::MiB;
constexpr const char* kFileBucket = "B1";
constexpr const char* kFileToken = "T1";
constexpr std::uint64_t kModified = 1600000000000ull;

// The platform's file system with every step journaled (and the file's channel rows counted
// at that moment), and preallocation failing on demand.
class JournalingFileSystem : public ITargetFileSystem {
public:
    explicit JournalingFileSystem(std::shared_ptr<CDownloadChannelsDbInfo> rows) : m_rows(std::move(rows)) {}

    int createFolders(const std::string& folder) override
    {
        return note("createFolders", m_real->createFolders(folder));
    }
    int createTempFile(const std::string& tempPath, ILocalFile& file) override
    {
        if (beforeCreate)
            beforeCreate(tempPath);
        return note("createTempFile", m_real->createTempFile(tempPath, file));
    }
    int preallocate(ILocalFile& file, const std::string& path, std::uint64_t size) override
    {
        return note("preallocate", preallocateError ? preallocateError : m_real->preallocate(file, path, size));
    }
    int rename(const std::string& from, const std::string& to) override
    {
        const int result = note("rename", renameError ? renameError : m_real->rename(from, to));
        if (afterRename)
            afterRename(to);
        return result;
    }
    int syncFolder(const std::string& folder) override
    {
        if (beforeSync)
            beforeSync();
        const int result = note("syncFolder", m_real->syncFolder(folder));
        if (afterSync)
            afterSync();
        return result;
    }
    int setModificationTime(const std::string& path, std::uint64_t ms) override
    {
        return note("setModificationTime", m_real->setModificationTime(path, ms));
    }
    int removeFile(const std::string& path) override { return m_real->removeFile(path); }
    TargetFileStatus status(const std::string& path) override
    {
        if (beforeStatus)
            beforeStatus(path);
        return m_real->status(path);
    }
    std::optional<std::uint64_t> linkedSize(ILocalFile& file, const std::string& path) override
    {
        if (beforeStatus)
            beforeStatus(path);
        return m_real->linkedSize(file, path);
    }
    std::uint64_t firstHole(ILocalFile& file) override { return m_real->firstHole(file); }
    std::vector<std::string> regularFilesIn(const std::string& folder) override
    {
        return m_real->regularFilesIn(folder);
    }

    // "step:rows" in order.
    std::vector<std::string> journal()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_journal;
    }
    std::vector<std::string> steps()
    {
        std::vector<std::string> result;
        for (const std::string& entry : journal())
            result.push_back(entry.substr(0, entry.find(':')));
        return result;
    }

    int preallocateError = 0;
    int renameError = 0;
    // Runs before each status is read: what happens to a file meanwhile.
    std::function<void(const std::string&)> beforeStatus;
    // Runs before a temporary file is made.
    std::function<void(const std::string& tempPath)> beforeCreate;
    // Set before any file completes.
    std::function<void(const std::string& to)> afterRename;
    std::function<void()> beforeSync;
    std::function<void()> afterSync;

private:
    int note(const std::string& step, int result)
    {
        std::vector<StoredChannel> rows;
        m_rows->selectAll(rows);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_journal.push_back(step + ":" + std::to_string(rows.size()));
        return result;
    }

    std::unique_ptr<ITargetFileSystem> m_real = createTargetFileSystem();
    std::shared_ptr<CDownloadChannelsDbInfo> m_rows;
    std::mutex m_mutex;
    std::vector<std::string> m_journal;
};

// The platform's file, telling `afterSync` (once per test, set before the channels start)
// where its writes began each time it was made durable: another program can then change the
// bytes between a range's last sync and whatever comes after it. `beforeRead` is told the file
// position of each read.
class SyncHookFile : public fv_test::ForwardingFile {
public:
    using Hook = std::function<void(const std::string& path, std::uint64_t firstWritten)>;
    using ReadHook = std::function<void(std::uint64_t position)>;
    // How often a file of the temp's name was made or opened, by any SyncHookFile of the test.
    struct Opens {
        std::atomic<int> created{0};
        std::atomic<int> opened{0};
    };
    SyncHookFile(const Hook* afterSync, const ReadHook* beforeRead, Opens* opens)
        : m_afterSync(afterSync), m_beforeRead(beforeRead), m_opens(opens)
    {
    }

    bool create(const std::string& path) override
    {
        m_path = path;
        ++m_opens->created;
        return ForwardingFile::create(path);
    }
    bool open(const std::string& path, bool writable) override
    {
        m_path = path;
        ++m_opens->opened;
        return ForwardingFile::open(path, writable);
    }
    bool writeAt(const void* data, std::size_t size, std::uint64_t offset) override
    {
        m_firstWritten = std::min(m_firstWritten, offset);
        return ForwardingFile::writeAt(data, size, offset);
    }
    bool sync() override
    {
        const bool synced = ForwardingFile::sync();
        if (synced && *m_afterSync && m_firstWritten != kNone)
            (*m_afterSync)(m_path, m_firstWritten);
        return synced;
    }
    bool seek(std::uint64_t offset) override
    {
        m_position = offset;
        return ForwardingFile::seek(offset);
    }
    bool read(void* buffer, std::size_t size, std::size_t& count) override
    {
        if (*m_beforeRead)
            (*m_beforeRead)(m_position);
        const bool read = ForwardingFile::read(buffer, size, count);
        m_position += read ? count : 0;
        return read;
    }

private:
    static constexpr std::uint64_t kNone = ~0ull;
    const Hook* m_afterSync;
    const ReadHook* m_beforeRead;
    Opens* m_opens;
    std::uint64_t m_position = 0;
    std::string m_path;
    std::uint64_t m_firstWritten = kNone;
};

class TestEngine : public IDownloadEngineCallback {
public:
    void resumeGroup(std::int32_t, bool) override {}
    bool hasChannelsOfFile(const ITransferFile*) const override { return false; }
    void cancelFiles(const FileList&) override {}
    void pauseFiles(const FileList&) override {}
    void resumeFiles(const FileList&) override {}
    void addFileChannels(const std::shared_ptr<CDownloadFile>&) override {}
    void wakeUp() override { wakeUps.record(1); }
    std::shared_ptr<ITransferBufferManager> getBufferManager() override { return buffers; }

    EventRecorder<int> wakeUps;
    std::shared_ptr<ITransferBufferManager> buffers; // set before any file is made
};

class FileOwner : public IDownloadFileOwner {
public:
    explicit FileOwner(IDownloadEngineCallback* engine) : m_engine(engine) {}
    std::int32_t getGroupId() const override { return 7; }
    void getBucketId(std::string& bucketId) const override { bucketId = kFileBucket; }
    void getBucketToken(std::string& token) const override { token = kFileToken; }
    bool isCancelled() override { return false; }
    IDownloadEngineCallback* getDownloadEngine() override { return m_engine; }
    void notifyFileStateChanged(const FileDownloadDetails&, std::int64_t, const FileState& snapshot,
                                bool discard) override
    {
        if (snapshot.state != CTransferManagerBase::FILE_TRANSFERRING)
            ends->record({snapshot.state, snapshot.errorCode, discard});
    }

    struct End {
        std::int32_t state;
        std::int32_t errorCode;
        bool discard;
    };
    // Replaced only between runs, when no channel can raise an event.
    void resetEnds() { ends = std::make_unique<EventRecorder<End>>(); }
    std::unique_ptr<EventRecorder<End>> ends = std::make_unique<EventRecorder<End>>();

private:
    IDownloadEngineCallback* m_engine;
};

// Records "completed ID" in a journal when a file reports COMPLETED, with " with its row" when
// the file's row is still stored then.
class JournalingOwner : public FileOwner {
public:
    JournalingOwner(IDownloadEngineCallback* engine, std::shared_ptr<EventRecorder<std::string>> journal,
                    std::shared_ptr<CDownloadFilesDbInfo> rows)
        : FileOwner(engine), m_journal(std::move(journal)), m_rows(std::move(rows))
    {
    }
    void notifyFileStateChanged(const FileDownloadDetails& details, std::int64_t delta, const FileState& snapshot,
                                bool discard) override
    {
        if (snapshot.state == CTransferManagerBase::FILE_COMPLETED) {
            std::vector<CDownloadFilesDbInfo::FileInfo> rows;
            m_rows->selectAll(rows);
            const bool rowLeft =
                std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.details.id == details.id; });
            m_journal->record("completed " + details.id + (rowLeft ? " with its row" : ""));
        }
        FileOwner::notifyFileStateChanged(details, delta, snapshot, discard);
    }

private:
    std::shared_ptr<EventRecorder<std::string>> m_journal;
    std::shared_ptr<CDownloadFilesDbInfo> m_rows;
};

// In a journal of "rename NAME", "sync start", "sync end" and JournalingOwner's steps: file `id`
// (named `name`) was told COMPLETED, its row gone, only after a sync that started after its
// rename had ended.
void expectCompletedAfterCoveringSync(const std::vector<std::string>& journal, const std::string& id,
                                      const std::string& name)
{
    const auto at = [&](const std::string& step) {
        return std::find(journal.begin(), journal.end(), step) - journal.begin();
    };
    const auto renamed = at("rename " + name);
    const auto completed = at("completed " + id);
    ASSERT_LT(renamed, static_cast<std::ptrdiff_t>(journal.size())) << id << " never renamed";
    ASSERT_LT(completed, static_cast<std::ptrdiff_t>(journal.size())) << id << " completed with its row left";
    bool covered = false;
    for (auto start = renamed + 1; start < completed && !covered; ++start)
        if (journal[start] == "sync start")
            covered = std::find(journal.begin() + start, journal.begin() + completed, "sync end") !=
                      journal.begin() + completed;
    EXPECT_TRUE(covered) << id;
}

// A restored file of three ranges of 100 KiB: the first two stored as done, the third still to
// fetch; the temporary file holds the first two.
struct RestoredThirds {
    static constexpr std::uint64_t kThird = 100 * KiB;
    std::string id;
    std::string content;
    std::string finalPath;
    CDownloadFilesDbInfo::FileInfo row;
    std::vector<StoredChannel> stored;

    std::string rangeOf(int index) const
    {
        return "bytes=" + std::to_string(index * kThird) + "-" + std::to_string((index + 1) * kThird - 1);
    }
};

class DownloadFileTest : public ::testing::Test {
protected:
    DownloadFileTest() : m_rest(m_service)
    {
        fv_test::prepareTransportTest();
        CFvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(m_service.baseUrl());
        m_rest.addBucket(kFileBucket, kFileToken);
        std::string error;
        m_db = CDbConnection::open(m_dir.file("transfers.db"), 5, error);
        m_files = std::make_shared<CDownloadFilesDbInfo>(m_db);
        m_channels = std::make_shared<CDownloadChannelsDbInfo>(m_db);
        m_fs = std::make_shared<JournalingFileSystem>(m_channels);
        m_buffers = createTransferBufferManager(0);
        m_buffers->init(16 * MiB);
        m_engine.buffers = m_buffers;
        m_folder = m_dir.file("dest");
        std::filesystem::create_directories(m_folder);
    }

    // An object on the service under file id `id`.
    std::string seed(const std::string& id, std::uint64_t size, unsigned pattern = 3)
    {
        const std::string content = fv_test::patternedBytes(size, pattern);
        m_service.model().objects().put(RestRoutes::fileKey(kFileBucket, id), content);
        m_rest.addFile(kFileBucket, id, size);
        return content;
    }
    FileDownloadDetails details(const std::string& id, const std::wstring& path, std::uint64_t size,
                                const std::string& md5 = "")
    {
        FileDownloadDetails result;
        result.id = id;
        result.path = path;
        result.size = size;
        result.modified = kModified;
        result.md5Digest = md5;
        return result;
    }
    // `withExecutor` false: a file whose executor has already ended.
    std::shared_ptr<CDownloadFile> makeFile(std::uint64_t partSize = 0, bool withExecutor = true)
    {
        DownloadFileEnvironment environment;
        environment.files = m_files;
        environment.channels = m_channels;
        environment.fileSystem = m_fs;
        environment.folderSyncs = m_folderSyncs;
        environment.channelSeams.firstBackOff = std::chrono::milliseconds(1);
        environment.channelSeams.maxBackOff = std::chrono::milliseconds(2);
        const SyncHookFile::Hook* afterSync = &m_afterSync;
        const SyncHookFile::ReadHook* beforeRead = &m_beforeRead;
        SyncHookFile::Opens* opens = &m_opens;
        environment.channelSeams.fileFactory = [afterSync, beforeRead, opens] {
            return std::make_unique<SyncHookFile>(afterSync, beforeRead, opens);
        };
        return std::make_shared<CDownloadFile>(withExecutor ? m_executor : nullptr, partSize, nullptr, environment);
    }
    // prepareForTransfer until it has an answer.
    PreparationResult prepare(CDownloadFile& file)
    {
        PreparationResult result = PreparationResult::notReady();
        fv_test::waitUntil([&] { return !(result = file.prepareForTransfer()).isNotReady(); }, 20000);
        return result;
    }
    // Starts the file's channels as the engine would, adding them to `started`.
    static void startChannels(CDownloadFile& file, std::vector<std::shared_ptr<ITransferChannel>>& started)
    {
        std::vector<std::shared_ptr<ITransferChannel>> channels;
        file.getChannels(channels);
        for (const auto& channel : channels) {
            channel->setMaxRetries(2);
            channel->start();
            started.push_back(channel);
        }
    }
    // Runs the file's channels as the engine would and waits for the file's end.
    FileOwner::End run(CDownloadFile& file)
    {
        std::vector<std::shared_ptr<ITransferChannel>> channels;
        file.getChannels(channels);
        for (const auto& channel : channels) {
            channel->setMaxRetries(2);
            channel->start();
        }
        if (!m_owner.ends->waitForCount(1, 30000))
            return {-1, -1, false};
        for (const auto& channel : channels)
            channel->stop();
        return m_owner.ends->values().front();
    }
    std::vector<std::string> storageRanges(const std::string& id)
    {
        std::vector<std::string> ranges;
        for (const auto& request : m_service.log().forPath(m_service.storagePath(RestRoutes::fileKey(kFileBucket, id))))
            ranges.push_back(request.headers.get("Range"));
        return ranges;
    }
    std::size_t detailsRequests(const std::string& id)
    {
        return m_service.log()
            .forPath("/api/v2/bucket/" + std::string(kFileBucket) + "/file/" + id + "/download")
            .size();
    }
    std::vector<StoredChannel> channelRows()
    {
        std::vector<StoredChannel> rows;
        m_channels->selectAll(rows);
        return rows;
    }
    std::vector<CDownloadFilesDbInfo::FileInfo> fileRows()
    {
        std::vector<CDownloadFilesDbInfo::FileInfo> rows;
        m_files->selectAll(rows);
        return rows;
    }
    std::vector<std::string> folderEntries(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Stores the rows of RestoredThirds under `id` and writes its temporary file; `changed`: 4 KiB
    // of the second range were changed there since it was stored as done.
    RestoredThirds restoreThirds(const std::string& id, bool changed)
    {
        constexpr std::uint64_t kThird = RestoredThirds::kThird;
        RestoredThirds r;
        r.id = id;
        r.content = seed(id, 3 * kThird, 17);
        r.finalPath = m_folder + "/" + id + ".bin";
        const std::string tempPath = r.finalPath + ".abcd1234.dl";
        std::string temp = r.content.substr(0, 2 * kThird) + std::string(kThird, '\0');
        if (changed)
            temp.replace(kThird + 1000, 4 * KiB, 4 * KiB, 'X');
        fv_test::writeFile(tempPath, temp);
        r.row.details = details(id, utf8ToWide(id + ".bin"), 3 * kThird);
        r.row.ParentGroupId = 7;
        r.row.TmpFileName = utf8ToWide(tempPath);
        m_files->insert(r.row.details, 7, r.row.TmpFileName);
        for (std::uint64_t i = 0; i < 3; ++i) {
            const bool done = i < 2;
            r.stored.push_back({id, i * kThird, kThird, done ? 3u : 2u, md5Hex(r.content.substr(i * kThird, kThird)),
                                done ? kThird : 0});
        }
        m_channels->insertPlan(id, r.stored);
        return r;
    }
    // The file of `r` restored and its channels started, once a read of a restored range is held
    // at `readBack`; null, with a failure, when none is.
    std::shared_ptr<CDownloadFile> startHeldAtReadBack(const RestoredThirds& r, fv_test::HoldGate& readBack,
                                                       std::vector<std::shared_ptr<ITransferChannel>>& channels)
    {
        m_beforeRead = [&readBack](std::uint64_t position) {
            if (position < 2 * RestoredThirds::kThird)
                readBack.hold();
        };
        auto file = makeFile(RestoredThirds::kThird);
        EXPECT_EQ(dt_success, file->restoreFromDb(utf8ToWide(m_folder), r.row, r.stored, &m_owner));
        EXPECT_EQ(dt_success, prepare(*file));
        startChannels(*file, channels);
        if (readBack.waitHeld())
            return file;
        ADD_FAILURE() << "no restored range was read back";
        readBack.open();
        for (const auto& channel : channels)
            channel->stop();
        m_beforeRead = nullptr;
        file->release();
        return nullptr;
    }
    std::uint64_t mtimeMs(const std::string& path) { return createTargetFileSystem()->status(path).modifiedMs; }
    void setMtime(const std::string& path, std::uint64_t ms)
    {
        createTargetFileSystem()->setModificationTime(path, ms);
    }

    TempDir m_dir;
    TestService m_service;
    RestRoutes m_rest;
    std::shared_ptr<CDbConnection> m_db;
    std::shared_ptr<CDownloadFilesDbInfo> m_files;
    std::shared_ptr<CDownloadChannelsDbInfo> m_channels;
    std::shared_ptr<JournalingFileSystem> m_fs;
    std::shared_ptr<CSharedFolderSync> m_folderSyncs = std::make_shared<CSharedFolderSync>();
    std::shared_ptr<ITransferBufferManager> m_buffers;
    TestEngine m_engine;
    FileOwner m_owner{&m_engine};
    std::string m_folder;
    // Changed only while no channel runs.
    SyncHookFile::Hook m_afterSync;
    SyncHookFile::ReadHook m_beforeRead;
    SyncHookFile::Opens m_opens;
    // Last, so it is destroyed first: its workers are joined before what their tasks call goes.
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor =
        std::make_shared<CTrasfersAsyncTasksExecutor>(2, "fv-dl-task-");
};

} // namespace

TEST(DownloadPlan, DivisionTilesTheFile)
{
    struct Case {
        std::string name;
        std::uint64_t size;
        std::string md5;
        std::vector<ManifestPart> manifest; // empty: none
        std::uint64_t partSize;
        std::vector<std::uint64_t> expectedSizes; // empty: only the count is checked
        std::size_t expectedCount;
        bool expectChecked;
    };
    const std::vector<Case> cases = {
        {"120 MiB multipart digest", 120 * MiB, "abc-3", {}, 0, {50 * MiB, 50 * MiB, 20 * MiB}, 3, false},
        {"50 MiB no digest", 50 * MiB, "", {}, 0, {50 * MiB}, 1, false},
        {"plain md5 of a large file", 300 * MiB, "0123456789abcdef0123456789abcdef", {}, 0, {300 * MiB}, 1, true},
        {"zero bytes", 0, "", {}, 0, {0}, 1, false},
        {"60 GiB", 60 * 1024 * MiB, "", {}, 0, {}, 1000, false},
        {"tiny parts", 1500, "", {}, 1, {}, 750, false},
        {"manifest 3,1,2",
         12 * MiB,
         "x-3",
         {{3, 2 * MiB, "c"}, {1, 5 * MiB, "a"}, {2, 5 * MiB, "b"}},
         0,
         {5 * MiB, 5 * MiB, 2 * MiB},
         3,
         true},
        // The object is not the one listed: no division would check its bytes.
        {"manifest longer than the size",
         11 * MiB,
         "x-3",
         {{3, 2 * MiB, "c"}, {1, 5 * MiB, "a"}, {2, 5 * MiB, "b"}},
         4 * MiB,
         {},
         0,
         false},
        {"manifest shorter than the size",
         13 * MiB,
         "x-3",
         {{3, 2 * MiB, "c"}, {1, 5 * MiB, "a"}, {2, 5 * MiB, "b"}},
         4 * MiB,
         {},
         0,
         false},
    };
    for (const Case& c : cases) {
        DownloadManifest manifest;
        manifest.parts = c.manifest;
        const auto ranges = planDownloadRanges(c.size, c.md5, c.manifest.empty() ? nullptr : &manifest, c.partSize);
        ASSERT_EQ(c.expectedCount, ranges.size()) << c.name;
        if (c.expectedCount == 0)
            continue;
        EXPECT_TRUE(rangesTile(ranges, c.size)) << c.name;
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(offset, ranges[i].offset) << c.name << " range " << i;
            if (!c.expectedSizes.empty()) {
                EXPECT_EQ(c.expectedSizes[i], ranges[i].size) << c.name << " range " << i;
            }
            EXPECT_EQ(c.expectChecked, !ranges[i].md5.empty()) << c.name << " range " << i;
            offset += ranges[i].size;
        }
    }
    DownloadManifest manifest;
    manifest.parts = {{3, 2 * MiB, "c"}, {1, 5 * MiB, "a"}, {2, 5 * MiB, "b"}};
    const auto ranges = planDownloadRanges(12 * MiB, "", &manifest, 0);
    EXPECT_EQ("a", ranges[0].md5);
    EXPECT_EQ("b", ranges[1].md5);
    EXPECT_EQ("c", ranges[2].md5);
}

TEST_F(DownloadFileTest, DownloadsIntoMadeFoldersInPlanOrderThenCompletesInDurableOrder)
{
    Watchdog watchdog("a three-range download");
    const std::string content = seed("F1", 300 * KiB);
    // A digest of a multipart upload: the file is cut into parts of the configured size.
    m_service.faults().add(FaultRule{"GET", "/api/v2/*", 1, 10, rest_faults::setMember("file.md5Digest", "abc-3")});
    // The file's row names each temporary file before it exists, so that no crash leaves one unnamed.
    std::vector<std::string> namedBeforeMade;
    m_fs->beforeCreate = [&](const std::string& tempPath) {
        const auto rows = fileRows();
        namedBeforeMade.push_back(rows.size() == 1 && wideToUtf8(rows[0].TmpFileName) == tempPath &&
                                          !std::filesystem::exists(tempPath)
                                      ? "named"
                                      : "unnamed");
    };
    auto file = makeFile(100 * KiB);
    ASSERT_EQ(dt_success, file->initialize(utf8ToWide(m_folder), details("F1", L"sub/dir/x.bin", 300 * KiB), &m_owner));
    ASSERT_EQ(dt_success, prepare(*file));
    EXPECT_EQ(std::vector<std::string>{"named"}, namedBeforeMade);

    // The whole plan is stored before any byte is asked for, the temp named in the file's row.
    EXPECT_EQ(3u, channelRows().size());
    EXPECT_TRUE(storageRanges("F1").empty());
    // The plan goes with the temporary file's name, in one commit, before the file is made.
    const std::vector<std::string> before = {"createFolders:0", "createTempFile:3", "preallocate:3"};
    EXPECT_EQ(before, m_fs->journal());
    ASSERT_EQ(1u, fileRows().size());
    EXPECT_EQ(file->getTempPath(), wideToUtf8(fileRows()[0].TmpFileName));

    fv_test::LogCapture log;
    const FileOwner::End end = run(*file);
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state) << log.text();
    const std::string finalPath = m_folder + "/sub/dir/x.bin";
    EXPECT_EQ(finalPath, file->getFinalPath());
    EXPECT_EQ(md5Hex(content), md5Hex(fv_test::readFile(finalPath)));
    EXPECT_EQ(kModified, mtimeMs(finalPath));
    EXPECT_EQ(std::vector<std::string>{"x.bin"}, folderEntries(m_folder + "/sub/dir"));
    // Rename, then the folder made durable, then times, and only then the rows go.
    const std::vector<std::string> order = {"createFolders:0", "createTempFile:3", "preallocate:3",
                                            "rename:3",        "syncFolder:3",     "setModificationTime:3"};
    EXPECT_EQ(order, m_fs->journal());
    EXPECT_TRUE(channelRows().empty());
    EXPECT_TRUE(fileRows().empty());
    EXPECT_EQ(3u, storageRanges("F1").size());
    EXPECT_EQ(1u, m_owner.ends->values().size());
}

// The engine looks at a group's files again whenever one of its channels reports; a preparation
// wakes it only when it asked for that file and found it not ready, not for every file prepared.
TEST_F(DownloadFileTest, APreparationWakesTheEngineOnlyWhenItFoundTheFileNotReady)
{
    Watchdog watchdog("preparations and engine wakes");
    m_executor->setCapacity(1); // one worker: a task queued later runs after the earlier ones
    seed("AHEAD", 4 * KiB);
    seed("ASKED", 4 * KiB);

    auto ahead = makeFile();
    ASSERT_EQ(dt_success, ahead->initialize(utf8ToWide(m_folder), details("AHEAD", L"ahead.bin", 4 * KiB), &m_owner));
    ahead->prepareAhead();
    auto after = m_executor->queueTask(std::make_shared<CFunctionTask>([](const CStopToken&) { return dt_success; }));
    ASSERT_TRUE(after->waitFor(std::chrono::seconds(20)));
    EXPECT_EQ(dt_success, ahead->prepareForTransfer());
    EXPECT_TRUE(m_engine.wakeUps.values().empty());

    fv_test::HoldGate planning;
    m_fs->beforeCreate = [&](const std::string&) { planning.hold(); };
    auto asked = makeFile();
    ASSERT_EQ(dt_success, asked->initialize(utf8ToWide(m_folder), details("ASKED", L"asked.bin", 4 * KiB), &m_owner));
    EXPECT_TRUE(asked->prepareForTransfer().isNotReady());
    ASSERT_TRUE(planning.waitHeld());
    EXPECT_TRUE(asked->prepareForTransfer().isNotReady());
    planning.open();
    EXPECT_TRUE(m_engine.wakeUps.waitForCount(1, 20000));
    EXPECT_EQ(dt_success, prepare(*asked));
    EXPECT_EQ(1u, m_engine.wakeUps.values().size());
}

TEST_F(DownloadFileTest, FilesFinishingInOneFolderShareASyncStartedAfterEachRename)
{
    Watchdog watchdog("shared folder syncs");
    // Shared with the file system's hooks, which channel threads run.
    struct Steps {
        // "rename NAME", "sync start", "sync end", "completed ID" (the ID's row already gone).
        EventRecorder<std::string> journal;
        std::mutex mutex;
        std::condition_variable changed;
        bool firstSyncHeld = false;
        bool open = false;

        void release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            changed.notify_all();
        }
    };
    const auto steps = std::make_shared<Steps>();
    m_fs->afterRename = [steps](const std::string& to) {
        steps->journal.record("rename " + std::filesystem::path(to).filename().string());
    };
    m_fs->beforeSync = [steps] {
        steps->journal.record("sync start");
        std::unique_lock<std::mutex> lock(steps->mutex);
        if (steps->firstSyncHeld)
            return;
        steps->firstSyncHeld = true;
        steps->changed.notify_all();
        steps->changed.wait_for(lock, std::chrono::seconds(30), [&] { return steps->open; });
    };
    m_fs->afterSync = [steps] { steps->journal.record("sync end"); };
    JournalingOwner owner(&m_engine, std::shared_ptr<EventRecorder<std::string>>(steps, &steps->journal), m_files);

    const std::vector<std::string> ids = {"S1", "S2", "S3"};
    std::vector<std::shared_ptr<CDownloadFile>> files;
    std::vector<std::shared_ptr<ITransferChannel>> started;
    // No channel is left held in the sync, nor running, when the files end.
    struct StopOnExit {
        std::shared_ptr<Steps> steps;
        std::vector<std::shared_ptr<ITransferChannel>>& channels;
        ~StopOnExit()
        {
            steps->release();
            for (const auto& channel : channels)
                channel->stop();
        }
    } stopOnExit{steps, started};
    for (const std::string& id : ids) {
        seed(id, 16 * KiB);
        files.push_back(makeFile());
        ASSERT_EQ(dt_success, files.back()->initialize(utf8ToWide(m_folder),
                                                       details(id, utf8ToWide(id + ".bin"), 16 * KiB), &owner));
        ASSERT_EQ(dt_success, prepare(*files.back()));
    }
    // S1's sync is held; S2 and S3 are renamed meanwhile, so that sync cannot cover them.
    startChannels(*files[0], started);
    {
        std::unique_lock<std::mutex> lock(steps->mutex);
        ASSERT_TRUE(steps->changed.wait_for(lock, std::chrono::seconds(20), [&] { return steps->firstSyncHeld; }));
    }
    startChannels(*files[1], started);
    startChannels(*files[2], started);
    ASSERT_TRUE(fv_test::waitUntil([&] { return m_folderSyncs->waitingFor(m_folder) == 2; }, 20000));
    steps->release();
    ASSERT_TRUE(owner.ends->waitForCount(3, 30000));

    const std::vector<std::string> journal = steps->journal.values();
    // One sync for S1, one for the two renamed while it ran.
    EXPECT_EQ(2, std::count(journal.begin(), journal.end(), "sync start"));
    for (const std::string& id : ids)
        expectCompletedAfterCoveringSync(journal, id, id + ".bin");
    for (const auto& end : owner.ends->values())
        EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state);
    EXPECT_TRUE(fileRows().empty());
}

TEST_F(DownloadFileTest, FilesFinishingTogetherShareOneSyncAndOneCommitOfTheirRows)
{
    Watchdog watchdog("files finishing together");
    // Batches of 8 and a window no run outlasts: however the files' ends interleave, the syncs
    // are fixed by the count alone.
    constexpr std::size_t kFiles = 32;
    constexpr std::size_t kBatch = 8;
    m_folderSyncs = std::make_shared<CSharedFolderSync>(CSharedFolderSync::Settings{std::chrono::minutes(5), kBatch});
    const auto journal = std::make_shared<EventRecorder<std::string>>();
    m_fs->afterRename = [journal](const std::string& to) {
        journal->record("rename " + std::filesystem::path(to).filename().string());
    };
    m_fs->beforeSync = [journal] { journal->record("sync start"); };
    m_fs->afterSync = [journal] { journal->record("sync end"); };
    JournalingOwner owner(&m_engine, journal, m_files);

    std::vector<std::shared_ptr<CDownloadFile>> files;
    std::vector<std::shared_ptr<ITransferChannel>> started;
    struct StopOnExit {
        std::vector<std::shared_ptr<ITransferChannel>>& channels;
        ~StopOnExit()
        {
            for (const auto& channel : channels)
                channel->stop();
        }
    } stopOnExit{started};
    const std::uint64_t commitsBefore = m_db->writeCommits();
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string id = "M" + std::to_string(i);
        seed(id, 4 * KiB, static_cast<unsigned>(i));
        files.push_back(makeFile());
        ASSERT_EQ(dt_success, files.back()->initialize(utf8ToWide(m_folder),
                                                       details(id, utf8ToWide(id + ".bin"), 4 * KiB), &owner));
        ASSERT_EQ(dt_success, prepare(*files.back()));
    }
    for (const auto& file : files)
        startChannels(*file, started);
    ASSERT_TRUE(owner.ends->waitForCount(kFiles, 60000));
    const std::uint64_t commits = m_db->writeCommits() - commitsBefore;

    const std::vector<std::string> steps = journal->values();
    EXPECT_EQ(kFiles / kBatch, static_cast<std::size_t>(std::count(steps.begin(), steps.end(), "sync start")));
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string id = "M" + std::to_string(i);
        expectCompletedAfterCoveringSync(steps, id, id + ".bin");
    }
    for (const auto& end : owner.ends->values())
        EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state);
    EXPECT_TRUE(fileRows().empty());
    EXPECT_TRUE(channelRows().empty());
    // Each file: its row when queued, then its temporary name with its plan; the rows of a
    // batch go out together. No state of a one-range file's channel is a commit of its own.
    std::cout << "write transactions: " << commits << " for " << kFiles << " files\n";
    EXPECT_LE(commits, 2 * kFiles + kFiles / kBatch);
}

// A file of one range is made open and stays open through its channel's writes, syncs and
// read-back until it is put in place: no step opens it again by its name.
TEST_F(DownloadFileTest, AFileOfOneRangeIsOpenedOnceFromItsMakingToItsRename)
{
    Watchdog watchdog("one open");
    for (const bool verified : {false, true}) {
        SCOPED_TRACE(verified ? "with an MD5" : "without");
        const std::string id = verified ? "O2" : "O1";
        const std::string content = seed(id, 64 * KiB);
        m_opens.created = 0;
        m_opens.opened = 0;
        auto file = makeFile();
        ASSERT_EQ(dt_success,
                  file->initialize(utf8ToWide(m_folder),
                                   details(id, utf8ToWide(id), 64 * KiB, verified ? md5Hex(content) : ""), &m_owner));
        ASSERT_EQ(dt_success, prepare(*file));
        const FileOwner::End end = run(*file);
        ASSERT_EQ(CTransferManagerBase::FILE_COMPLETED, end.state);
        EXPECT_EQ(content, fv_test::readFile(m_folder + "/" + id));
        EXPECT_EQ(1, m_opens.created.load());
        EXPECT_EQ(0, m_opens.opened.load());
        m_owner.resetEnds();
        file->release();
    }
}

TEST_F(DownloadFileTest, AFileWithATaskInFlightDoesNotKeepItsExecutorAlive)
{
    auto file = makeFile();
    ASSERT_EQ(dt_success, file->initialize(utf8ToWide(m_folder), details("K1", L"k.bin", 64 * KiB), &m_owner));
    // The queued task holds the file; were the file to hold the executor, neither would end and
    // the workers would outlive their owner.
    std::weak_ptr<CTrasfersAsyncTasksExecutor> executor = m_executor;
    m_executor.reset();
    EXPECT_TRUE(executor.expired());
    std::string url;
    EXPECT_NE(dt_success, file->getDownloadUrl(url, true, {})); // nothing left to fetch it
}

TEST_F(DownloadFileTest, PathsStayUnderTheFolder)
{
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {L"../x", "/x"}, {L"/etc/x", "/etc/x"}, {L"a/../../b", "/b"}, {L"sub\\win.txt", "/sub/win.txt"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "P" + std::to_string(++n);
        auto file = makeFile();
        ASSERT_EQ(dt_success, file->initialize(utf8ToWide(m_folder), details(id, c.first, 0), &m_owner));
        EXPECT_EQ(m_folder + c.second, file->getFinalPath()) << wideToUtf8(c.first);
        file->cancel();
    }
}

TEST_F(DownloadFileTest, LocalFileDecidesBetweenUpToDateAndDownload)
{
    Watchdog watchdog("local state");
    struct Case {
        std::string name;
        std::uint64_t localSize;
        std::int64_t localAgeMs; // positive: older than the service's time
        bool downloaded;
    };
    const std::vector<Case> cases = {
        {"newer, same size", 64 * KiB, -5000, false},
        {"same time, same size", 64 * KiB, 0, false},
        {"newer, other size", 10 * KiB, -5000, true},
        {"older, same size", 64 * KiB, 5000, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "L" + std::to_string(++n);
        const std::string content = seed(id, 64 * KiB, 5);
        const std::string finalPath = m_folder + "/" + id + ".bin";
        const std::string local = fv_test::patternedBytes(c.localSize, 9);
        fv_test::writeFile(finalPath, local);
        setMtime(finalPath, kModified - c.localAgeMs);
        m_owner.resetEnds();

        auto file = makeFile();
        ASSERT_EQ(dt_success,
                  file->initialize(utf8ToWide(m_folder), details(id, utf8ToWide(id + ".bin"), 64 * KiB), &m_owner));
        const PreparationResult prepared = prepare(*file);
        if (!c.downloaded) {
            EXPECT_TRUE(prepared.isUpToDate()) << c.name;
            EXPECT_EQ(local, fv_test::readFile(finalPath)) << c.name;
            EXPECT_TRUE(storageRanges(id).empty()) << c.name;
            continue;
        }
        ASSERT_EQ(dt_success, prepared) << c.name;
        // The user's file is untouched until the new one is complete.
        EXPECT_EQ(local, fv_test::readFile(finalPath)) << c.name;
        EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, run(*file).state) << c.name;
        EXPECT_EQ(md5Hex(content), md5Hex(fv_test::readFile(finalPath))) << c.name;
        EXPECT_EQ(kModified, mtimeMs(finalPath)) << c.name;
    }
    EXPECT_TRUE(channelRows().empty());
}

TEST_F(DownloadFileTest, AFailedDownloadKeepsTheUsersFile)
{
    Watchdog watchdog("failed download");
    seed("F1", 64 * KiB);
    const std::string finalPath = m_folder + "/x.bin";
    fv_test::writeFile(finalPath, "the user's own bytes");
    setMtime(finalPath, kModified - 60000);
    m_service.faults().add(FaultRule{"GET", "/storage/*", 1, 100, Fault::statusCode(500)});
    auto file = makeFile();
    ASSERT_EQ(dt_success, file->initialize(utf8ToWide(m_folder), details("F1", L"x.bin", 64 * KiB), &m_owner));
    ASSERT_EQ(dt_success, prepare(*file));
    EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, run(*file).state);
    EXPECT_EQ("the user's own bytes", fv_test::readFile(finalPath));
    file->cancel();
    file->release();
    EXPECT_EQ(std::vector<std::string>{"x.bin"}, folderEntries(m_folder));
}

// Whatever fails a file at its completion, it ends ERRORED with a code of the one error table,
// never 0, and the user's folder gets nothing.
TEST_F(DownloadFileTest, AFileThatFailsAtCompletionCarriesAnErrorCode)
{
    Watchdog watchdog("failures at completion");
    const struct {
        const char* name;
        std::function<void(JournalingFileSystem&, const std::string& temp)> harm;
        bool verified = false; // the file has an MD5
    } cases[] = {
        {"the temporary file was removed",
         [](JournalingFileSystem& fs, const std::string& temp) {
             fs.beforeStatus = [temp](const std::string& path) {
                 if (path == temp)
                     std::filesystem::remove(temp);
             };
         }},
        {"the temporary file was cut short",
         [](JournalingFileSystem& fs, const std::string& temp) {
             fs.beforeStatus = [temp](const std::string& path) {
                 if (path == temp)
                     std::filesystem::resize_file(temp, 1000);
             };
         }},
        // Another file of the same size under the name: the bytes written went with the old one.
        {"the temporary file was replaced",
         [](JournalingFileSystem& fs, const std::string& temp) {
             fs.beforeStatus = [temp](const std::string& path) {
                 if (path == temp) {
                     fv_test::writeFile(temp + ".other", std::string(64 * KiB, 'x'));
                     std::filesystem::rename(temp + ".other", temp);
                 }
             };
         }},
        {"the rename failed", [](JournalingFileSystem& fs, const std::string&) { fs.renameError = EACCES; }},
        // After its range was read back: the size is right again, the bytes are zeros.
        {"the temporary file was cut and written past again",
         [](JournalingFileSystem& fs, const std::string& temp) {
             fs.beforeStatus = [temp](const std::string& path) {
                 if (path == temp) {
                     std::filesystem::resize_file(temp, 1000);
                     std::filesystem::resize_file(temp, 64 * KiB);
                 }
             };
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "F" + std::to_string(&c - cases);
        const std::string content = seed(id, 64 * KiB);
        m_owner.resetEnds();
        m_fs->beforeStatus = nullptr;
        m_fs->renameError = 0;
        auto file = makeFile();
        ASSERT_EQ(dt_success,
                  file->initialize(utf8ToWide(m_folder),
                                   details(id, L"x.bin", 64 * KiB, c.verified ? md5Hex(content) : ""), &m_owner));
        ASSERT_EQ(dt_success, prepare(*file));
        c.harm(*m_fs, file->getTempPath());

        const FileOwner::End end = run(*file);

        EXPECT_EQ(CTransferManagerBase::FILE_ERRORED, end.state);
        EXPECT_EQ(fileErrorLocalFile, end.errorCode);
        m_fs->beforeStatus = nullptr;
        file->cancel();
        file->release();
        EXPECT_FALSE(std::filesystem::exists(m_folder + "/x.bin"));
    }
}

// Bytes another program changes in the temporary file after a range was made durable are read
// back before the range counts as done: that range is fetched again, the other one is not, and
// the file completes with the service's bytes.
TEST_F(DownloadFileTest, BytesChangedInTheTemporaryFileAfterARangesSyncAreFetchedAgain)
{
    Watchdog watchdog("bytes changed after a sync");
    constexpr std::uint64_t kPart = MiB;
    const struct {
        const char* name;
        std::function<void(const std::string& path)> harm;
    } cases[] = {
        {"4 KiB written into the range",
         [](const std::string& path) {
             std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(static_cast<std::streamoff>(kPart + 300000));
             out.write(std::string(4 * KiB, 'X').data(), 4 * KiB);
         }},
        {"the file cut to 1 MiB", [](const std::string& path) { std::filesystem::resize_file(path, kPart); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "H" + std::to_string(&c - cases);
        const std::string content = fv_test::patternedBytes(2 * kPart, 7);
        m_rest.addMultipartFile(kFileBucket, id, content,
                                fv_test::MultipartLayout{RestRoutes::evenParts(2 * kPart, kPart), true, {}});
        m_owner.resetEnds();
        auto harmed = std::make_shared<std::atomic<bool>>(false);
        // Once, when the second range is durable: its channel reads it back next.
        m_afterSync = [&c, harmed](const std::string& path, std::uint64_t firstWritten) {
            if (firstWritten >= kPart && !harmed->exchange(true))
                c.harm(path);
        };
        auto file = makeFile();
        ASSERT_EQ(dt_success,
                  file->initialize(utf8ToWide(m_folder), details(id, utf8ToWide(id + ".bin"), 2 * kPart), &m_owner));
        ASSERT_EQ(dt_success, prepare(*file));

        fv_test::LogCapture log;
        EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, run(*file).state) << log.text();
        m_afterSync = nullptr;
        EXPECT_TRUE(harmed->load());
        EXPECT_EQ(md5Hex(content), md5Hex(fv_test::readFile(m_folder + "/" + id + ".bin")));
        std::vector<std::string> ranges = storageRanges(id);
        std::sort(ranges.begin(), ranges.end());
        const std::vector<std::string> expected = {"bytes=0-1048575", "bytes=1048576-2097151", "bytes=1048576-2097151"};
        EXPECT_EQ(expected, ranges);
    }
}

// A cancel reaches a preparation that waits for the service's answer: the call gives up at
// once instead of waiting out its time-outs, so the executor is free for the next file.
TEST_F(DownloadFileTest, ACancelEndsAPreparationWaitingForTheServicesAnswer)
{
    Watchdog watchdog("a cancel during the details call");
    seed("F1", 64 * KiB);
    m_service.faults().add(FaultRule{"GET", "/api/v2/*", 1, 1, Fault::stall()});
    fv_test::LogCapture log;
    auto file = makeFile();
    ASSERT_EQ(dt_success, file->initialize(utf8ToWide(m_folder), details("F1", L"x.bin", 64 * KiB), &m_owner));
    file->prepareAhead();
    ASSERT_TRUE(m_service.log().waitForRequests(1, std::chrono::seconds(30)));
    file->cancel();
    const std::string interrupted = "Unable to obtain download details. Error code: " + std::to_string(dt_interrupted);
    // The call's own time-outs are 30 s and more: only the cancel ends it sooner.
    EXPECT_TRUE(fv_test::waitUntil([&] { return log.text().find(interrupted) != std::string::npos; }, 20000))
        << log.text();
    file->release();
}

// Shutting down is a failure to prepare, never "the final file is already there": the group
// would report a file that was never fetched as completed.
TEST_F(DownloadFileTest, AFileWhoseExecutorHasEndedFailsInsteadOfReadingAsUpToDate)
{
    seed("FX", 64 * KiB);
    auto file = makeFile(0, false);
    ASSERT_EQ(dt_success, file->initialize(utf8ToWide(m_folder), details("FX", L"x.bin", 64 * KiB), &m_owner));
    const PreparationResult prepared = file->prepareForTransfer();
    EXPECT_FALSE(prepared.isUpToDate());
    EXPECT_EQ(dt_interrupted, prepared.error());
    EXPECT_TRUE(folderEntries(m_folder).empty());
}

TEST_F(DownloadFileTest, FullDiskAtPreallocationErrorsBeforeAnyByteIsAskedFor)
{
    Watchdog watchdog("full disk");
    seed("F1", 64 * KiB);
    m_fs->preallocateError = ENOSPC;
    auto file = makeFile();
    ASSERT_EQ(dt_success, file->initialize(utf8ToWide(m_folder), details("F1", L"x.bin", 64 * KiB), &m_owner));
    EXPECT_EQ(dt_local_file_error, prepare(*file));
    EXPECT_TRUE(storageRanges("F1").empty());
    EXPECT_TRUE(channelRows().empty());
    EXPECT_TRUE(folderEntries(m_folder).empty());
    std::vector<std::shared_ptr<ITransferChannel>> channels;
    file->getChannels(channels);
    EXPECT_TRUE(channels.empty());

    // Space freed: a resume prepares the file again and it completes.
    m_fs->preallocateError = 0;
    file->resume();
    ASSERT_EQ(dt_success, prepare(*file));
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, run(*file).state);
}

TEST_F(DownloadFileTest, RestoreContinuesFinishesOrRedividesByWhatIsStoredAndOnDisk)
{
    Watchdog watchdog("restores");
    const std::uint64_t size = 300 * KiB;
    const std::uint64_t third = 100 * KiB;
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges; // offset, size
        std::uint32_t state;
        bool tempComplete; // the temp holds every byte; else an empty temp
        bool finalComplete;
        bool downloads;
        // Another program changed 4 KiB of this range in the temp while none ran: only it is
        // fetched again, its row lowered first. -1: none.
        int changedRange = -1;
    };
    const std::vector<Case> cases = {
        {"rows leave a hole", {{0, third}, {2 * third, third}}, 1, false, false, true},
        {"all done, temp at size", {{0, third}, {third, third}, {2 * third, third}}, 3, true, false, false},
        {"all done, only the final", {{0, third}, {third, third}, {2 * third, third}}, 3, false, true, false},
        {"all done, nothing on disk", {{0, third}, {third, third}, {2 * third, third}}, 3, false, false, true},
        {"all done, a range changed in the temp",
         {{0, third}, {third, third}, {2 * third, third}},
         3,
         true,
         false,
         true,
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "R" + std::to_string(++n);
        const std::string content = seed(id, size, 11);
        const std::string finalPath = m_folder + "/" + id + ".bin";
        const std::string tempPath = finalPath + ".abcd1234.dl";
        std::string temp = c.tempComplete ? content : "";
        if (c.changedRange >= 0)
            temp.replace(c.ranges[c.changedRange].first + 1000, 4 * KiB, 4 * KiB, 'X');
        fv_test::writeFile(tempPath, temp);
        if (!c.tempComplete)
            std::filesystem::remove(tempPath);
        if (c.finalComplete)
            fv_test::writeFile(finalPath, content);
        CDownloadFilesDbInfo::FileInfo row;
        row.details = details(id, utf8ToWide(id + ".bin"), size);
        row.ParentGroupId = 7;
        row.TmpFileName = utf8ToWide(tempPath);
        m_files->insert(row.details, 7, row.TmpFileName);
        std::vector<StoredChannel> stored;
        for (const auto& range : c.ranges)
            stored.push_back({id, range.first, range.second, c.state, md5Hex(content.substr(range.first, range.second)),
                              c.state == 3 ? range.second : 0});
        m_channels->insertPlan(id, stored);
        m_owner.resetEnds();

        auto file = makeFile(third);
        ASSERT_EQ(dt_success, file->restoreFromDb(utf8ToWide(m_folder), row, stored, &m_owner)) << c.name;
        const PreparationResult prepared = prepare(*file);
        if (c.downloads) {
            ASSERT_EQ(dt_success, prepared) << c.name;
            if (c.changedRange >= 0) {
                const auto& changed = c.ranges[c.changedRange];
                for (const StoredChannel& channelRow : channelRows()) {
                    const bool lowered = channelRow.State == 0 && channelRow.BytesWritten == 0;
                    EXPECT_EQ(channelRow.Offset == changed.first, lowered) << c.name << " at " << channelRow.Offset;
                }
            }
            EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, run(*file).state) << c.name;
            EXPECT_FALSE(storageRanges(id).empty()) << c.name;
            if (c.changedRange >= 0) {
                const auto& changed = c.ranges[c.changedRange];
                const std::vector<std::string> fetched = {"bytes=" + std::to_string(changed.first) + "-" +
                                                          std::to_string(changed.first + changed.second - 1)};
                EXPECT_EQ(fetched, storageRanges(id)) << c.name;
            }
        } else {
            EXPECT_TRUE(prepared.isUpToDate()) << c.name;
            EXPECT_TRUE(storageRanges(id).empty()) << c.name;
            EXPECT_EQ(0u, detailsRequests(id)) << c.name;
        }
        EXPECT_EQ(md5Hex(content), md5Hex(fv_test::readFile(finalPath))) << c.name;
        EXPECT_EQ(kModified, mtimeMs(finalPath)) << c.name;
        EXPECT_EQ(std::vector<std::string>{id + ".bin"}, folderEntries(m_folder)) << c.name;
        EXPECT_TRUE(channelRows().empty()) << c.name;
        EXPECT_TRUE(fileRows().empty()) << c.name;
        std::filesystem::remove(finalPath);
    }
}

// The ranges a restart finds stored as done are read back by channels of their own while the
// range still to fetch goes on: its request does not wait for them, and the file completes only
// once they were read back. One that no longer matches is fetched again, one that does is not,
// and the file's bytes count each range once.
TEST_F(DownloadFileTest, RestoredRangesAreReadBackWhileTheRestIsFetched)
{
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a restored range changed on disk" : "the restored ranges match");
        Watchdog watchdog("restored ranges read back while the rest is fetched");
        const RestoredThirds r = restoreThirds(changed ? "V2" : "V1", changed);
        m_owner.resetEnds();
        fv_test::HoldGate readBack;
        std::vector<std::shared_ptr<ITransferChannel>> channels;
        const auto file = startHeldAtReadBack(r, readBack, channels);
        ASSERT_TRUE(file);
        // The range to fetch is asked for while the restored ones wait to be read back.
        EXPECT_TRUE(fv_test::waitUntil(
            [&] {
                const auto asked = storageRanges(r.id);
                return std::find(asked.begin(), asked.end(), r.rangeOf(2)) != asked.end();
            },
            20000));
        EXPECT_TRUE(m_owner.ends->values().empty());
        readBack.open();
        ASSERT_TRUE(m_owner.ends->waitForCount(1, 30000));
        for (const auto& channel : channels)
            channel->stop();
        m_beforeRead = nullptr;
        EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, m_owner.ends->values().front().state);
        std::vector<std::string> fetched = storageRanges(r.id);
        std::sort(fetched.begin(), fetched.end());
        std::vector<std::string> expected;
        if (changed)
            expected.push_back(r.rangeOf(1));
        expected.push_back(r.rangeOf(2));
        EXPECT_EQ(expected, fetched);
        EXPECT_EQ(md5Hex(r.content), md5Hex(fv_test::readFile(r.finalPath)));
        EXPECT_EQ(r.content.size(), file->getBytesDownloaded());
        file->release();
        std::filesystem::remove(r.finalPath);
    }
}

// A stop while restored ranges are read back ends their channels without a verdict: their rows
// still count their bytes, and the rows as a kill at that moment leaves them restore a file
// that reads those ranges back again and completes without fetching them.
TEST_F(DownloadFileTest, AStopOrAKillWhileRestoredRangesAreReadBackResumesRight)
{
    Watchdog watchdog("a stop while restored ranges are read back");
    const RestoredThirds r = restoreThirds("S1", false);
    fv_test::HoldGate readBack;
    std::vector<std::shared_ptr<ITransferChannel>> channels;
    const auto file = startHeldAtReadBack(r, readBack, channels);
    ASSERT_TRUE(file);
    const std::vector<StoredChannel> atKill = channelRows();
    EventRecorder<int> stopped;
    for (const auto& channel : channels)
        channel->stopAsync([&stopped](int) { stopped.record(1); });
    readBack.open();
    ASSERT_TRUE(stopped.waitForCount(channels.size(), 30000));
    for (const auto& channel : channels)
        channel->stop();
    m_beforeRead = nullptr;
    for (const auto& end : m_owner.ends->values()) {
        EXPECT_NE(CTransferManagerBase::FILE_COMPLETED, end.state);
    }
    for (const StoredChannel& row : channelRows()) {
        if (row.Offset < 2 * RestoredThirds::kThird) {
            EXPECT_EQ(RestoredThirds::kThird, row.BytesWritten) << row.Offset;
        }
    }
    file->release();

    // The rows a kill at the read-back left.
    m_owner.resetEnds();
    auto restarted = makeFile(RestoredThirds::kThird);
    ASSERT_EQ(dt_success, restarted->restoreFromDb(utf8ToWide(m_folder), r.row, atKill, &m_owner));
    const PreparationResult prepared = prepare(*restarted);
    // The range to fetch may have been done before the kill: then the file is put in place at once.
    if (!prepared.isUpToDate()) {
        ASSERT_EQ(dt_success, prepared);
        EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, run(*restarted).state);
    }
    for (const std::string& asked : storageRanges(r.id))
        EXPECT_EQ(r.rangeOf(2), asked);
    EXPECT_EQ(md5Hex(r.content), md5Hex(fv_test::readFile(r.finalPath)));
    restarted->release();
}

TEST_F(DownloadFileTest, RestoredEmptyFileWithoutUrlCompletesWithoutAsking)
{
    Watchdog watchdog("empty restored file");
    const std::string tempPath = m_folder + "/e.bin.abcd1234.dl";
    fv_test::writeFile(tempPath, "");
    CDownloadFilesDbInfo::FileInfo row;
    row.details = details("empty1", L"e.bin", 0);
    row.TmpFileName = utf8ToWide(tempPath);
    m_files->insert(row.details, 7, row.TmpFileName);
    const std::vector<StoredChannel> stored = {{"empty1", 0, 0, 1, "", 0}};
    m_channels->insertPlan("empty1", stored);

    auto file = makeFile();
    ASSERT_EQ(dt_success, file->restoreFromDb(utf8ToWide(m_folder), row, stored, &m_owner));
    ASSERT_EQ(dt_success, prepare(*file));
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, run(*file).state);
    EXPECT_EQ(0u, m_service.log().size());
    EXPECT_EQ("", fv_test::readFile(m_folder + "/e.bin"));
    EXPECT_EQ(std::vector<std::string>{"e.bin"}, folderEntries(m_folder));
}

TEST_F(DownloadFileTest, RestoredRangeContinuesAtItsCheckpoint)
{
    Watchdog watchdog("checkpoint");
    const std::uint64_t size = 256 * KiB;
    const std::uint64_t written = 96 * KiB;
    const std::string content = seed("checkpoint1", size, 13);
    const std::string tempPath = m_folder + "/c.bin.abcd1234.dl";
    fv_test::writeFile(tempPath, content.substr(0, written));
    CDownloadFilesDbInfo::FileInfo row;
    row.details = details("checkpoint1", L"c.bin", size, md5Hex(content));
    row.TmpFileName = utf8ToWide(tempPath);
    m_files->insert(row.details, 7, row.TmpFileName);
    const std::vector<StoredChannel> stored = {{"checkpoint1", 0, size, 4, md5Hex(content), written}};
    m_channels->insertPlan("checkpoint1", stored);

    auto file = makeFile();
    ASSERT_EQ(dt_success, file->restoreFromDb(utf8ToWide(m_folder), row, stored, &m_owner));
    EXPECT_EQ(written, file->getBytesDownloaded());
    ASSERT_EQ(dt_success, prepare(*file));
    fv_test::LogCapture log;
    EXPECT_EQ(CTransferManagerBase::FILE_COMPLETED, run(*file).state) << log.text();
    const auto ranges = storageRanges("checkpoint1");
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ("bytes=" + std::to_string(written) + "-" + std::to_string(size - 1), ranges.front()) << log.text();
    EXPECT_EQ(md5Hex(content), md5Hex(fv_test::readFile(m_folder + "/c.bin")));
}

TEST_F(DownloadFileTest, OneUrlRefreshServesEveryChannelThatAsks)
{
    Watchdog watchdog("url refresh");
    seed("U1", 64 * KiB);
    auto file = makeFile();
    ASSERT_EQ(dt_success, file->initialize(utf8ToWide(m_folder), details("U1", L"u.bin", 64 * KiB), &m_owner));
    ASSERT_EQ(dt_success, prepare(*file));
    std::string refused;
    ASSERT_EQ(dt_success, file->getDownloadUrl(refused, false, {}));
    ASSERT_EQ(1u, detailsRequests("U1"));
    // URLs handed out from now on differ from the one in hand.
    m_rest.setUrlValidity(std::chrono::seconds(7200));

    // The refresh is held at the service until every other channel has asked.
    auto gate = std::make_shared<AnswerGate>();
    m_service.faults().add(
        FaultRule{"GET", "/api/v2/bucket/" + std::string(kFileBucket) + "/file/U1/download", 1, 1, gate->fault()});
    struct Ask {
        bool force;
        std::string url;
        int result = -1;
    };
    std::vector<Ask> asks = {{true, refused}, {true, refused}, {true, ""}, {false, ""}};
    fv_test::LogCapture log;
    std::vector<std::thread> channels;
    channels.emplace_back([&] { asks[0].result = file->getDownloadUrl(asks[0].url, asks[0].force, {}); });
    ASSERT_TRUE(gate->waitHeld());
    for (std::size_t i = 1; i < asks.size(); ++i)
        channels.emplace_back([&, i] { asks[i].result = file->getDownloadUrl(asks[i].url, asks[i].force, {}); });
    const bool allWaiting = fv_test::waitUntil([&] { return log.count("URL update task is in progress") == 3; }, 20000);
    gate->open();
    for (auto& channel : channels)
        channel.join();
    ASSERT_TRUE(allWaiting) << log.text();

    EXPECT_EQ(2u, detailsRequests("U1"));
    const std::string fresh = asks[0].url;
    EXPECT_NE(refused, fresh);
    for (const Ask& ask : asks) {
        EXPECT_EQ(dt_success, ask.result);
        EXPECT_EQ(fresh, ask.url);
    }

    // A channel refused with the old URL after the refresh ended takes the fresh one.
    std::string late = refused;
    EXPECT_EQ(dt_success, file->getDownloadUrl(late, true, {}));
    EXPECT_EQ(fresh, late);
    EXPECT_EQ(2u, detailsRequests("U1"));
    // The fresh one refused in turn is refreshed again.
    std::string again = fresh;
    EXPECT_EQ(dt_success, file->getDownloadUrl(again, true, {}));
    EXPECT_EQ(3u, detailsRequests("U1"));
    file->cancel();
}
