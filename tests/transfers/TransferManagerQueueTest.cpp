// The calls that fill, empty and mark a group (queueFiles, dequeueFile(s), markQueue), as the
// page makes them on the UI thread, against both managers: they never wait for the disk or the
// database, and they take effect in the order they were made.
#include "support/fixtures/DatabaseLock.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "transfers/download/DownloadManagerFixture.h"
#include "transfers/upload/UploadManagerFixture.h"

#include <Poco/Data/SQLite/Utility.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace fv_test;

namespace {

// What a group's COMPLETED event said of it.
struct GroupEnd {
    std::int32_t filesCompleted = 0;
    bool empty = false;
    std::uint64_t bytesTotal = 0;

    bool operator==(const GroupEnd& other) const
    {
        return filesCompleted == other.filesCompleted && empty == other.empty && bytesTotal == other.bytesTotal;
    }
};

void PrintTo(const GroupEnd& end, std::ostream* out)
{
    *out << "{files " << end.filesCompleted << ", empty " << end.empty << ", bytes " << end.bytesTotal << "}";
}

// The subscriber of either manager, keeping only the completions, counted as they come: a copy
// of every event of 2000 files at each look would cost more than their transfers.
template <typename Manager> class Completions : public Manager::ICallback {
public:
    void onGroupStateChanged(const typename Manager::GroupState& state) override
    {
        if (state.state != CTransferManagerBase::GROUP_COMPLETED)
            return;
        if (atGroupEnd)
            atGroupEnd();
        std::lock_guard<std::mutex> lock(m_lock);
        m_groups[state.id].push_back(state.filesCompleted);
        m_ends[state.id].push_back(GroupEnd{state.filesCompleted, state.empty, state.bytesTotal});
        m_changed.notify_all();
    }
    // Each COMPLETED event of the group, in order.
    std::vector<GroupEnd> endsOf(int groupId) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_ends.find(groupId);
        return found == m_ends.end() ? std::vector<GroupEnd>{} : found->second;
    }
    bool waitForFile(const std::string& uid, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_files.count(uid) > 0; });
    }

    // Forgets every event so far.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_groups.clear();
        m_ends.clear();
        m_files.clear();
    }

    // Runs on the library's thread as each COMPLETED event comes, before it is counted.
    std::function<void()> atGroupEnd;
    void onFileStateChanged(const CTransferManagerBase::FileState& state) override
    {
        if (state.state != CTransferManagerBase::FILE_COMPLETED)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_files[state.fileId];
        m_changed.notify_all();
    }

    bool waitForGroup(int groupId, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_groups.count(groupId) > 0; });
    }
    // The files completed that each of the group's COMPLETED events carried.
    std::vector<std::int32_t> ofGroup(int groupId) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_groups.find(groupId);
        return found == m_groups.end() ? std::vector<std::int32_t>{} : found->second;
    }
    // How many COMPLETED events the file got.
    std::size_t ofFile(const std::string& uid) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_files.find(uid);
        return found == m_files.end() ? 0 : found->second;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int, std::vector<std::int32_t>> m_groups;
    std::map<int, std::vector<GroupEnd>> m_ends;
    std::map<std::string, std::size_t> m_files;
};

// What the library's database connection does, seen through SQLite's hooks: the tables each
// commit deleted rows from or inserted rows into, and the DELETE statements each thread ran. The hooks run on
// whichever thread runs a statement, under the connection's mutex.
class DatabaseWatch {
public:
    explicit DatabaseWatch(fv_transfers::CDbConnection& connection) : m_connection(connection) { install(this); }
    ~DatabaseWatch() { install(nullptr); }
    DatabaseWatch(const DatabaseWatch&) = delete;
    DatabaseWatch& operator=(const DatabaseWatch&) = delete;

