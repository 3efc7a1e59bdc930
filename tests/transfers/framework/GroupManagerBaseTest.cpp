/*
 * Tests the shared group registry against a real download database. TestManager supplies the hooks
 * the registry calls: it copies rows from the loader's snapshot, reads the largest stored GroupId,
 * and builds PlainGroup objects that record what restore did to them. The tests check that
 * restored groups come back with their stored pause and retry state. They also check that new ids
 * start after the stored or snapshotted maximum, that a failed row insert uses up no id, and that
 * lookups and removals stay consistent while other threads add groups.
 */
#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "framework/GroupRegistry.h"
#include "transfers/framework/InertTransferGroup.h"
#include "transfers/db/DbTestSupport.h"

#include <Poco/Data/Extraction.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace fv_transfers;

namespace {

// Group that only records the calls restore makes, so tests can read back what the registry
// applied to it; the fields are atomic because the concurrency test touches groups from several
// threads.
class PlainGroup : public fv_test::InertTransferGroup {
public:
    using InertTransferGroup::InertTransferGroup;

    void pause() override { paused = true; }
    bool isPaused() override { return paused; }
    void restoreFilesFromDb() override { ++filesRestored; }
    // Keeps the save flag as well as the value; the restore test expects false, because restoring
    // a counter read from the database need not write it back.
    void setRetryCounterLocked(std::uint32_t value, bool save) override
    {
        retryCounter = value;
        retryCounterSaved = save;
    }

    std::atomic<bool> paused{false};
    std::atomic<int> filesRestored{0};
    std::atomic<std::uint32_t> retryCounter{0};
    std::atomic<bool> retryCounterSaved{false};
};

// Builds plain groups and, like the download manager, stores a new group's row and fails when it
// cannot.
class TestManager : public fv_transfers::CGroupRegistry<fv_transfers::ITransferGroup> {
public:
    // Without a holder, createGroup skips the database and selectMaxStoredGroupId reports failure,
    // so tests using the default exercise only the in-memory list.
    explicit TestManager(std::shared_ptr<CDbHolder> holder = nullptr) : m_holder(std::move(holder)) {}

    // Returned from collectGroupInfos after the rows are copied, so a test can report an unread
    // snapshot even when the loader holds rows.
    bool snapshotRead = true; // what the loader answered
    std::uint64_t configuredValue = 0;
    bool configuredFlag = false;

protected:
    // Stores the value and flag passed to restoreGroups so tests can check they reach each
    // restored group unchanged, e.g. 123 and true.
    GroupPtr configureGroup(const CGroupsDbInfoBase::GroupInfo& row, std::uint64_t value, bool flag) override
    {
        configuredValue = value;
        configuredFlag = flag;
        return std::make_shared<PlainGroup>(row.GroupId, row.BucketUid);
    }

    // Returns nullptr, which makes addGroup answer -1, when the params are not marked new or the
    // insert fails, for example because a row with this GroupId already exists.
    GroupPtr createGroup(GroupInitParams& params) override
    {
        if (m_holder) {
            CDbDownloadGroupInfoAggregator::GroupInfo row;
            row.GroupId = params.groupId;
            row.BucketUid = params.bucketId;
            if (!params.isNew || !m_holder->getDownloadGroupInfoAggregator()->insert(row))
                return nullptr;
        }
        return std::make_shared<PlainGroup>(params.groupId, params.bucketId);
    }

    bool collectGroupInfos(CDbDataLoader& loader, std::vector<GroupInfoPtr>& rows) override
    {
        for (const auto& row : loader.downloadGroups())
            rows.push_back(std::make_shared<CDbDownloadGroupInfoAggregator::GroupInfo>(row));
        return snapshotRead;
    }

