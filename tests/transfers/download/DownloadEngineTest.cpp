/*
 * Runs the download engine end to end against the test REST service and checks the files on disk,
 * the requests the service logged and the rows left in the database. The fixture wires an
 * executor, a group manager and an engine into one set of parts, and it can tear them down and
 * rebuild them from the database to act as a restart. The engine subclass keeps weak handles to
 * every file and channel it hands out, so tests can see when the engine lets them go without
 * keeping them alive. Fault rules on the service stall, slow, refuse or rewrite chosen requests to
 * hold a download at a known step. A parameterised suite then checks that stopping the engine ends
 * a channel blocked in each network step.
 */
#include "download/DownloadEngine.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/FaultPlan.h"
#include "support/service/RestFaults.h"
#include "support/fixtures/BlockingTask.h"
#include "support/fixtures/LogCapture.h"
#include "transfers/download/DownloadGroupFixture.h"
#include "transfers/framework/QueueingCall.h"
#include "support/fixtures/TestBytes.h"
#include "support/net/StalledPeer.h"
#include "transfers/download/RangeHeader.h"

#include <Poco/Delegate.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

using namespace fv_test;
using fv_transfers::CDownloadChannelsDbInfo;
using fv_transfers::CDownloadEngine;
using fv_transfers::CFailedGroupsRestarter;
namespace rest_faults = fv_test::rest_faults;

using fv_test::rangeStart;

namespace {

using fv_test::KiB;
using fv_test::MiB;

// Returns the file's modification time in whole milliseconds, or 0 when stat fails; for example 2
// s and 345678901 ns give 2000 + 345 = 2345.
std::uint64_t mtimeMs(const std::string& path)
{
    struct stat info {};
    // A missing file yields 0, which cannot match kModified in the comparisons below.
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    // Nanoseconds are truncated rather than rounded to milliseconds, so only millisecond precision
    // is compared.
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

// The first byte a ranged GET asks for; -1 without a Range header.
// Another program's connection holding the database file in a write transaction: in
// write-ahead-log mode every other write waits for it, reads still see the last commit.
class DatabaseHold {
public:
    // held ends up true only when the connection opened and the exclusive transaction began;
    // callers assert on it before relying on the lock.
    explicit DatabaseHold(const std::string& path)
    {
        std::string error;
        m_connection = fv_transfers::CDbConnection::open(path, 1, error);
        held = m_connection && run("BEGIN EXCLUSIVE");
    }
    // The rollback is issued only while the transaction is open, so destroying the object releases
    // the lock for the engine's pending writes.
    ~DatabaseHold()
    {
        if (held)
            run("ROLLBACK");
    }

    bool held = false;

private:
    // Runs one statement on the held connection and reports whether it succeeded; it must only be
    // called once the connection is open.
    bool run(const std::string& sql)
    {
        return m_connection->run("hold", "database",
                                 [&](Poco::Data::Session& session) { session << sql, Poco::Data::Keywords::now; });
    }

    std::shared_ptr<fv_transfers::CDbConnection> m_connection;
};

// Records the engine's activity transitions.
struct ActivityRecorder {
    // Matches Poco's delegate signature of sender and argument; the sender is ignored and only the
    // new active flag is recorded.
    void onActive(const void*, const bool& active) { events.record(active); }
    EventRecorder<bool> events;
};

// The download engine, noting a weak hold on every file a group hands it, by uid.
class HandedOutFilesEngine : public CDownloadEngine {
public:
    using CDownloadEngine::CDownloadEngine;
    // Its own hook is gone once this part is: the thread stops first.
    ~HandedOutFilesEngine() override { uninit(); }

    // True once any file of the uid has been handed out, even if that file has since been
    // released.
    bool wasHandedOut(const std::string& fileUid) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_files.count(fileUid) > 0;
    }
    // The latest file of the uid handed out; empty when there was none.
    std::weak_ptr<fv_transfers::ITransferFile> handedOut(const std::string& fileUid) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_files.find(fileUid);
        return found == m_files.end() ? std::weak_ptr<fv_transfers::ITransferFile>() : found->second;
    }
    // How many of the channels the latest file of the uid had when it was handed out still exist.
    std::size_t liveChannels(const std::string& fileUid) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_channels.find(fileUid);
        if (found == m_channels.end())
            return 0;
        // A channel counts as live while something other than this record still owns it; 0 is
        // returned for a uid never handed out.
        return static_cast<std::size_t>(std::count_if(found->second.begin(), found->second.end(),
                                                      [](const auto& channel) { return !channel.expired(); }));
    }

protected:
    // Records what the base engine hands out and passes the file on unchanged; a null file is
    // neither recorded nor altered.
    FilePtr getGroupFile(const GroupPtr& group) override
    {
        FilePtr file = CDownloadEngine::getGroupFile(group);
        if (file) {
            std::string fileUid;
            file->getFileUid(fileUid);
            // Channels are listed only for CDownloadFile instances; any other file type is
            // recorded with no channels.
            std::vector<std::shared_ptr<fv_transfers::ITransferChannel>> channels;
            if (const auto download = std::dynamic_pointer_cast<CDownloadFile>(file))
                download->getChannels(channels);
            // The lock is taken after the base call and the channel listing, so neither of them
            // runs under it.
            std::lock_guard<std::mutex> lock(m_lock);
            // Only weak handles are stored, so this record never delays the release that the tests
            // wait for; a later hand-out of the same uid replaces both entries.
            m_files[fileUid] = file;
            m_channels[fileUid].assign(channels.begin(), channels.end());
        }
        return file;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::weak_ptr<fv_transfers::ITransferFile>> m_files;
    std::map<std::string, std::vector<std::weak_ptr<fv_transfers::ITransferChannel>>> m_channels;
};

} // namespace