    // The tables each commit so far deleted from, in commit order (commits that deleted nothing
    // left out).
    std::vector<std::set<std::string>> deletingCommits() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_commits;
    }
    // The commits that deleted from `table`.
    std::vector<std::set<std::string>> commitsDeletingFrom(const std::string& table) const
    {
        std::vector<std::set<std::string>> found;
        for (const std::set<std::string>& commit : deletingCommits())
            if (commit.count(table) > 0)
                found.push_back(commit);
        return found;
    }
    // How many commits inserted rows into `table`.
    std::size_t commitsInsertingInto(const std::string& table) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<std::size_t>(
            std::count_if(m_insertingCommits.begin(), m_insertingCommits.end(),
                          [&](const std::set<std::string>& commit) { return commit.count(table) > 0; }));
    }
    std::size_t deleteStatementsOf(std::thread::id thread) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_deletes.find(thread);
        return found == m_deletes.end() ? 0 : found->second;
    }
    std::size_t commitsOf(std::thread::id thread) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_commitsByThread.find(thread);
        return found == m_commitsByThread.end() ? 0 : found->second;
    }

private:
    void install(DatabaseWatch* watch)
    {
        ASSERT_TRUE(m_connection.run("hook", "test", [watch](Poco::Data::Session& session) {
            sqlite3* handle = Poco::Data::SQLite::Utility::dbHandle(session);
            ::sqlite3_update_hook(handle, watch ? &DatabaseWatch::onUpdate : nullptr, watch);
            ::sqlite3_commit_hook(handle, watch ? &DatabaseWatch::onCommit : nullptr, watch);
            ::sqlite3_rollback_hook(handle, watch ? &DatabaseWatch::onRollback : nullptr, watch);
            ::sqlite3_trace_v2(handle, watch ? SQLITE_TRACE_STMT : 0, watch ? &DatabaseWatch::onStatement : nullptr,
                               watch);
        }));
    }
    static void onUpdate(void* self, int operation, const char*, const char* table, sqlite3_int64)
    {
        auto* watch = static_cast<DatabaseWatch*>(self);
        std::lock_guard<std::mutex> lock(watch->m_lock);
        if (operation == SQLITE_DELETE)
            watch->m_open.insert(table);
        else if (operation == SQLITE_INSERT)
            watch->m_openInserts.insert(table);
    }
    static int onCommit(void* self)
    {
        auto* watch = static_cast<DatabaseWatch*>(self);
        std::lock_guard<std::mutex> lock(watch->m_lock);
        ++watch->m_commitsByThread[std::this_thread::get_id()];
        if (!watch->m_open.empty())
            watch->m_commits.push_back(std::move(watch->m_open));
        watch->m_open.clear();
        if (!watch->m_openInserts.empty())
            watch->m_insertingCommits.push_back(std::move(watch->m_openInserts));
        watch->m_openInserts.clear();
        return 0;
    }
    static void onRollback(void* self)
    {
        auto* watch = static_cast<DatabaseWatch*>(self);
        std::lock_guard<std::mutex> lock(watch->m_lock);
        watch->m_open.clear();
        watch->m_openInserts.clear();
    }
    static int onStatement(unsigned, void* self, void* statement, void*)
    {
        auto* watch = static_cast<DatabaseWatch*>(self);
        const char* sql = ::sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (!sql || std::string(sql).rfind("DELETE", 0) != 0)
            return 0;
        std::lock_guard<std::mutex> lock(watch->m_lock);
        ++watch->m_deletes[std::this_thread::get_id()];
        return 0;
    }

    fv_transfers::CDbConnection& m_connection;
    mutable std::mutex m_lock;
    std::set<std::string> m_open; // the tables the transaction under way deleted from
    std::vector<std::set<std::string>> m_commits;
    std::set<std::string> m_openInserts; // the tables the transaction under way inserted into
    std::vector<std::set<std::string>> m_insertingCommits;
    std::map<std::thread::id, std::size_t> m_deletes;
    std::map<std::thread::id, std::size_t> m_commitsByThread;
};

} // namespace

// Either manager's fixture with a manager subscribed to `completions`, eight transfers at once.
template <typename Fixture, typename Manager> class ManagerSide : public Fixture {
protected:
    // The manager goes before its subscriber.
    ~ManagerSide() override { this->m_manager.reset(); }

    // A manager whose engine does not run yet.
    void makeStopped()
    {
        this->makeManager();
        this->m_manager->subscribeToEvents(&completions);
        auto configuration = this->m_manager->getConfiguration();
        configuration.maxConcurrentTransfers = 8;
        ASSERT_EQ(0, this->m_manager->setConfiguration(configuration));
    }
    void startup() { this->m_manager->startup(); }
    void start()
    {
        makeStopped();
        startup();
    }
    void end() { this->m_manager.reset(); }
    std::string databasePath() { return this->db().getConnection()->path(); }

    Completions<Manager> completions;
};

