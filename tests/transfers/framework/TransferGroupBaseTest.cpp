#include "db/DbHolder.h"
#include "db/FilesDbInfo.h"
#include "db/GroupsDbInfo.h"
#include "framework/TransferFile.h"
#include "framework/TransferGroupBase.h"
#include "records/UploadGroupState.h"
#include "support/fixtures/EventRecorder.h"
#include "transfers/db/DbTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace fv_transfers;

namespace {

using FileState = CTransferManagerBase::FileState;

// A file as the group sees it: it only counts what the group asks of it.
struct CountingFile : ITransferFile {
    void getFileUid(std::string&) override {}
    void getBucketId(std::string&) override {}
    int getGroupId() override { return 1; }
    void getActiveChannels(std::vector<std::shared_ptr<ITransferChannel>>&) override {}
    void callLocked() override {}

    void cancel() { ++cancels; }
    bool removeFromDb()
    {
        ++rowRemovals;
        return true;
    }

    std::atomic<int> cancels{0};
    std::atomic<int> releases{0};
    std::atomic<int> rowRemovals{0};
    std::atomic<int> errorResets{0};
};

struct PlainDetails {
    std::string uid;
};

struct RecordingCallback {
    void onGroupStateChanged(const UploadGroupState& state) { groups.record(state); }
    void onFileStateChanged(const FileState& state) { files.record(state); }

    fv_test::EventRecorder<UploadGroupState> groups;
    fv_test::EventRecorder<FileState> files;
};

// Takes the group's commands as the engine thread would post them, and keeps them.
class PostingEngine : public ITransferEngineCallback {
public:
    using FileList = std::vector<std::shared_ptr<CountingFile>>;

    void resumeGroup(std::int32_t, bool) override {}
    bool hasChannelsOfFile(const ITransferFile*) const override { return false; }
    void cancelFiles(const FileList& files) { cancelled.record(files.size()); }
    void pauseFiles(const FileList&) {}
    void resumeFiles(const FileList&) {}
    void wakeUp() { ++wakeUps; }

    fv_test::EventRecorder<std::size_t> cancelled;
    std::atomic<int> wakeUps{0};
};

struct PlainTraits {
    using Callback = RecordingCallback;
    using File = CountingFile;
    using Details = PlainDetails;
    using Engine = PostingEngine;
    using State = UploadGroupState;
    using Table = CGroupsDbInfo;
    using StoredFile = CFilesDbInfo::FileInfo;

    static constexpr const char* kNoun = "Plain";
    static constexpr const char* kKind = "plain";
    static constexpr const char* kTransferring = "moving";
    static constexpr const char* kResumeLogName = "PlainGroup::resumeGroupAsync";
    static constexpr bool kErroredEventKeepsProgress = true;

    static const std::string& uidOf(const Details& details) { return details.uid; }
    static void release(File& file) { ++file.releases; }
    static void resetError(File& file) { ++file.errorResets; }
    static std::shared_ptr<Table> processTable() { return CDbHolder::getInstance()->getGroupsDbInfo(); }
    static const std::vector<StoredFile>& storedFiles(const CDbDataLoader& loader) { return loader.uploadFiles(); }
};

// The direction's half done the simplest way: a new file is always made unless told to fail.
class PlainGroup : public CTransferGroupBase<PlainTraits> {
public:
    PlainGroup(std::shared_ptr<CGroupsDbInfo> table, RecordingCallback* callback, PostingEngine* engine, bool isNew,
               std::int32_t id = 1)
        : CTransferGroupBase(makeParams(id, isNew), callback, engine, std::move(table))
    {
        if (isNew)
            storeOwnRow();
    }

    struct EntryShape {
        bool enabled = true;
        bool reinitPending = false;
        bool restartPending = false;
    };
    struct EntryView {
        bool present = false;
        std::shared_ptr<CountingFile> file;
        std::int32_t state = 0;
        bool pending = false;
    };

    // A queued entry whose file the engine then holds, in the given shape.
    std::shared_ptr<CountingFile> addHandedOut(const std::string& uid, const EntryShape& shape)
    {
        std::lock_guard<std::mutex> lock(groupLock());
        FileEntry& entry = m_files.makeFileEntry(uid, PlainDetails{uid}, 100);
        setQueuedFile(entry, std::make_shared<CountingFile>());
        const FilePtr file = handOut(entry);
        m_files.setEntryEnabled(entry, shape.enabled);
        entry.reinitPending = shape.reinitPending;
        entry.restartPending = shape.restartPending;
        return file;
    }