// The parts the manager proxy assembles: an executor, the group manager and the download engine
// with three transfers at most and a 30 MB/s throttle.
class DownloadEngineTest : public DownloadTestBase {
protected:
    DownloadEngineTest() { build(quickRetries()); }
    ~DownloadEngineTest() override { tearDownParts(); }

    // The executor and manager are created new on each call, so build can follow tearDownParts to
    // start a fresh session on the same database.
    void build(const fv_transfers::DownloadFileEnvironment& environment)
    {
        m_executor = std::make_shared<fv_transfers::CTrasfersAsyncTasksExecutor>(2, "fv-dl-task-");
        m_manager = std::make_unique<CDownloadGroupManager>();
        CDownloadEngine::Limits limits;
        limits.maxConcurrentTransfers = 3;
        limits.throttleBytesPerSecond = 30000000;
        // The raw pointer is taken before ownership moves into m_engine, so tests can reach the
        // recording hooks through the base-typed member.
        auto engine = std::make_unique<HandedOutFilesEngine>(*m_manager, limits);
        m_handedOut = engine.get();
        m_engine = std::move(engine);
        // Subscribed before init so the first activity transition is recorded too.
        m_engine->activeTransfersEvent += Poco::delegate(&m_activity, &ActivityRecorder::onActive);
        m_manager->setEngine(m_engine.get());
        m_manager->setTasksExecutor(m_executor);
        m_manager->setFileEnvironment(environment);
        m_manager->setCallbackForAllGroups(&m_events);
        // The engine starts only after the manager has its engine, executor, environment and
        // callback, so files prepared later find all of them set.
        m_engine->init();
    }
    // The engine's thread first; then the groups, whose queued tasks hold their files; then the
    // executor those files hold weakly; the engine's object last, since files still call it.
    void tearDownParts()
    {
        // Each step is guarded or accepts nulls, so the destructor may call this again after a
        // test has already torn the parts down.
        if (m_engine)
            m_engine->uninit();
        m_manager.reset();
        releaseExecutor(m_executor);
        if (m_engine)
            m_engine->activeTransfersEvent -= Poco::delegate(&m_activity, &ActivityRecorder::onActive);
        m_engine.reset();
        m_handedOut = nullptr;
    }
    // Builds the parts again from what the database holds.
    void rebuild(const fv_transfers::DownloadFileEnvironment& environment, std::uint64_t minMultipartSize)
    {
        // On a failed load the assertion returns from this function, so nothing is built and the
        // test stops at that failure.
        ASSERT_TRUE(fv_transfers::CDbDataLoader::getInstance().loadDownloadData());
        build(environment);
        // Groups are restored into the freshly built manager while the loaded data is still held,
        // and the data is released only afterwards.
        m_manager->restoreGroups(minMultipartSize, false);
        fv_transfers::CDbDataLoader::getInstance().releaseDownloadData();
        // Woken so the restored groups are picked up without waiting for other activity.
        m_engine->wakeUp();
    }

    std::int32_t createGroup(const std::string& folder, std::uint64_t minMultipartSize = 0)
    {
        return DownloadTestBase::createGroup(*m_manager, folderUrl(folder), nullptr, minMultipartSize);
    }
    std::shared_ptr<CDownloadGroup> group(std::int32_t id) { return m_manager->findDownloadGroup(id); }
    // The command runs addFiles on the engine's thread; the group is captured by shared pointer
    // and the files by value, so both outlive the caller's arguments.
    void start(std::int32_t id, const std::vector<FileDownloadDetails>& files)
    {
        m_engine->postCommand(fv_test::QueueingCall::command([group = group(id), files] { group->addFiles(files); }));
    }

    // Cancelled events are skipped, so only real arrivals at the state are counted.
    std::size_t groupEvents(std::int32_t id, std::int32_t state) const
    {
        std::size_t count = 0;
        for (const auto& event : m_events.groups.values())
            if (event.id == id && event.state == state && !event.cancelled)
                ++count;
        return count;
    }
    bool waitForGroup(std::int32_t id, std::int32_t state, int timeoutMs = 60000) const
    {
        return waitUntil([&] { return groupEvents(id, state) > 0; }, timeoutMs);
    }
    // Takes the largest progress value seen for the file, so the result is 0 when no event arrived
    // and never drops if events report smaller counts later.
    std::uint64_t bytesOf(const std::string& fileId) const
    {
        std::uint64_t bytes = 0;
        for (const auto& event : m_events.fileEvents(fileId))
            bytes = std::max<std::uint64_t>(bytes, event.bytesTransferred);
        return bytes;
    }

    std::string storagePathOf(const std::string& id) const
    {
        return m_service.storagePath(RestRoutes::fileKey(kBucket, id));
    }
    // The Range header of every GET of the file's bytes, in order.
    std::vector<std::string> storageRanges(const std::string& id, std::size_t from = 0)
    {
        std::vector<std::string> ranges;
        const auto requests = m_service.log().forPath(storagePathOf(id));
        for (std::size_t i = from; i < requests.size(); ++i)
            if (requests[i].method == "GET")
                ranges.push_back(requests[i].headers.get("Range"));
        return ranges;
    }
    // Selects every channel row and keeps those of one file uid; an unknown uid gives an empty
    // list.
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> channelRows(const std::string& id)
    {
        std::vector<CDownloadChannelsDbInfo::ChannelInfo> all;
        std::vector<CDownloadChannelsDbInfo::ChannelInfo> result;
        db().getDownloadChannelsDbInfo()->selectAll(all);
        for (const auto& row : all)
            if (row.FileUid == id)
                result.push_back(row);
        return result;
    }
    // Resolves where the engine puts a relative path inside m_folder; when resolution fails the
    // expectation records the failure and an empty path is returned.
    std::string finalPath(const std::string& relative) const
    {
        std::string path;
        EXPECT_TRUE(
            CDownloadFile::finalPathFor(fv_transfers::utf8ToWide(m_folder), fv_transfers::utf8ToWide(relative), path));
        return path;
    }