// The upload manager as these tests drive it: a file is a local file, its end is the service's
// stored copy, and only a marked group completes.
class UploadSide : public ManagerSide<UploadManagerFixture, CUploadManager> {
protected:
    using File = CUploadManager::FileDesc;

    static std::string uidOf(const File& file) { return file.fileUid; }
    File file(const std::string& uid, std::uint64_t size) { return localFile(uid, size, static_cast<unsigned>(size)); }
    static constexpr const char* kGroupsTable = "GroupsDictionary";
    static constexpr const char* kFilesTable = "FilesDictionary";

    void queueFiles(int groupId, std::vector<File> files) { m_manager->queueFiles(groupId, files); }
    void dequeue(int groupId, std::vector<File> files) { m_manager->dequeueFile(groupId, files); }
    void noMoreFiles(int groupId) { m_manager->markQueue(groupId); }
    // Every file sent stops after some of its bytes, until its request is given up.
    void holdEveryTransfer()
    {
        m_service.faults().add(FaultRule{"PUT", "/storage/*", 1, 0, Fault::stallRequest(64 * KiB)});
    }
    bool arrivedIntact(const std::string& uid) { return stored(uid) == localContent(uid); }
    // A request of its bytes reached the storage.
    bool transferStarted(const std::string& uid)
    {
        return !m_service.log().forPath(m_service.storagePath(RestRoutes::fileKey(kBucket, uid)), "PUT").empty();
    }
    // Any of its bytes sent to the storage.
    bool transferred(const std::string& uid)
    {
        return stored(uid).has_value() ||
               !m_service.log().forPath(m_service.storagePath(RestRoutes::fileKey(kBucket, uid)), "PUT").empty();
    }
};

// The download manager as these tests drive it: a file is an object at the service, its end the
// local copy, and a group completes once its files are done.
class DownloadSide : public ManagerSide<DownloadManagerFixture, CDownloadManager> {
protected:
    using File = FileDownloadDetails;

    int createGroup() { return DownloadManagerFixture::createGroup(); }
    static std::string uidOf(const File& file) { return file.id; }
    File file(const std::string& uid, std::uint64_t size)
    {
        m_contents[uid] = seed(uid, size, static_cast<unsigned>(size));
        return details(uid, uid + ".bin", size);
    }
    static constexpr const char* kGroupsTable = "DownloadGroupsDictionary";
    static constexpr const char* kFilesTable = "DownloadFilesDictionary";

    void queueFiles(int groupId, std::vector<File> files) { m_manager->queueFiles(groupId, files); }
    void dequeue(int groupId, std::vector<File> files) { m_manager->dequeueFiles(groupId, files); }
    void noMoreFiles(int) {}
    void holdEveryTransfer()
    {
        m_service.faults().add(FaultRule{"GET", "/storage/*", 1, 0, Fault::stallMidBody(64 * KiB)});
    }
    bool arrivedIntact(const std::string& uid) { return readFile(m_folder + "/" + uid + ".bin") == m_contents[uid]; }
    bool transferStarted(const std::string& uid) { return !storageGets(uid).empty(); }
    // Any of its bytes asked for, or a file of it in the folder (the final one, or a temporary
    // one beside it).
    bool transferred(const std::string& uid)
    {
        const auto entries = folderEntries(m_folder);
        return !storageGets(uid).empty() || std::any_of(entries.begin(), entries.end(), [&](const std::string& name) {
            return name.rfind(uid + ".bin", 0) == 0;
        });
    }

private:
    std::map<std::string, std::string> m_contents;
};