    // COALESCE makes an empty table read as -1, so the next id is 0; a missing holder or a failed
    // query returns false and leaves maxGroupId untouched.
    bool selectMaxStoredGroupId(std::int32_t& maxGroupId) override
    {
        std::vector<Poco::Int32> ids;
        const bool read = m_holder && m_holder->getConnection()->run("select from", "test", [&](auto& session) {
            session << "SELECT COALESCE(MAX(GroupId), -1) FROM DownloadGroupsDictionary",
                Poco::Data::Keywords::into(ids), Poco::Data::Keywords::now;
        });
        if (!read || ids.empty())
            return false;
        maxGroupId = ids.front();
        return true;
    }

private:
    std::shared_ptr<CDbHolder> m_holder;
};

// Writes a row straight to the database, bypassing the registry; the bucket id is derived from the
// id, e.g. 5 gives "b5".
void storeGroup(CDbHolder& holder, std::int32_t id, bool paused = false, std::uint32_t retries = 0)
{
    CDbDownloadGroupInfoAggregator::GroupInfo row;
    row.GroupId = id;
    row.BucketUid = "b" + std::to_string(id);
    row.Paused = paused;
    row.RetryCount = retries;
    ASSERT_TRUE(holder.getDownloadGroupInfoAggregator()->insert(row));
}

GroupInitParams newParams(const std::string& bucketId)
{
    GroupInitParams params;
    params.bucketId = bucketId;
    return params;
}

// Valid only because every group TestManager builds, restored or created, is a PlainGroup.
PlainGroup& plain(const CGroupManagerBase::GroupPtr& group)
{
    return static_cast<PlainGroup&>(*group);
}

struct GroupManagerBase : ::testing::Test {
    fv_test::TempDir dir;
    std::shared_ptr<CDbHolder> holder = std::make_shared<CDbHolder>(dir.file("fv_transfers_v8.db"));

    // The loader is a process-wide singleton, so each test drops its snapshot to keep it out of
    // the next test.
    void TearDown() override { CDbDataLoader::getInstance().releaseDownloadData(); }
};

} // namespace

TEST_F(GroupManagerBase, RestoredGroupsComeBackAsStoredAndNewIdsStartAboveThem)
{
    // Stored groups 3 and 7, so the next free id must be 7 + 1 = 8.
    storeGroup(*holder, 3, false, 4);
    storeGroup(*holder, 7, true, 0);
    ASSERT_TRUE(CDbDataLoader::getInstance().loadDownloadData(*holder));
    TestManager manager(holder);

    manager.restoreGroups(123, true);

    const auto groups = manager.getGroups();
    ASSERT_EQ(2u, groups.size());
    EXPECT_EQ(3, groups.front()->getGroupId());
    EXPECT_EQ(7, groups.back()->getGroupId());
    EXPECT_FALSE(plain(groups.front()).paused);
    EXPECT_TRUE(plain(groups.back()).paused);
    EXPECT_EQ(4u, plain(groups.front()).retryCounter.load());
    EXPECT_FALSE(plain(groups.front()).retryCounterSaved);
    EXPECT_EQ(1, plain(groups.front()).filesRestored.load());
    EXPECT_EQ(123u, manager.configuredValue);
    EXPECT_TRUE(manager.configuredFlag);

    auto params = newParams("new");
    EXPECT_EQ(8, manager.addGroup(params));
    EXPECT_TRUE(params.isNew);
}

TEST_F(GroupManagerBase, WithoutStoredGroupsTheFirstIdIsZero)
{
    ASSERT_TRUE(CDbDataLoader::getInstance().loadDownloadData(*holder));
    TestManager manager(holder);
    manager.restoreGroups(0, false);
    auto params = newParams("a");
    EXPECT_EQ(0, manager.addGroup(params));
    EXPECT_EQ(1, manager.addGroup(params));
}

// Stored ids 0 and 5 with an unread snapshot: the next id must come from the stored maximum, 5 + 1
// = 6, not from the empty snapshot, which would give 0.
TEST_F(GroupManagerBase, AFailedSnapshotTakesTheNextIdFromTheStoredMaximum)
{
    const std::string path = dir.file("busy.db");
    {
        // Scoped so the writer is destroyed before the same file is opened again below.
        CDbHolder writer(path);
        storeGroup(writer, 0);
        storeGroup(writer, 5);
    }
    auto busy = std::make_shared<CDbHolder>(path, 1, std::chrono::milliseconds(1000));
    // The loader's own failure (a file held by another program) is its tests' concern; here it
    // answered "not read" with an empty snapshot while ids are stored.
    CDbHolder empty(dir.file("empty.db"));
    ASSERT_TRUE(CDbDataLoader::getInstance().loadDownloadData(empty));
    TestManager manager(busy);
    manager.snapshotRead = false;

    manager.restoreGroups(0, false);

    EXPECT_EQ(0u, manager.getGroupsCount());
    auto params = newParams("new");
    EXPECT_EQ(6, manager.addGroup(params));
    // Two stored rows plus the one addGroup inserted.
    EXPECT_EQ(3, fv_test::countRows(*busy->getConnection(), "DownloadGroupsDictionary"));
}