    ActivityRecorder m_activity;
    std::shared_ptr<fv_transfers::CTrasfersAsyncTasksExecutor> m_executor;
    std::unique_ptr<CDownloadGroupManager> m_manager;
    std::unique_ptr<CDownloadEngine> m_engine;
    HandedOutFilesEngine* m_handedOut = nullptr; // m_engine
};

// Files of every kind in one group: empty, a single range, even and uneven multipart layouts,
// parts listed out of order, a nested path and a path climbing out of the folder.
TEST_F(DownloadEngineTest, AGroupOfEveryDivisionArrivesByteExactWithinTheTransferLimit)
{
    Watchdog watchdog("group proof", std::chrono::seconds(110));
    const std::string empty = seed("F0", 0);
    const std::string plain = seed("F1", 3 * MiB, 4);
    const std::string generic = patternedBytes(10 * MiB, 5);
    m_rest.addMultipartFile(kBucket, "F2", generic, MultipartLayout{{4 * MiB, 4 * MiB, 2 * MiB}, false, {}});
    // Parts of different sizes listed out of order: a wrong offset shows in the bytes.
    const std::string listed = patternedBytes(16 * MiB, 6);
    m_rest.addMultipartFile(kBucket, "F3", listed,
                            MultipartLayout{{5 * MiB, 3 * MiB, 6 * MiB, 2 * MiB}, true, {3, 1, 4, 2}});
    const std::string nested = seed("F4", 64 * KiB, 7);
    const std::string climbing = seed("F5", 32 * KiB, 8);

    // A 4 MiB threshold keeps the 3 MiB and smaller files to one range, while the 10 MiB and 16
    // MiB files are fetched per part.
    const std::int32_t id = createGroup(m_folder, 4 * MiB);
    ASSERT_GE(id, 0);
    start(id, {details("F0", "empty.bin", 0), details("F1", "plain.bin", 3 * MiB),
               details("F2", "generic.bin", 10 * MiB), details("F3", "listed.bin", 16 * MiB),
               details("F4", "sub/dir/x.bin", 64 * KiB), details("F5", "../x", 32 * KiB)});

    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_COMPLETED, 100000));
    const std::vector<std::pair<std::string, const std::string*>> expected = {
        {"empty.bin", &empty},   {"plain.bin", &plain},      {"generic.bin", &generic},
        {"listed.bin", &listed}, {"sub/dir/x.bin", &nested}, {"../x", &climbing}};
    for (const auto& file : expected) {
        const std::string path = finalPath(file.first);
        // rfind at position 0 is a prefix test: it returns 0 only when the path begins with the
        // folder, so "../x" must also resolve inside it.
        EXPECT_EQ(0u, path.rfind(m_folder + "/", 0)) << path;
        EXPECT_TRUE(*file.second == readFile(path)) << file.first;
        // The engine stamps each final file with the modification time the service reported.
        EXPECT_EQ(kModified, mtimeMs(path)) << file.first;
    }
    // One GET per part: 3 for F2, 4 for F3 and a single one for the 3 MiB file below the
    // threshold.
    EXPECT_EQ(3u, storageRanges("F2").size());
    EXPECT_EQ(4u, storageRanges("F3").size());
    EXPECT_EQ(1u, storageRanges("F1").size());
    EXPECT_FALSE(anyTempIn(m_folder));
    EXPECT_EQ(0, allRows());
    // The peak number of storage GETs in flight at once must lie within the engine's limit of
    // three.
    const std::size_t inFlight = m_service.log().maxInFlight("/storage/", "GET");
    EXPECT_GE(inFlight, 1u);
    EXPECT_LE(inFlight, 3u);

    // Each busy period (files wait for their preparation in between) is reported once each way,
    // and the engine's pool is given back when idle.
    ASSERT_TRUE(waitUntil([&] {
        const auto values = m_activity.events.values();
        return !values.empty() && !values.back();
    }));
    const auto activity = m_activity.events.values();
    // Events alternate starting with true: an even index must be true and an odd one false.
    for (std::size_t i = 0; i < activity.size(); ++i)
        EXPECT_EQ(i % 2 == 0, activity[i]) << i;
    EXPECT_FALSE(m_engine->getBufferManager()->isInitialized());

    // Anything still in flight has had its chance to report a second completion.
    m_engine->uninit();
    // Counted after the stop, so a late duplicate completion could no longer be missed.
    EXPECT_EQ(1u, groupEvents(id, CTransferManagerBase::GROUP_COMPLETED));
}

