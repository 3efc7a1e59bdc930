// The calls that fill, empty and mark a group (queueFiles, dequeueFile(s), markQueue), as the
// page makes them on the UI thread, against both managers: they never wait for the disk or the
// database, and they take effect in the order they were made.
#include "support/fixtures/DatabaseLock.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "transfers/download/DownloadManagerFixture.h"
#include "transfers/upload/UploadManagerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace fv_test;

namespace {

// The subscriber of either manager, keeping only the completions, counted as they come: a copy
// of every event of 2000 files at each look would cost more than their transfers.
template <typename Manager> class Completions : public Manager::ICallback {
public:
    void onGroupStateChanged(const typename Manager::GroupState& state) override
    {
        if (state.state != CTransferManagerBase::GROUP_COMPLETED)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_groups[state.id].push_back(state.filesCompleted);
        m_changed.notify_all();
    }
    void onFileStateChanged(const CTransferManagerBase::FileState& state) override
    {
        if (state.state != CTransferManagerBase::FILE_COMPLETED)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_files[state.fileId];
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
    std::map<std::string, std::size_t> m_files;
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
    void queueFiles(int groupId, std::vector<File> files) { m_manager->queueFiles(groupId, files); }
    void dequeue(int groupId, std::vector<File> files) { m_manager->dequeueFile(groupId, files); }
    void noMoreFiles(int groupId) { m_manager->markQueue(groupId); }
    bool arrivedIntact(const std::string& uid) { return stored(uid) == localContent(uid); }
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
    void queueFiles(int groupId, std::vector<File> files) { m_manager->queueFiles(groupId, files); }
    void dequeue(int groupId, std::vector<File> files) { m_manager->dequeueFiles(groupId, files); }
    void noMoreFiles(int) {}
    bool arrivedIntact(const std::string& uid) { return readFile(m_folder + "/" + uid + ".bin") == m_contents[uid]; }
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