template <typename Side> class TransferManagerQueueTest : public Side {
protected:
    using File = typename Side::File;

    // `count` small files of distinct sizes, "F0" onwards.
    std::vector<File> files(std::size_t count)
    {
        std::vector<File> made;
        for (std::size_t index = 0; index < count; ++index)
            made.push_back(this->file("F" + std::to_string(index), 100 + index % 400));
        return made;
    }

    // Makes `calls` on a thread of their own while another program holds the database's write
    // lock; true when they returned before the lock was let go. The lock is held until they
    // return, or at most 30 s (far less than the library's wait for a busy database), so calls
    // that wait for the database show as a failure rather than a hang.
    bool returnWhileTheDatabaseIsHeld(const std::function<void()>& calls)
    {
        DatabaseLock lock(this->databasePath(), std::chrono::milliseconds(10000));
        EXPECT_TRUE(lock.held());
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            calls();
            returned = true;
        });
        const bool inTime = waitUntil([&] { return returned.load(); }, 30000);
        lock.release();
        caller.join();
        return inTime;
    }

    // The group completes, once, with the files whose index is not in `removed`: each of them
    // completed once and arrived as it is; the removed ones never completed nor moved a byte.
    void expectCompletedWithout(int groupId, const std::vector<File>& files, const std::set<std::size_t>& removed,
                                std::chrono::seconds timeout)
    {
        ASSERT_TRUE(this->completions.waitForGroup(groupId, timeout));
        for (std::size_t index = 0; index < files.size(); ++index) {
            const std::string uid = Side::uidOf(files[index]);
            if (removed.count(index) > 0) {
                EXPECT_EQ(0u, this->completions.ofFile(uid)) << uid;
                EXPECT_FALSE(this->transferred(uid)) << uid;
            } else {
                EXPECT_EQ(1u, this->completions.ofFile(uid)) << uid;
                EXPECT_TRUE(this->arrivedIntact(uid)) << uid;
            }
        }
        // Never completed empty, nor twice.
        EXPECT_EQ(std::vector<std::int32_t>{static_cast<std::int32_t>(files.size() - removed.size())},
                  this->completions.ofGroup(groupId));
    }
};

struct SideNames {
    template <typename Side> static std::string GetName(int)
    {
        return std::is_same<Side, UploadSide>::value ? "Upload" : "Download";
    }
};

using Sides = ::testing::Types<UploadSide, DownloadSide>;
TYPED_TEST_SUITE(TransferManagerQueueTest, Sides, SideNames);

TYPED_TEST(TransferManagerQueueTest, CallsReturnWhileAnotherProgramHoldsTheDatabaseAndEveryFileFollowsOnceItLetsGo)
{
    // 2000 transfers take ThreadSanitizer's build on a busy machine two minutes; the suite's
    // time is 120 s per test.
    Watchdog watchdog("queue with the database held", std::chrono::seconds(330));
    this->start();
    const int id = this->createGroup();
    ASSERT_GE(id, 0);
    const auto files = this->files(2000);

    ASSERT_TRUE(this->returnWhileTheDatabaseIsHeld([&] {
        this->queueFiles(id, files);
        this->noMoreFiles(id);
    })) << "the calls waited for the database";

    ASSERT_NO_FATAL_FAILURE(this->expectCompletedWithout(id, files, {}, std::chrono::seconds(280)));
}

// The database held keeps the engine inside the queue's work until every call is made, so the
// later calls are waiting before it could start a file.
TYPED_TEST(TransferManagerQueueTest, CallsOnAGroupTakeEffectInTheOrderTheyWereMade)
{
    Watchdog watchdog("calls in order", std::chrono::seconds(100));
    this->start();
    const int id = this->createGroup();
    ASSERT_GE(id, 0);
    const auto files = this->files(6);

    ASSERT_TRUE(this->returnWhileTheDatabaseIsHeld([&] {
        this->queueFiles(id, files);
        this->dequeue(id, {files[1], files[4]});
        this->noMoreFiles(id);
    })) << "the calls waited for the database";

    ASSERT_NO_FATAL_FAILURE(this->expectCompletedWithout(id, files, {1, 4}, std::chrono::seconds(60)));
}

// Before startup the calls wait for the engine, all of them, and then run in their order.
TYPED_TEST(TransferManagerQueueTest, CallsMadeBeforeStartupWaitForItAndThenTakeEffectInTheirOrder)
{
    Watchdog watchdog("calls before startup", std::chrono::seconds(100));
    this->makeStopped();
    const int id = this->createGroup();
    ASSERT_GE(id, 0);
    const auto files = this->files(3);
    this->queueFiles(id, files);
    this->dequeue(id, {files[1]});
    this->noMoreFiles(id);
    this->startup();

    ASSERT_NO_FATAL_FAILURE(this->expectCompletedWithout(id, files, {1}, std::chrono::seconds(60)));
}

