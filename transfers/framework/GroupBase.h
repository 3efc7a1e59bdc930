#pragma once

#include "core/base/DtError.h"
#include "framework/CompletionHolds.h"
#include "framework/EventPacer.h"
#include "framework/FileEntries.h"
#include "framework/GroupIdentity.h"
#include "framework/GroupManagerBase.h"
#include "framework/TransferEngineCallback.h"
#include "framework/TransferGroup.h"
#include "framework/TransferManagerBase.h"
#include "framework/TransferProgressTracker.h"
#include "records/FileErrorCode.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace fv_transfers {

// What upload and download groups share: the group lock, the file entries, progress, the state
// decisions (completed once, errored, retried) and the automatic retries through the restarter.
// A concrete group supplies the pure operations below.
//
// Locking: pause, requestResume, cancel, resetFileEntries, resumeGroupAsync, setCallback,
// setRetryCounterLocked and isCancelled take the group lock themselves; every protected
// operation runs with it held by the caller, and so does every pure operation except
// getEngineCallback (called without it, so it must answer a value fixed at construction). The
// lock is not recursive. Inside it the restarter's lock and the tracker's lock may be taken.
template <typename ICallback, typename File, typename Details> class CGroupBase : public ITransferGroup {
public:
    using FilePtr = std::shared_ptr<File>;
    using GroupState = CTransferManagerBase::GroupState;
    using Clock = CEventPacer::Clock;
    using ClockFunction = CEventPacer::ClockFunction;

    using Entries = CFileEntries<File, Details>;
    using FileEntry = typename Entries::FileEntry;
    using FileList = Entries;

    static constexpr std::int32_t kFileQueued = Entries::kFileQueued;
    // A re-evaluation not caused by one file's event (files added, removed, restored, queried).
    static constexpr std::int32_t kReasonGeneral = 4;
    static constexpr std::uint32_t kMaxAutomaticRetries = 10;
    static constexpr std::chrono::milliseconds kMinEventInterval{250};
    static constexpr std::uint64_t kSizeUnknown = Entries::kSizeUnknown;

    CGroupBase(const GroupInitParams& params, ICallback* callback, ClockFunction now = Clock::now);
    ~CGroupBase() override;

    void pause() override;
    void requestResume(bool automatic) override;
    // Marks the group cancelled (it never reports COMPLETED afterwards), drops its restart,
    // lets the concrete group cancel its files and reports the cancelled state (beginCancel,
    // under the group lock); then the concrete group's finishCancel, without it.
    void cancel() override;
    void beginCancel() override;
    void restoreFilesFromDb() override {}
    void resetFileEntries() override;
    const std::string& getBucketIdRef() const override { return m_identity.bucketId(); }
    void getBucketId(std::string& bucketId) const override { bucketId = m_identity.bucketId(); }
    void getBucketToken(std::string& token) const override { token = m_identity.bucketToken(); }
    std::int32_t getGroupId() const override { return m_identity.groupId(); }
    void resumeGroupAsync(bool automatic) override;
    void setRetryCounterLocked(std::uint32_t value, bool save) override;

    // Null unsubscribes.
    void setCallback(ICallback* callback);
    bool isCancelled() const;

    // A call that fills or empties the group has been accepted and not yet carried out (it waits
    // for the engine thread): the group does not complete until every such call has ended, so a
    // dequeue followed by a queue never completes it in between. The caller raises the count
    // before it hands the call on (without the group lock: it never waits) and lowers it once the
    // call has run (also when it threw or was dropped); the last one lowered lets a group that is
    // done complete.
    void beginGroupCommand() override;
    void endGroupCommand() override;

    // The error code a file event carries for a dt_error; for dt_size_mismatch and
    // dt_manifest_refused the channel outcome of the same failure.
    static FileErrorCode fileErrorCodeOf(dt_error error);

protected:
    // Restarts the group's files (a resume).
    virtual void resumeFiles() = 0;
    // Stores the state code and `value` as the record's error code (fileErrorUnspecified clears
    // it), persists the paused flag and tells the callback.
    virtual void setState(std::int32_t stateCode, std::int32_t value) = 0;
    // fillGroupState on the group's own record, then the callback's group event when it says so.
    virtual bool notifyGroupStateChanged(bool force, std::int32_t reason) = 0;
    virtual void pauseFiles() = 0;
    // The files' part of a cancel: hand them to the engine to be stopped, their temps and rows
    // removed. Runs under the group lock, so it posts and never waits for the engine.
    virtual void cancelFiles() = 0;
    // A manual resume has cleared the lost queueing's mark: its stored count goes too.
    virtual void lostQueueingCleared() {}
    // May be null: requestResume then does nothing.
    virtual ITransferEngineCallback* getEngineCallback() const = 0;
    virtual void saveRetryCounter() = 0;
    // Whether the group may be reported COMPLETED (upload: once its queue is marked).
    virtual bool canComplete() = 0;
    virtual void removeFromDb() = 0;
    // The qualified name the resume's error line carries.
    virtual const char* resumeGroupAsyncLogName() const { return "fv_transfers::CGroupBase::resumeGroupAsync"; }

    // Fills the snapshot the callback receives and decides completion and errors. `reason` is
    // the state of the file whose event caused the call, or kReasonGeneral. True when the
    // snapshot is to be reported.
    bool fillGroupState(GroupState& state, bool force, std::int32_t reason);
    // The snapshot's counters, speed and completed files.
    void fillProgress(GroupState& state);
    // fillGroupState's answer when the entries decide nothing: completion already reported,
    // cancelled, or queued files lost.
    std::optional<bool> decidedWithoutFiles(GroupState& state, bool force);
    // Marks the snapshot (and the group, when it may complete) done when every enabled entry is;
    // whether they all are.
    bool completeIfAllDone(GroupState& state);
    // Sets the state's `empty`: every enabled entry done, none queued, none disabled.
    void checkIfEmpty(GroupState& state);
    // Whether the group may complete now: every enabled entry done, none queued, none leaving
    // (a dequeued file whose channels still run), no call pending, not cancelled, not yet
    // reported and canComplete().
    bool mayComplete();
    // The same, as if `entry` had completed: whether its completion ends the group.
    bool completesWith(const FileEntry& entry);
    // An automatic retry through the restarter (true), or, once the retries are used up,
    // PAUSED with the last file error kept (false).
    bool onGroupError();
    void unregisterFromRestarter();
    void setRetryCounter(std::uint32_t value, bool save);
    // Remembers a file's error for the group's record.
    void noteFileError(std::int32_t errorCode) { m_lastFileError = errorCode; }
    // Lets file-driven events through at least kMinEventInterval apart (under the group lock).
    CEventPacer& eventPacer() { return m_eventPacer; }
    // Under the group lock, but for what CCompletionHolds lets any thread do.
    CCompletionHolds& completionHolds() { return m_holds; }

    // An event of the entry's file in `state`, with the entry's figures.
    CTransferManagerBase::FileState fileStateOf(const FileEntry& entry, std::int32_t state) const;
    void sendFileEvent(const CTransferManagerBase::FileState& state);
    // The part of setState both kinds share: the record's state and error code, and its paused
    // flag, stored in `table` (with updatePaused) when it changes.
    template <typename Table>
    void applyState(GroupState& record, Table& table, std::int32_t stateCode, std::int32_t value);

    std::mutex& groupLock() const { return m_groupLock; }
    ICallback* getCallback() const { return m_callback; }
    std::uint32_t getRetryCounter() const { return m_retryCounter; }
    bool isCancelledLocked() const { return m_cancelled; }
    const CGroupIdentity& identity() const { return m_identity; }
    const std::shared_ptr<CTrasfersAsyncTasksExecutor>& getTasksExecutor() const { return m_tasksExecutor; }
    std::string logText() const { return m_identity.logPrefix().toString(); }

    // The entries, their counts and indexes (under the group lock).
    Entries m_files;
    CTransferProgressTracker m_tracker;

private:
    void decideFinishedGroup(GroupState& state, bool allDone);

    const CGroupIdentity m_identity;
    const std::shared_ptr<CTrasfersAsyncTasksExecutor> m_tasksExecutor;

    mutable std::mutex m_groupLock; // guards everything below and the protected members
    std::uint32_t m_retryCounter = 0;
    bool m_cancelled = false; // the one flag: a cancelled group never reports COMPLETED
    CCompletionHolds m_holds;
    std::int32_t m_lastFileError = 0;
    ICallback* m_callback;
    CEventPacer m_eventPacer;
};

} // namespace fv_transfers

#include "framework/GroupBase.inl"