// Finished files are released while a stalled sibling keeps the group running; the group's counts,
// its refusal of reused uids and final paths, and the freeing of a path once its entry is removed
// are then checked.
TEST_F(DownloadEngineTest, ACompletedFileIsLetGoOfWhileItsGroupRunsAndItsEntryAnswersAsBefore)
{
    Watchdog watchdog("released files", std::chrono::seconds(110));
    seed("H", 16 * KiB, 4);
    // Never answered: the group runs until the end of the test.
    m_service.faults().add(FaultRule{"GET", storagePathOf("H"), 1, 0, Fault::stall()});
    const std::string first = seed("D1", 16 * KiB, 5);
    seed("D2", 8 * KiB, 6);
    seed("N1", KiB, 7);
    const std::string fresh = seed("N2", KiB, 8);
    const std::int32_t id = createGroup(m_folder);
    start(id,
          {details("H", "held.bin", 16 * KiB), details("D1", "d1.bin", 16 * KiB), details("D2", "d2.bin", 8 * KiB)});
    ASSERT_TRUE(waitUntil(
        [&] {
            return m_events.fileReached("D1", CTransferManagerBase::FILE_COMPLETED) &&
                   m_events.fileReached("D2", CTransferManagerBase::FILE_COMPLETED);
        },
        60000));

    for (const char* fileId : {"D1", "D2"}) {
        ASSERT_TRUE(m_handedOut->wasHandedOut(fileId)) << fileId;
        // The file leaves the engine's hands once nothing else owns it, which can lag its
        // completion event, hence the wait.
        EXPECT_TRUE(waitUntil([&] { return m_handedOut->handedOut(fileId).expired(); }, 20000)) << fileId;
    }
    // The stalled file is still transferring, so the engine must keep holding it.
    EXPECT_FALSE(m_handedOut->handedOut("H").expired());

    // What the group answers of its released files.
    fv_transfers::DownloadGroupState state;
    // Taken before the second batch is added, so the counts below cover only H, D1 and D2.
    group(id)->getGroupState(state);
    const std::size_t completedEvents = groupEvents(id, CTransferManagerBase::GROUP_COMPLETED);
    // D1 reuses a released uid, N1 targets the released D1's final path and N2 takes a path nobody
    // used.
    start(id, {details("D1", "again.bin", 16 * KiB), details("N1", "d1.bin", KiB), details("N2", "fresh.bin", KiB)});
    // N2 completing shows that the batch was processed, so the refusals checked below have already
    // happened.
    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("N2", CTransferManagerBase::FILE_COMPLETED); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("N1", CTransferManagerBase::FILE_ERRORED); }, 20000));
    struct Case {
        std::string name;
        std::function<bool()> holds;
    };
    const std::vector<Case> cases = {
        {"the group is still transferring", [&] { return state.state == CTransferManagerBase::GROUP_TRANSFERRING; }},
        {"the completed files count", [&] { return state.filesCompleted == 2; }},
        {"their bytes count as transferred", [&] { return state.bytesTransferred == 24 * KiB; }},
        {"their sizes count in the total", [&] { return state.bytesTotal == 40 * KiB; }},
        {"the group is not empty", [&] { return !state.empty; }},
        {"a file of a released uid is not queued again",
         [&] { return m_events.fileEvents("D1").back().state == CTransferManagerBase::FILE_COMPLETED; }},
        {"a new file for a released file's final path is refused",
         [&] { return m_events.fileEvents("N1").back().errorCode == 1; }},
        {"the released file's bytes stay in place", [&] { return first == readFile(m_folder + "/d1.bin"); }},
        {"another path is taken as before", [&] { return fresh == readFile(m_folder + "/fresh.bin"); }},
        {"no released file completes the group", [&] { return completedEvents == 0; }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.holds()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/again.bin"));
    // The refused file is turned away before the engine ever receives it.
    EXPECT_FALSE(m_handedOut->wasHandedOut("N1"));

    // Once its entry is dequeued, its path is free again.
    m_engine->postCommand(fv_test::QueueingCall::command([group = group(id)] { group->removeFiles({"D1"}); }));
    const std::string replaced = seed("N3", KiB, 9);
    start(id, {details("N3", "d1.bin", KiB)});
    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("N3", CTransferManagerBase::FILE_COMPLETED); }, 60000));
    EXPECT_TRUE(replaced == readFile(m_folder + "/d1.bin"));
}

// A range's channel, with everything it holds, goes once the range is done, while the rest of
// its file still runs; the range's row stays for a restart.
TEST_F(DownloadEngineTest, ADoneRangesChannelGoesWhileTheRestOfItsFileRuns)
{
    Watchdog watchdog("ranges let go of", std::chrono::seconds(110));
    // Twelve parts of 64 KiB make a 768 KiB file with one range and one channel per part.
    constexpr std::size_t kParts = 12;
    const std::string content = patternedBytes(kParts * 64 * KiB, 9);
    m_rest.addMultipartFile(kBucket, "M", content,
                            MultipartLayout{std::vector<std::uint64_t>(kParts, 64 * KiB), true, {}});
    // The last range is never answered: the file runs until the end of the test.
    const std::uint64_t lastOffset = (kParts - 1) * 64 * KiB;
    m_service.faults().add(FaultRule{"GET", storagePathOf("M"), 1, 0, Fault::stall()}.whenHeader(
        "Range", "bytes=" + std::to_string(lastOffset) + "-"));
    const std::int32_t id = createGroup(m_folder, 64 * KiB);
    start(id, {details("M", "m.bin", content.size())});
    ASSERT_TRUE(waitUntil([&] { return m_handedOut->wasHandedOut("M"); }, 30000));

    // One live channel left means that the eleven finished ranges have released theirs while the
    // stalled one is still held.
    EXPECT_TRUE(waitUntil([&] { return m_handedOut->liveChannels("M") == 1; }, 60000))
        << m_handedOut->liveChannels("M") << " of " << kParts << " channels left";
    const auto rows = channelRows("M");
    // Every range keeps its row, the eleven finished ones in the completed state, so a restart
    // knows which ranges to skip.
    EXPECT_EQ(kParts, rows.size());
    EXPECT_EQ(kParts - 1, static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& row) {
                  return row.State == fv_transfers::ITransferChannel::stateCompleted;
              })));
    EXPECT_FALSE(m_events.fileReached("M", CTransferManagerBase::FILE_COMPLETED));
    EXPECT_FALSE(m_handedOut->handedOut("M").expired());
}