// A manager that ends before its engine reached the calls carries them out as it goes: nothing
// the page queued is lost, and the next run finishes it.
TYPED_TEST(TransferManagerQueueTest, CallsTheEngineNeverReachedAreCarriedOutAsTheManagerEnds)
{
    Watchdog watchdog("calls at the end", std::chrono::seconds(100));
    this->makeStopped();
    const int id = this->createGroup();
    ASSERT_GE(id, 0);
    const auto files = this->files(2);
    this->queueFiles(id, files);
    this->noMoreFiles(id);
    this->end();

    this->start();
    ASSERT_NO_FATAL_FAILURE(this->expectCompletedWithout(id, files, {}, std::chrono::seconds(60)));
}

// What a group says at its end, for calls that empty it and fill it again: it never completes
// while a call on it waits for the engine or a file of it is queued or running, and its last end
// is the one with its files. Emptied by a dequeue that ran before the next queueing came, it may
// complete empty in between; the file then brings it back, and it completes again with it.
TYPED_TEST(TransferManagerQueueTest, AGroupCompletesOnceAtTheEndOfItsFilesWhateverWasDequeuedOnTheWay)
{
    Watchdog watchdog("group ends", std::chrono::seconds(300));
    // Below the upload's multipart size: one request carries the file.
    const std::uint64_t size = 3 * MiB;
    enum class Step { queue, dequeue, untilBytesMoved, startup };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool held;      // every transfer of the file stops after some of its bytes
        bool delivered; // the file arrives, and the group ends with it
        bool upload;    // the case holds for uploads too
    } cases[] = {
        // An upload's dequeue still reports the file cancelled at the service after its next
        // instance has started, which then refuses that instance: the upload side waits for that
        // order to be kept.
        {"queued, dequeued and queued again back to back on a running manager",
         {Step::startup, Step::queue, Step::dequeue, Step::queue},
         false,
         true,
         false},
        {"queued, dequeued and queued again before the start",
         {Step::queue, Step::dequeue, Step::queue, Step::startup},
         false,
         true,
         false},
        // The group that delivered nothing says so, with nothing left in its totals.
        {"dequeued after some bytes moved",
         {Step::startup, Step::queue, Step::untilBytesMoved, Step::dequeue},
         true,
         false,
         true},
    };
    const GroupEnd emptied{0, true, 0};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.upload && std::is_same<TypeParam, UploadSide>::value)
            continue;
        const std::string uid = "A" + std::to_string(index++);
        this->m_service.faults().clear();
        if (c.held)
            this->holdEveryTransfer();
        this->makeStopped();
        const int id = this->createGroup();
        ASSERT_GE(id, 0);
        const auto file = this->file(uid, size);
        for (const Step step : c.steps) {
            switch (step) {
            case Step::queue: this->queueFiles(id, {file}); break;
            case Step::dequeue: this->dequeue(id, {file}); break;
            case Step::startup: this->startup(); break;
            case Step::untilBytesMoved:
                ASSERT_TRUE(waitUntil([&] { return this->transferStarted(uid); }, 60000));
                break;
            }
        }
        this->noMoreFiles(id);

        const GroupEnd last = c.delivered ? GroupEnd{1, true, size} : emptied;
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::vector<GroupEnd> ends = this->completions.endsOf(id);
                return !ends.empty() && ends.back() == last;
            },
            90000));
        EXPECT_EQ(c.delivered ? 1u : 0u, this->completions.ofFile(uid));
        if (c.delivered) {
            EXPECT_TRUE(this->arrivedIntact(uid));
        }
        // Nothing of the group is left once it ended.
        EXPECT_TRUE(waitUntil([&] { return this->allRows() == 0; }, 30000)) << this->allRows();
        this->end();
        // No end came after the last, and the ends before it were of the group emptied.
        std::vector<GroupEnd> ends = this->completions.endsOf(id);
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(last, ends.back());
        ends.pop_back();
        EXPECT_EQ(std::vector<GroupEnd>(ends.size(), emptied), ends);
        this->completions.clear();
    }
}