    EntryView view(const std::string& uid)
    {
        std::lock_guard<std::mutex> lock(groupLock());
        const auto entry = m_files.findFileEntry(uid);
        if (entry == m_files.end())
            return EntryView();
        return EntryView{true, entry->file, entry->state, entry->pending};
    }

    void fileEvent(const std::string& uid, std::int32_t state, bool recreate)
    {
        std::lock_guard<std::mutex> lock(groupLock());
        const auto entry = m_files.findActiveFileEntry(uid);
        FileState event;
        event.state = state;
        applyFileEvent(*entry, 0, event, recreate);
    }

    // The entry's file has ended in `state` (its last event), whether or not the entry is enabled.
    void settle(const std::string& uid, std::int32_t state)
    {
        std::lock_guard<std::mutex> lock(groupLock());
        m_files.setEntryState(*m_files.findFileEntry(uid), state, false);
    }

    // Deletes the rows of the group and of its files, as its completion does.
    void removeAllRows()
    {
        std::lock_guard<std::mutex> lock(groupLock());
        removeFromDb();
    }

    // The uids whose rows went with the group's.
    std::set<std::string> removedFileRows()
    {
        std::lock_guard<std::mutex> lock(groupLock());
        return m_removedFileRows;
    }

    std::atomic<bool> queueRecreated{true};
    std::atomic<bool> recreateFails{false};
    std::atomic<int> releasedRowRemovals{0};

protected:
    dt_error recreateFile(FileEntry& entry) override
    {
        if (recreateFails)
            return dt_local_file_error;
        setQueuedFile(entry, std::make_shared<CountingFile>());
        return dt_success;
    }
    void addNewFile(const PlainDetails&) override {}
    FilePtr startFiles() override { return nullptr; }
    void resetErroredEntry(FileEntry&, std::vector<FilePtr>&) override {}
    bool queuedOnceRecreated(const std::string&) override { return queueRecreated; }
    dt_error restoreFile(const StoredFile&, FilePtr&) override { return dt_general_error; }
    void addRestoredEntry(const RestoredFile&, std::vector<FilePtr>&) override {}
    bool runsOnceRestored() const override { return false; }
    void cancelFiles() override {}
    bool canComplete() override { return false; }
    bool removeReleasedFileRows(const FileEntry&) override
    {
        ++releasedRowRemovals;
        return true;
    }
    void storeOwnRow() override
    {
        CGroupsDbInfo::GroupInfo row;
        storeRow(row);
    }
    bool removeFileRows(const std::set<std::string>& fileUids) override
    {
        m_removedFileRows.insert(fileUids.begin(), fileUids.end());
        return true;
    }

private:
    std::set<std::string> m_removedFileRows; // under the group lock

    static GroupInitParams makeParams(std::int32_t id, bool isNew)
    {
        GroupInitParams params;
        params.bucketId = "bucket";
        params.bucketToken = "token";
        params.bucketType = "UPLOAD";
        params.groupId = id;
        params.isNew = isNew;
        return params;
    }
};

struct TransferGroupBase : ::testing::Test {
    fv_test::TempDir dir;
    std::shared_ptr<CDbHolder> holder = std::make_shared<CDbHolder>(dir.file("fv_transfers_v8.db"));
    RecordingCallback callback;
    PostingEngine engine;

    std::shared_ptr<PlainGroup> makeGroup()
    {
        return std::make_shared<PlainGroup>(holder->getGroupsDbInfo(), &callback, &engine, false);
    }
};

struct TakeBackCase {
    const char* name;
    PlainGroup::EntryShape shape;
    bool queueRecreated;
    bool recreateFails;
    struct Expected {
        bool present;
        bool newFile;
        std::int32_t state;
        bool pending;
        bool dropped; // cancelled, released and its rows removed
        int wakeUps;
    } expected;
};

} // namespace