TEST_F(DownloadEngineTest, AGroupWhoseFilesWereLetGoOfCompletesOnceAndLeavesNoRow)
{
    Watchdog watchdog("released group", std::chrono::seconds(110));
    std::vector<FileDownloadDetails> files;
    std::vector<std::string> contents;
    // Twelve files of 1 KiB to 12 KiB, each with its own pattern seed, so a mix-up between files
    // shows in the bytes.
    for (int i = 0; i < 12; ++i) {
        const std::string fileId = "R" + std::to_string(i);
        contents.push_back(seed(fileId, (i + 1) * KiB, static_cast<unsigned>(i + 3)));
        files.push_back(details(fileId, fileId + ".bin", (i + 1) * KiB));
    }
    const std::int32_t id = createGroup(m_folder);
    start(id, files);

    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_COMPLETED));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& fileId = files[i].id;
        EXPECT_TRUE(contents[i] == readFile(m_folder + "/" + fileId + ".bin")) << fileId;
        // Each completed file must be released by the engine, not only written to disk.
        EXPECT_TRUE(waitUntil([&] { return m_handedOut->handedOut(fileId).expired(); }, 20000)) << fileId;
    }
    EXPECT_EQ(0, allRows());
    EXPECT_FALSE(anyTempIn(m_folder));
    // Stopped first, so any late second completion would already have been counted.
    m_engine->uninit();
    EXPECT_EQ(1u, groupEvents(id, CTransferManagerBase::GROUP_COMPLETED));
}

TEST_F(DownloadEngineTest, APausedFileContinuesEachUnfinishedRangeAtItsWrittenBytes)
{
    Watchdog watchdog("pause and resume", std::chrono::seconds(110));
    const std::string content = patternedBytes(3 * MiB, 9);
    // Three 1 MiB parts fetched as three ranges, slowed so that all are mid-transfer at the pause.
    m_rest.addMultipartFile(kBucket, "P1", content, MultipartLayout{RestRoutes::evenParts(3 * MiB, MiB), false, {}});
    // Slow enough to be mid-file when paused.
    m_service.faults().add(FaultRule{"GET", "/storage/*", 1, 0, Fault::trickle(16 * KiB, 10)});
    const std::int32_t id = createGroup(m_folder, MiB);
    start(id, {details("P1", "p.bin", 3 * MiB)});
    // All three ranges have started and at least 192 KiB has arrived before the pause.
    ASSERT_TRUE(waitUntil([&] { return storageRanges("P1").size() == 3 && bytesOf("P1") >= 192 * KiB; }, 60000));

    group(id)->pause();
    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_PAUSED));
    // Every range's request has ended: what follows is the resume's.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto requests = m_service.log().forPath(storagePathOf("P1"));
            return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r.finishedAt != 0; });
        },
        30000));
    // The log size marks where the resume's requests begin.
    const std::size_t beforeResume = m_service.log().forPath(storagePathOf("P1")).size();
    // Cleared before the resume so the remaining bytes arrive at full speed.
    m_service.faults().clear();
    group(id)->requestResume(false);

    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_TRUE(content == readFile(m_folder + "/p.bin"));
    const auto resumed = storageRanges("P1", beforeResume);
    ASSERT_FALSE(resumed.empty());
    for (const std::string& range : resumed) {
        const auto startByte = static_cast<std::int64_t>(rangeStart(range));
        // Rounds the start down to its part's boundary; for example a start of 1114112 rounds down
        // to 1048576.
        const std::int64_t offset = startByte / static_cast<std::int64_t>(MiB) * static_cast<std::int64_t>(MiB);
        // Strictly greater means every resumed range kept the bytes it had written; one restarting
        // at its part's boundary would fail here.
        EXPECT_GT(startByte, offset) << range;
    }
}

TEST_F(DownloadEngineTest, AFailedFileErrorsTheGroupWhichTheRestarterResumesToCompletion)
{
    Watchdog watchdog("restarter", std::chrono::seconds(110));
    // A half-second interval lets the restarter retry the errored group well within the deadline.
    CFailedGroupsRestarter::getInstance()->setInterval(std::chrono::milliseconds(500));
    const std::string first = seed("ok1", 16 * KiB);
    const std::string second = seed("missing2", 48 * KiB, 7);
    // Refused until the group is seen waiting for the restarter.
    m_service.faults().add(FaultRule{"GET", detailsPath("missing2"), 1, 0, Fault::statusCode(404)});
    const std::int32_t id = createGroup(m_folder);
    start(id, {details("ok1", "one.bin", 16 * KiB), details("missing2", "two.bin", 48 * KiB)});

    ASSERT_TRUE(waitUntil([&] { return m_events.fileReached("missing2", CTransferManagerBase::FILE_ERRORED); }, 30000));
    const auto fileEvents = m_events.fileEvents("missing2");
    const auto errored = std::find_if(fileEvents.begin(), fileEvents.end(),
                                      [](const auto& e) { return e.state == CTransferManagerBase::FILE_ERRORED; });
    // The error code recorded on the file's first errored event is 5.
    EXPECT_EQ(5, errored->errorCode);
    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_ERRORED));
    // The fault is lifted only once the group is registered with the restarter, so the first retry
    // sees the working service.
    ASSERT_TRUE(waitUntil([&] { return CFailedGroupsRestarter::getInstance()->isRegistered(group(id).get()); }));
    m_service.faults().clear();

    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_TRUE(first == readFile(m_folder + "/one.bin"));
    EXPECT_TRUE(second == readFile(m_folder + "/two.bin"));
    // After completion the group is no longer registered with the restarter.
    EXPECT_FALSE(CFailedGroupsRestarter::getInstance()->isRegistered(group(id).get()));
    EXPECT_EQ(0, allRows());
}