// The rows of the group's last file and the group's own row go in one commit, and the group's
// COMPLETED is sent after it: a kill at any instant leaves the group with its file, or nothing.
TYPED_TEST(TransferManagerQueueTest, TheLastFilesRowsGoWithTheGroupsRowInOneCommitBeforeItsCompletion)
{
    Watchdog watchdog("last rows", std::chrono::seconds(100));
    this->start();
    DatabaseWatch watch(*this->db().getConnection());
    std::atomic<std::int64_t> rowsAtEnd{-1};
    this->completions.atGroupEnd = [&] { rowsAtEnd = this->rows(TypeParam::kGroupsTable); };
    const int id = this->createGroup();
    ASSERT_GE(id, 0);
    this->queueFiles(id, {this->file("A", 300 * KiB)});
    this->noMoreFiles(id);
    ASSERT_TRUE(this->completions.waitForGroup(id, std::chrono::seconds(60)));
    EXPECT_EQ(0, rowsAtEnd.load());

    const auto groupCommits = watch.commitsDeletingFrom(TypeParam::kGroupsTable);
    ASSERT_EQ(1u, groupCommits.size());
    EXPECT_EQ(1u, groupCommits.front().count(TypeParam::kFilesTable));
    EXPECT_TRUE(watch.commitsDeletingFrom(TypeParam::kFilesTable).size() == 1u);
    this->completions.atGroupEnd = nullptr;
}

// Cancelling a group of many files removes every row, with a handful of statements on the
// caller's thread rather than one or two per file.
TYPED_TEST(TransferManagerQueueTest, CancellingAGroupOfManyFilesRemovesItsRowsInOneCommit)
{
    Watchdog watchdog("cancel many", std::chrono::seconds(300));
    const std::size_t count = 5000;
    this->start();
    const int id = this->createGroup();
    ASSERT_GE(id, 0);
    // Paused, the files are stored and wait: none moves a byte or leaves its rows meanwhile.
    this->m_manager->pauseGroup(id);
    this->queueFiles(id, this->files(count));
    ASSERT_TRUE(
        waitUntil([&] { return this->rows(TypeParam::kFilesTable) == static_cast<std::int64_t>(count); }, 240000))
        << this->rows(TypeParam::kFilesTable);

    DatabaseWatch watch(*this->db().getConnection());
    const auto began = std::chrono::steady_clock::now();
    this->m_manager->cancelGroup(id);
    const auto took = std::chrono::steady_clock::now() - began;
    std::cout << "cancelGroup of " << count << " files took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms on the caller's thread"
              << std::endl;
    EXPECT_LE(watch.commitsOf(std::this_thread::get_id()), 1u);
    // The files' rows, their channels' and the group's (its parameters' with it).
    EXPECT_LE(watch.deleteStatementsOf(std::this_thread::get_id()), 4u);
    EXPECT_TRUE(waitUntil([&] { return this->allRows() == 0; }, 60000)) << this->allRows();
}

// The rows of a queueing's files are stored a batch at a time, each batch in one commit with its
// count, not one commit a file: a kill keeps a batch whole or counts it as lost.
TYPED_TEST(TransferManagerQueueTest, AQueueingStoresEachBatchOfItsFilesInOneCommit)
{
    Watchdog watchdog("one commit a batch", std::chrono::seconds(300));
    // Three batches.
    const std::size_t count = 600;
    this->start();
    const int id = this->createGroup();
    ASSERT_GE(id, 0);
    // Paused, the files are stored and wait: none leaves its rows meanwhile.
    this->m_manager->pauseGroup(id);
    DatabaseWatch watch(*this->db().getConnection());
    this->queueFiles(id, this->files(count));
    ASSERT_TRUE(
        waitUntil([&] { return this->rows(TypeParam::kFilesTable) == static_cast<std::int64_t>(count); }, 240000))
        << this->rows(TypeParam::kFilesTable);

    EXPECT_LE(watch.commitsInsertingInto(TypeParam::kFilesTable), 3u);
}