TEST_F(TransferGroupBase, AFileTheEngineLetsGoOfLeavesRunsAgainOrIsRecreatedAsItsEntrySays)
{
    constexpr std::int32_t kQueued = 4;
    constexpr auto kRunning = CTransferManagerBase::FILE_TRANSFERRING;
    constexpr auto kErrored = CTransferManagerBase::FILE_ERRORED;
    const std::vector<TakeBackCase> cases = {
        {"a file still in the group is left as it is", {}, true, false, {true, false, kRunning, false, false, 0}},
        {"a file stopped to run anew is queued again",
         {true, false, true},
         true,
         false,
         {true, false, kQueued, true, false, 1}},
        {"a dequeued file leaves with its rows", {false, false, false}, true, false, {false, false, 0, false, true, 0}},
        {"a file to re-create gets a new queued file",
         {true, true, false},
         true,
         false,
         {true, true, kQueued, true, true, 1}},
        {"a re-created file waits, errored, for a resume",
         {true, true, false},
         false,
         false,
         {true, true, kErrored, false, true, 0}},
        {"a file that cannot be re-created is errored",
         {true, true, false},
         true,
         true,
         {true, false, kErrored, false, true, 0}},
    };
    for (const TakeBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine.wakeUps = 0;
        const auto group = makeGroup();
        group->queueRecreated = c.queueRecreated;
        group->recreateFails = c.recreateFails;
        const auto file = group->addHandedOut("f", c.shape);

        group->removeFile(file);

        const PlainGroup::EntryView after = group->view("f");
        EXPECT_EQ(c.expected.present, after.present);
        if (c.expected.present) {
            EXPECT_EQ(c.expected.newFile, after.file && after.file != file);
            EXPECT_EQ(c.expected.state, after.state);
            EXPECT_EQ(c.expected.pending, after.pending);
        }
        const int dropped = c.expected.dropped ? 1 : 0;
        EXPECT_EQ(dropped, file->cancels.load());
        EXPECT_EQ(dropped, file->releases.load());
        EXPECT_EQ(dropped, file->rowRemovals.load());
        EXPECT_EQ(c.expected.wakeUps, engine.wakeUps.load());
    }
}

TEST_F(TransferGroupBase, AnUnusableFileIsTakenOffTheEngineOnceHoweverOftenItSaysSo)
{
    const auto group = makeGroup();
    group->addHandedOut("f", {});

    group->fileEvent("f", CTransferManagerBase::FILE_ERRORED, true);
    group->fileEvent("f", CTransferManagerBase::FILE_ERRORED, true);

    EXPECT_EQ(std::vector<std::size_t>{1}, engine.cancelled.values());
}

TEST_F(TransferGroupBase, ANewGroupStoresItsRowAndIsNotMadeWithoutIt)
{
    const auto table = holder->getGroupsDbInfo();
    PlainGroup stored(table, &callback, &engine, true, 5);
    std::vector<CGroupsDbInfo::GroupInfo> rows;
    ASSERT_TRUE(table->selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(5, rows.front().GroupId);
    EXPECT_EQ("bucket", rows.front().BucketUid);
    EXPECT_EQ("token", rows.front().BucketToken);
    EXPECT_EQ("UPLOAD", rows.front().BucketType);
    EXPECT_FALSE(rows.front().Paused);
    EXPECT_EQ(0u, rows.front().RetryCount);

    // The id's row is taken: a second group of that id would be lost on restart.
    EXPECT_THROW(PlainGroup(table, &callback, &engine, true, 5), std::runtime_error);
}

namespace {

struct ReleaseCase {
    const char* name;
    PlainGroup::EntryShape shape;
    std::int32_t state; // the file's last event
    bool cancelled;
    bool released;
};

} // namespace

TEST_F(TransferGroupBase, OnlyACompletedFileOfARunningGroupIsLetGoOfAndItsRowsStillGoWithTheGroups)
{
    constexpr auto kCompleted = CTransferManagerBase::FILE_COMPLETED;
    constexpr auto kRunning = CTransferManagerBase::FILE_TRANSFERRING;
    const std::vector<ReleaseCase> cases = {
        {"a completed file is let go of", {}, kCompleted, false, true},
        {"a transferring file is kept", {}, kRunning, false, false},
        {"a dequeued file is kept until the engine gives it back", {false, false, false}, kCompleted, false, false},
        {"a file to be re-created is kept", {true, true, false}, kCompleted, false, false},
        {"a file stopped to run anew is kept", {true, false, true}, kCompleted, false, false},
        {"a file of a cancelled group is kept", {}, kCompleted, true, false},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto group = makeGroup();
        std::weak_ptr<CountingFile> watched;
        const ITransferFile* identity = nullptr;
        {
            const auto file = group->addHandedOut("f", c.shape);
            watched = file;
            identity = file.get();
        }
        group->settle("f", c.state);
        if (c.cancelled)
            group->cancel();

        group->releaseFinishedFile(identity);

        const PlainGroup::EntryView after = group->view("f");
        EXPECT_EQ(c.released, watched.expired());
        EXPECT_EQ(c.released, after.present && !after.file);
        if (c.released) {
            EXPECT_EQ(kCompleted, after.state);
        }
        // Let go of or not, its rows go with the group's, by its uid.
        group->removeAllRows();
        EXPECT_EQ(std::set<std::string>{"f"}, group->removedFileRows());
    }
}