TEST_F(DownloadEngineTest, ACancelledGroupLeavesNothingAndNeverCompletesWhileAnotherCompletes)
{
    Watchdog watchdog("cancel", std::chrono::seconds(110));
    const std::string kept = seed("K1", 512 * KiB, 4);
    seed("cut1", 2 * MiB, 5);
    // Slowed so that the file to be cancelled is still transferring when the cancel lands.
    m_service.faults().add(FaultRule{"GET", storagePathOf("cut1"), 1, 0, Fault::trickle(16 * KiB, 10)});
    const std::string keptFolder = m_folder + "/kept";
    const std::string cancelledFolder = m_folder + "/cancelled";
    // Separate folders let the cancelled group's leftovers be checked apart from the kept group's.
    std::filesystem::create_directories(keptFolder);
    std::filesystem::create_directories(cancelledFolder);
    const std::int32_t keptId = createGroup(keptFolder);
    const std::int32_t cancelledId = createGroup(cancelledFolder);
    start(keptId, {details("K1", "k.bin", 512 * KiB)});
    start(cancelledId, {details("cut1", "c.bin", 2 * MiB)});
    // The cancel is issued only after some bytes have arrived, so there is partial state to clean
    // up.
    ASSERT_TRUE(waitUntil([&] { return bytesOf("cut1") > 0; }, 60000));

    group(cancelledId)->cancel();

    ASSERT_TRUE(waitUntil(
        [&] {
            // At most one dictionary row may remain, which leaves room for the kept group's file
            // still in progress.
            return !anyTempIn(cancelledFolder) && channelRows("cut1").empty() && rows("DownloadFilesDictionary") <= 1;
        },
        30000));
    ASSERT_TRUE(waitForGroup(keptId, CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_TRUE(kept == readFile(keptFolder + "/k.bin"));
    m_engine->uninit();
    EXPECT_FALSE(anyTempIn(m_folder));
    // The cancelled folder holds neither a temporary nor a final file.
    EXPECT_TRUE(folderEntries(cancelledFolder).empty());
    EXPECT_EQ(0, allRows());
    EXPECT_EQ(0u, groupEvents(cancelledId, CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_EQ(1u, groupEvents(keptId, CTransferManagerBase::GROUP_COMPLETED));
}

TEST_F(DownloadEngineTest, ARebuiltGroupNeverRequestsACompletedRangeAgain)
{
    Watchdog watchdog("rebuild", std::chrono::seconds(110));
    const std::string content = patternedBytes(4 * MiB, 10);
    m_rest.addMultipartFile(kBucket, "R1", content, MultipartLayout{RestRoutes::evenParts(4 * MiB, MiB), false, {}});
    // The third range is held back; the others finish.
    m_service.faults().add(FaultRule{"GET", storagePathOf("R1"), 1, 0, Fault::trickle(8 * KiB, 20)}.whenHeader(
        "Range", "bytes=" + std::to_string(2 * MiB) + "-"));
    const std::int32_t id = createGroup(m_folder, MiB);
    start(id, {details("R1", "r.bin", 4 * MiB)});
    // Offsets of the file's channel rows whose stored state is 3.
    const auto doneRows = [&] {
        std::vector<std::uint64_t> offsets;
        for (const auto& row : channelRows("R1"))
            if (row.State == 3)
                offsets.push_back(row.Offset);
        return offsets;
    };
    // Three rows in that state leave only the slowed range at 2 MiB unfinished.
    ASSERT_TRUE(waitUntil([&] { return doneRows().size() == 3; }, 60000));

    // The parts are torn down in place of a process exit; the database rows must still show the
    // same three ranges afterwards.
    tearDownParts();
    const std::vector<std::uint64_t> done = doneRows();
    ASSERT_EQ(3u, done.size());
    m_service.faults().clear();
    const std::size_t before = m_service.log().forPath(storagePathOf("R1")).size();
    // The same 1 MiB threshold as before, so the restored file keeps its four-range layout.
    rebuild(quickRetries(), MiB);

    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_TRUE(content == readFile(m_folder + "/r.bin"));
    const auto ranges = storageRanges("R1", before);
    ASSERT_FALSE(ranges.empty());
    for (const std::string& range : ranges) {
        const std::uint64_t startByte = rangeStart(range);
        // Each new request must fall in the third part; for example a start of 2 MiB plus 300000
        // bytes rounds down to 2 MiB.
        EXPECT_EQ(2 * MiB, startByte / MiB * MiB) << range;
    }
    EXPECT_EQ(0, allRows());
}

TEST_F(DownloadEngineTest, ARebuiltSingleRangeFileContinuesAtItsCheckpoint)
{
    Watchdog watchdog("checkpoint", std::chrono::seconds(110));
    auto environment = quickRetries();
    // Progress is written to the database every 64 KiB or every 20 ms, so a checkpoint is stored
    // early in the slowed transfer.
    environment.checkpoints.bytes = 64 * KiB;
    environment.checkpoints.interval = std::chrono::milliseconds(20);
    // Rebuilt with the checkpoint settings before any group exists.
    tearDownParts();
    build(environment);
    const std::uint64_t size = 2 * MiB;
    const std::string content = seed("S1", size, 11);
    m_service.faults().add(FaultRule{"GET", storagePathOf("S1"), 1, 0, Fault::trickle(16 * KiB, 10)});
    const std::int32_t id = createGroup(m_folder);
    start(id, {details("S1", "s.bin", size)});
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto stored = channelRows("S1");
            // Exactly one row, since a file under the group's threshold is fetched as a single
            // range.
            return stored.size() == 1 && stored.front().BytesWritten > 0;
        },
        60000));

    tearDownParts();
    const auto stored = channelRows("S1");
    ASSERT_EQ(1u, stored.size());
    // Read after teardown, so this is the progress the restored session starts from.
    const std::uint64_t checkpoint = stored.front().BytesWritten;
    ASSERT_GT(checkpoint, 0u);
    m_service.faults().clear();
    const std::size_t before = m_service.log().forPath(storagePathOf("S1")).size();
    rebuild(environment, 0);

    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_COMPLETED));
    const auto ranges = storageRanges("S1", before);
    ASSERT_FALSE(ranges.empty());
    // The first request after the restart resumes exactly at the checkpoint; for example a
    // checkpoint of 131072 gives "bytes=131072-2097151" for the 2 MiB file.
    EXPECT_EQ("bytes=" + std::to_string(checkpoint) + "-" + std::to_string(size - 1), ranges.front());
    // An MD5 digest is compared rather than the 2 MiB strings.
    EXPECT_EQ(md5Hex(content), md5Hex(readFile(m_folder + "/s.bin")));
}