// Id 0 is taken by a row behind the snapshot, so the insert for id 0 fails and addGroup gives -1.
// Once that row is gone, the same id 0 is handed out again, which shows a failed add does not
// advance the counter.
TEST_F(GroupManagerBase, AFailedInsertGivesNoIdAndTheNextGroupGetsIt)
{
    ASSERT_TRUE(CDbDataLoader::getInstance().loadDownloadData(*holder));
    TestManager manager(holder);
    manager.restoreGroups(0, false);
    // A row the snapshot did not see holds the next id.
    storeGroup(*holder, 0);

    auto params = newParams("a");
    EXPECT_EQ(-1, manager.addGroup(params));
    EXPECT_EQ(0u, manager.getGroupsCount());

    ASSERT_TRUE(holder->getDownloadGroupInfoAggregator()->removeByGroupId(0));
    EXPECT_EQ(0, manager.addGroup(params));
    EXPECT_EQ(1u, manager.getGroupsCount());
}

// No holder here, so ids come only from the in-memory counter, starting at 0.
TEST_F(GroupManagerBase, LookupsFollowCreationOrder)
{
    TestManager manager;
    auto a = newParams("same");
    auto b = newParams("other");
    ASSERT_EQ(0, manager.addGroup(a));
    ASSERT_EQ(1, manager.addGroup(b));
    ASSERT_EQ(2, manager.addGroup(a));

    // Two groups share the bucket "same"; the lookup answers the earliest one, 0, and after 0 is
    // removed it answers 2.
    EXPECT_EQ(0, manager.findGroupByBucketId("same"));
    EXPECT_EQ(-1, manager.findGroupByBucketId("none"));
    const auto second = manager.findGroupById(1);
    ASSERT_TRUE(second);
    EXPECT_EQ("other", second->getBucketIdRef());
    EXPECT_FALSE(manager.findGroupById(9));

    CGroupManagerBase::GroupList excluded{manager.findGroupById(0), second};
    EXPECT_EQ(2, manager.findGroupNotIn(excluded)->getGroupId());
    excluded.push_back(manager.findGroupById(2));
    EXPECT_FALSE(manager.findGroupNotIn(excluded));

    manager.removeGroup(manager.findGroupById(0));
    EXPECT_EQ(2, manager.findGroupByBucketId("same"));
    // findGroupById(0) now returns an empty pointer, and removeGroup must ignore it.
    manager.removeGroup(manager.findGroupById(0)); // gone already: nothing
    EXPECT_EQ(2u, manager.getGroupsCount());
}

// The adder must still get ids 0 to 1999 in order while another thread walks and removes groups
// and a third reads. Once adds finish, the remover empties the list, so the final count of 0 also
// checks that no group was lost or left behind.
TEST_F(GroupManagerBase, ConcurrentAddsWalksAndRemovalsKeepTheListWhole)
{
    TestManager manager;
    constexpr int kGroups = 2000;
    std::atomic<bool> addsDone{false};
    // Written only by the adder and read after join, so it needs no lock.
    std::vector<std::int32_t> ids;
    // All three start together, so their calls overlap.
    std::atomic<int> ready{0};
    auto startTogether = [&ready] {
        ++ready;
        while (ready.load() < 3)
            std::this_thread::yield();
    };

    std::thread adder([&] {
        startTogether();
        for (int i = 0; i < kGroups; ++i) {
            auto params = newParams("b" + std::to_string(i % 7));
            ids.push_back(manager.addGroup(params));
        }
        addsDone = true;
    });
    std::thread remover([&] {
        // The engine walks the list and drops finished groups.
        CGroupManagerBase::GroupList served;
        startTogether();
        // The loop stops only once every add is done and the list is empty; checking addsDone
        // first avoids quitting while the adder is still adding groups.
        while (!addsDone || manager.getGroupsCount() != 0) {
            auto group = manager.findGroupNotIn(served);
            if (!group) {
                // Every remaining group was already visited, so the walk starts a new pass.
                served.clear();
                continue;
            }
            served.push_back(group);
            // While adds continue, only even ids are removed; after they finish, every group
            // visited is removed so the list drains.
            if (group->getGroupId() % 2 == 0 || addsDone)
                manager.removeGroup(manager.findGroupById(group->getGroupId()));
        }
    });
    std::thread reader([&] {
        startTogether();
        while (!addsDone) {
            manager.findGroupByBucketId("b3");
            manager.getGroups();
        }
    });
    adder.join();
    remover.join();
    reader.join();

    ASSERT_EQ(static_cast<std::size_t>(kGroups), ids.size());
    for (int i = 0; i < kGroups; ++i)
        EXPECT_EQ(i, ids[static_cast<std::size_t>(i)]);
    EXPECT_EQ(0u, manager.getGroupsCount());
}
