#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

class ITransferFile;

// One group (the files of one bucket) as engines, group managers and the failed-group restarter
// handle it. Groups are always held by std::shared_ptr: the restarter keeps a weak reference,
// so a group destroyed while due is dropped, never used.
class ITransferGroup : public std::enable_shared_from_this<ITransferGroup> {
public:
    virtual ~ITransferGroup() = default;

    virtual void pause() = 0;
    // Asks the group's engine to resume the group on the engine thread; `automatic` keeps the
    // retry counter. Returns at once; nothing happens without an engine.
    virtual void requestResume(bool automatic) = 0;
    // beginCancel, then finishCancel.
    virtual void cancel() = 0;
    // A cancel in two halves, so that a caller holding a lock of its own (the manager's) holds it
    // across the first only: `beginCancel` does what a reader must see at once (under the group's
    // lock: the group and its files cancelled, their rows removed, their stop posted to the
    // engine); `finishCancel`, with no lock held, the per-file work a reader need not wait for (a
    // direction's log lines, its reports to the service posted). Once finishCancel returns, the
    // cancel is where cancel() leaves it. By default the whole cancel is the first half.
    virtual void beginCancel() { cancel(); }
    virtual void finishCancel() {}
    virtual bool isPaused() = 0;
    virtual void restoreFilesFromDb() = 0;
    // The next file waiting for transfer, handed to the engine (engine thread, engine lock held),
    // or null. By default none.
    virtual std::shared_ptr<ITransferFile> takeNextFile() { return nullptr; }
    // Marks every file done; used before cancelling a group whose bucket is gone.
    virtual void resetFileEntries() = 0;
    // Set at construction and never changed: no lock.
    virtual const std::string& getBucketIdRef() const = 0;
    virtual void getBucketId(std::string& bucketId) const = 0;
    virtual void getBucketToken(std::string& token) const = 0;
    virtual std::int32_t getGroupId() const = 0;
    // Engine thread only.
    virtual void resumeGroupAsync(bool automatic) = 0;
    virtual void setRetryCounterLocked(std::uint32_t value, bool save) = 0;
    // At restore, after restoreFilesFromDb: `files` queued files of the last run were never
    // stored. The group reports ERRORED (code of dt_queueing_lost), never COMPLETED, until a
    // manual resume.
    virtual void restoreLostQueueing(std::uint64_t) {}
    // At restore, after the above: a group with nothing left to do and nothing lost that may
    // complete has completed; its rows are removed.
    virtual void completeIfRestoredEmpty() {}
    // A manager's dequeue by uid and its queue mark, on the engine thread (on the caller's while
    // the engine does not run). By default nothing: a kind of group without them ignores them.
    virtual void dequeueFiles(const std::vector<std::string>&) {}
    virtual void setQueueMarked(bool) {}
    // Such a call posted to the engine and not yet carried out: the group does not complete
    // meanwhile. Raised by the caller before it posts, lowered once the call has run.
    virtual void beginGroupCommand() {}
    virtual void endGroupCommand() {}
};

} // namespace fv_transfers