TEST_F(DownloadEngineTest, AUrlExpiredUnderEveryRangeIsRefreshedOnceForAllOfThem)
{
    Watchdog watchdog("expired url", std::chrono::seconds(110));
    const std::string content = patternedBytes(4 * MiB, 12);
    m_rest.addMultipartFile(kBucket, "X1", content, MultipartLayout{RestRoutes::evenParts(4 * MiB, MiB), false, {}});
    // The preparation's URL has expired at the storage while its details still call it valid: each
    // range's first request is refused.
    const std::string expired = m_service.expiredStorageUrl(RestRoutes::fileKey(kBucket, "X1"));
    m_service.faults().add(FaultRule{"GET", detailsPath("X1"), 1, 1, rest_faults::setMember("url", expired)});
    const std::int32_t id = createGroup(m_folder, MiB);
    start(id, {details("X1", "x.bin", 4 * MiB)});

    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_COMPLETED));
    EXPECT_TRUE(content == readFile(m_folder + "/x.bin"));
    const auto requests = m_service.log().forPath(storagePathOf("X1"));
    // Counts the logged requests whose target is a suffix of the expired URL, which are those that
    // used it.
    const auto refused = std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
        return expired.size() >= request.target.size() &&
               expired.compare(expired.size() - request.target.size(), request.target.size(), request.target) == 0;
    });
    EXPECT_GE(refused, 1);
    // The preparation's details and one refresh for the four ranges.
    EXPECT_EQ(2u, m_service.log().forPath(detailsPath("X1")).size());
    EXPECT_EQ(0, allRows());
}

TEST_F(DownloadEngineTest, ADatabaseHeldPastTheBusyTimeOutLeavesRowsThatTheNextRestoreClears)
{
    Watchdog watchdog("database held", std::chrono::seconds(110));
    // The database holder is recreated with a different argument, so the parts built earlier are
    // torn down first and rebuilt on it.
    tearDownParts();
    fv_transfers::CDbHolder::releaseInstance();
    ASSERT_TRUE(fv_transfers::CDbHolder::createInstance(1));
    build(quickRetries());
    const std::string content = patternedBytes(MiB, 13);
    m_rest.addMultipartFile(kBucket, "D1", content, MultipartLayout{RestRoutes::evenParts(MiB, 256 * KiB), false, {}});
    // Slowed so the hold below begins while ranges are still transferring.
    m_service.faults().add(FaultRule{"GET", storagePathOf("D1"), 1, 0, Fault::trickle(16 * KiB, 10)});
    const std::int32_t id = createGroup(m_folder, 256 * KiB);
    start(id, {details("D1", "d.bin", MiB)});
    ASSERT_TRUE(waitUntil([&] { return bytesOf("D1") > 0; }, 60000));

    // Every state write from here on fails: the ranges' done states, the completed file's rows.
    LogCapture log;
    // The hold opens its own connection to the same database file the engine writes.
    auto other = std::make_unique<DatabaseHold>(db().getConnection()->path());
    ASSERT_TRUE(other->held);
    // The group must complete even though its state writes are failing behind the hold.
    ASSERT_TRUE(waitForGroup(id, CTransferManagerBase::GROUP_COMPLETED));
    // Releasing the hold rolls its transaction back so the database is writable again for the next
    // session.
    other.reset();
    EXPECT_GE(log.count("Unable to store the channel state 3"), 1) << log.text();
    EXPECT_GE(log.count("database is locked"), 1) << log.text();
    // Exactly one failure to remove rows, which belongs to the single completed file.
    EXPECT_EQ(1, log.count("Unable to remove the rows of a completed file")) << log.text();
    // Completed means the bytes are in place; only the bookkeeping is behind.
    EXPECT_TRUE(content == readFile(m_folder + "/d.bin"));
    EXPECT_FALSE(anyTempIn(m_folder));
    // Rows remain because their removal failed while the database was held.
    EXPECT_GT(allRows(), 0);

    // The next start finds the file in place and clears the rows, without a byte fetched again.
    tearDownParts();
    m_service.faults().clear();
    // Request counts before the restart, so any new fetch of details or bytes would show as a
    // difference.
    const std::size_t storageBefore = m_service.log().forPath(storagePathOf("D1")).size();
    const std::size_t detailsBefore = m_service.log().forPath(detailsPath("D1")).size();
    rebuild(quickRetries(), 256 * KiB);
    // The restored group reports its completion in the new session.
    ASSERT_TRUE(waitUntil([&] { return groupEvents(id, CTransferManagerBase::GROUP_COMPLETED) == 2; }, 60000));
    EXPECT_EQ(storageBefore, m_service.log().forPath(storagePathOf("D1")).size());
    EXPECT_EQ(detailsBefore, m_service.log().forPath(detailsPath("D1")).size());
    EXPECT_TRUE(content == readFile(m_folder + "/d.bin"));
    // The file's timestamp is unchanged, so the restore left the file as it was.
    EXPECT_EQ(kModified, mtimeMs(m_folder + "/d.bin"));
    // The rows are cleared asynchronously after completion, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return allRows() == 0; }, 20000));
}

namespace {

constexpr std::uint64_t kHeldSize = 64 * KiB;

// Regenerated with the same seed on each call, so separate calls give equal bytes to compare.
std::string heldContent()
{
    return patternedBytes(kHeldSize, 14);
}

std::string heldFirstBytes()
{
    // The first 4096 bytes, which the scripted peer sends before stalling the body.
    return heldContent().substr(0, 4096);
}

// Whether the folder holds a download's temporary file that starts with `bytes`.
bool tempFileStartsWith(const std::string& folder, const std::string& bytes)
{
    // The error_code form of the iterator does not throw, so a missing folder yields no entries
    // and false.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        // A file shorter than the prefix compares unequal, so a partly written temporary file
        // counts only once the whole prefix is on disk.
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".dl") == 0 &&
            readFile(path).compare(0, bytes.size(), bytes) == 0)
            return true;
    }
    return false;
}

// What the test waits for once the peer holds the channel, before it stops the engine.
enum class Then {
    stop,
    stopOnceBytesArrived, // the body's first bytes reached the file: the channel waits for more
    stopOnceRefreshWaits, // the refused URL's refresh is queued where it never runs
};

struct HeldDownload {
    const char* name;
    std::function<StalledPeer()> peer;
    Then then;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const HeldDownload& held, std::ostream* out)
{
    *out << held.name;
}

// Each name becomes the instantiated test's suffix through the name generator, so names must stay
// valid identifiers.
const HeldDownload kHeldDownloads[] = {
    {"ConnectToAFullBacklog", [] { return StalledPeer::unansweredConnect(); }, Then::stop},
    {"TlsHandshakeNeverAnswered", [] { return StalledPeer::unansweredHandshake(); }, Then::stop},
    {"HeadCutMidLine",
     [] {
         return StalledPeer::scripted(Script().readHead().write("HTTP/1.1 206 Partial Con").gate("cut").stall(), "cut");
     },
     Then::stop},
    {"BodyStalls",
     [] {
         // Headers for a 206 answer covering the whole file; 64 KiB gives "bytes 0-65535/65536"
         // and a Content-Length of 65536.
         const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" +
                                  std::to_string(kHeldSize - 1) + "/" + std::to_string(kHeldSize) +
                                  "\r\nContent-Length: " + std::to_string(kHeldSize) + "\r\n\r\n";
         // The first 4096 bytes of the body are sent, then the peer waits at the "body" gate and
         // sends nothing more.
         return StalledPeer::scripted(Script().readHead().write(head + heldFirstBytes()).gate("body").stall(), "body");
     },
     Then::stopOnceBytesArrived},
    {"UrlRefreshNeverReturns", [] { return StalledPeer::refusingOnce(); }, Then::stopOnceRefreshWaits},
};

// Combines the engine fixture with gtest's parameter interface so each blocking step reuses the
// same parts.
class DownloadStopTest : public DownloadEngineTest, public ::testing::WithParamInterface<HeldDownload> {};

} // namespace

// The engine's stop (its thread's uninit, as the manager proxy calls it under its lock) ends a
// channel in whichever step it blocks. The connect time-out, the transfer time-outs and the wait
// for a fresh URL are all far beyond the test's deadline and no peer ever answers, so only the
// stop can end the step.
TEST_P(DownloadStopTest, AStopEndsAChannelHeldInItsStep)
{
    // The held download is a static table entry, so the reference stays valid for the whole test.
    const HeldDownload& held = GetParam();
    Watchdog watchdog(held.name, std::chrono::seconds(110));
    tearDownParts();
    fv_transfers::DownloadFileEnvironment environment = quickRetries();
    // A ten-minute wait for a fresh URL keeps that wait from ending before the stop does.
    environment.urlWait = std::chrono::minutes(10);
    build(environment);
    // Every engine time-out is set far past the watchdog's deadline, so none of them can end the
    // held step.
    m_engine->setTimeouts({600000, 600000, 600000});
    LogCapture log;
    StalledPeer peer = held.peer();
    // The object is stored but the details point at the peer, so every byte request reaches the
    // peer, which never completes it.
    m_service.model().objects().put(RestRoutes::fileKey(kBucket, "H1"), heldContent());
    m_rest.addFile(kBucket, "H1", kHeldSize);
    m_service.faults().add(
        FaultRule{"GET", detailsPath("H1"), 1, 0, rest_faults::setMember("url", peer.url("/object"))});
    start(createGroup(m_folder), {details("H1", "f.bin", kHeldSize)});
    // The peer reports when the channel has reached its blocking step; only then is anything more
    // arranged.
    ASSERT_TRUE(peer.waitUntilHeld(20000));
    if (held.then == Then::stopOnceBytesArrived) {
        ASSERT_TRUE(waitUntil([&] { return tempFileStartsWith(m_folder, heldFirstBytes()); }, 20000));
    }
    if (held.then == Then::stopOnceRefreshWaits) {
        // The refresh asked for after the 403 waits behind a task that holds the only worker.
        ASSERT_TRUE(holdOnlyWorker(*m_executor));
        // Opening the gate lets the peer send its single refusal.
        peer.openGate();
        // The log line shows the refresh was requested before the stop is tested.
        ASSERT_TRUE(waitUntil([&] { return log.count("Trying to fetch new download URL") > 0; }, 20000));
    }

    // The stop runs under a watch, so an uninit that never returns fails the test with this
    // description.
    runWatched(std::string("the stop of a download held by ") + held.name, [this] { m_engine->uninit(); });
    // The engine's thread has ended, so the blocking step was unwound and not left behind.
    EXPECT_FALSE(m_engine->isThreadRunning());
    // Stopped, not failed: the file was never told of a failed channel.
    EXPECT_EQ(0u, m_events.fileEventsInState("H1", CTransferManagerBase::FILE_ERRORED));
}

INSTANTIATE_TEST_SUITE_P(BlockingSteps, DownloadStopTest, ::testing::ValuesIn(kHeldDownloads),
                         [](const ::testing::TestParamInfo<HeldDownload>& info) { return info.param.name; });
