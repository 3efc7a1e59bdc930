#pragma once

#include "core/base/DtError.h"
#include "framework/GroupBase.h"
#include "framework/GroupManagerBase.h"
#include "framework/HandedOutFiles.h"
#include "framework/TransferFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fv_transfers {

// The half of a group that upload and download share on top of CGroupBase's state decisions: the
// state record and the group's row, the files handed to the engine and taken back from it
// (dropped, or re-created), a file's events, pause, resume and the restore of stored files.
// Traits names a direction's types (Callback, File, Details, Engine, State, Table, StoredFile),
// where its rows are (processTable, storedFiles) and what differs within a line: a file's uid
// (uidOf), how a file lets go of its listeners (release), how an errored file runs again
// (resetError), the words of the log lines (kNoun, kKind, kTransferring, kResumeLogName) and
// whether an errored file's event keeps its progress (kErroredEventKeepsProgress).
//
// Locking as in CGroupBase: every protected operation runs with the group lock held by the
// caller, except releaseFiles, removeFile and releaseFinishedFile, which take it themselves.
// dropFile runs without it for a file whose channels have run: their deliveries take the group
// lock.
template <typename Traits>
class CTransferGroupBase
    : public CGroupBase<typename Traits::Callback, typename Traits::File, typename Traits::Details> {
public:
    using Base = CGroupBase<typename Traits::Callback, typename Traits::File, typename Traits::Details>;
    using typename Base::FileEntry;
    using typename Base::FileList;
    using typename Base::FilePtr;
    using Callback = typename Traits::Callback;
    using Details = typename Traits::Details;
    using Engine = typename Traits::Engine;
    using State = typename Traits::State;
    using Table = typename Traits::Table;
    using StoredFile = typename Traits::StoredFile;
    // A file of a batch that a dequeue took out while the batch was being added (by uid).
    using Dequeued = std::function<bool(const std::string& fileUid)>;
    // What a batch of a queueing brings besides its files.
    struct QueueingBatch {
        std::size_t files = 0;         // the batch's files as the queueing counted them
        std::int64_t storedChange = 0; // to the group row's count of files not yet stored
        Dequeued dequeued;             // may be empty
    };

    // Engine thread: the engine holds no channel of `file` any more (after its cancelFiles, or
    // once it has finished with the file). A file whose channels were stopped to run again anew
    // is queued; a dequeued or cancelled file's rows are removed and its entry erased; a file to
    // be re-created is replaced by a new one. A file still in the group otherwise is left as it is.
    void removeFile(const FilePtr& file);
    // The same, for the file as the engine holds it: a file of the group's is found by identity;
    // another one is only forgotten as handed out.
    void removeFile(const ITransferFile& file);
    // Engine thread, no engine lock held: the last channel of `file` has completed and left the
    // engine. A completed file of an enabled entry is let go of: its entry keeps what the group
    // still answers (uid, details, sizes, state), and its rows go when the file's would have
    // (removeEntryRows). `file` is only compared, never reached through.
    void releaseFinishedFile(const ITransferFile* file);

    // Caller's thread, before a queueing's first batch is posted: `files` are counted as coming
    // (the group does not complete before they are in) and, in the group's row, as queued and
    // not yet stored, so a crash before their batches is told apart from a group that has them
    // all. Never waits for another process holding the database: false when it did not store
    // the count (the first batch then does).
    bool recordQueueing(std::size_t files);
    static const std::string& uidOf(const Details& details) { return Traits::uidOf(details); }

    // Engine thread: the next file waiting for transfer, handed out to the engine, or null.
    virtual FilePtr startFiles() = 0;

    // ITransferGroup
    std::shared_ptr<ITransferFile> takeNextFile() override;
    bool isPaused() override;
    // Makes the files of the group's stored rows (from the start-up snapshot) and their entries.
    void restoreFilesFromDb() override;
    void restoreLostQueueing(std::uint64_t files) override;
    void completeIfRestoredEmpty() override;

protected:
    // Null `table`: the process's.
    CTransferGroupBase(const GroupInitParams& params, Callback* callback, Engine* engine, std::shared_ptr<Table> table);

    // Gives the entry a new file (setQueuedFile); dt_success, or the error that left it without one.
    virtual dt_error recreateFile(FileEntry& entry) = 0;
    // A new entry for `details`, or the event that refuses it.
    virtual void addNewFile(const Details& details) = 0;
    // An enabled errored entry a resume finds; requeueErroredFile does the part both share.
    virtual void resetErroredEntry(FileEntry& entry, std::vector<FilePtr>& toResume) = 0;
    // Whether a file re-created once the engine let go of it is queued at once; otherwise it
    // stays errored until the group is resumed.
    virtual bool queuedOnceRecreated(const std::string& fileUid);
    // An entry was erased.
    virtual void entryErased(const std::string& fileUid);
    // A file is done or gone: no more progress of it goes out.
    virtual void forgetFileProgress(const std::string& fileUid);
    // A transferring file's progress.
    virtual void fileProgressed(const std::string& fileUid, std::uint64_t bytesTransferred);
    // The entry's file is about to be let go of: what the group still needs of it is kept.
    virtual void fileReleasing(FileEntry& entry);
    // A released entry is about to be erased.
    virtual void releasedEntryErased(const FileEntry& entry);
    // Deletes the rows a released entry's file left behind; by default it left none.
    virtual bool removeReleasedFileRows(const FileEntry& entry);
    // The rows of the completed group and its files are gone.
    virtual void rowsRemoved();
    // After a report, or the last entry of a cancelled group erased: an ended group may leave.
    virtual void leaveIfFinished();

    // A stored file with the file made from it (may be null), and why that failed.
    struct RestoredFile {
        const StoredFile* row;
        FilePtr file;
        dt_error error;
    };
    // Makes the file of a stored row, without the group lock: dt_success, or why it could not.
    // `file` may be set either way.
    virtual dt_error restoreFile(const StoredFile& row, FilePtr& file) = 0;
    // The entry of a restored file; a file it does not use goes to `unused`.
    virtual void addRestoredEntry(const RestoredFile& restored, std::vector<FilePtr>& unused) = 0;
    // Whether the group transfers once its files are restored (it has not completed before).
    virtual bool runsOnceRestored() const = 0;

    // CGroupBase
    void resumeFiles() override;
    void setState(std::int32_t stateCode, std::int32_t value) override;
    bool notifyGroupStateChanged(bool force, std::int32_t reason) override;
    void pauseFiles() override;
    ITransferEngineCallback* getEngineCallback() const override;
    void saveRetryCounter() override;
    void removeFromDb() override;
    void lostQueueingCleared() override;
    const char* resumeGroupAsyncLogName() const override { return Traits::kResumeLogName; }

    // The group's row, with the columns every group has filled from the group. Throws
    // std::runtime_error when it cannot be stored: the group would be lost on restart, and its
    // files' rows deleted as orphans or taken for another group's.
    void storeRow(typename Table::GroupInfo& row);
    // Stores the group's row (storeRow with the direction's own columns): a new group's, and
    // again when files come to a group whose rows went with its completion.
    virtual void storeOwnRow() = 0;
    // Deletes the rows of the files of `fileUids` (channels before files).
    virtual bool removeFileRows(const std::set<std::string>& fileUids) = 0;
    // The rows of the files of `fileUids` and the group's own, in one transaction: two
    // statements for the files whatever their number, and nothing is left of the group by a kill.
    bool removeGroupRows(const std::set<std::string>& fileUids);
    // removeFromDb, telling whether it succeeded (true when the rows were gone already).
    bool removeAllRows();
    // A file of the group is done: when it is the last the group waits for, the group's rows and
    // its files' go in one transaction (its COMPLETED follows that commit), with whether that
    // succeeded. Nothing: the file removes its own rows. Takes the group lock.
    std::optional<bool> removeRowsWithLastFile(const std::string& fileUid);
    // Detaches every file, for the destructor: their work and rows stay for the next run.
    void releaseFiles();
    // Adds files, for a batch of a queueing (`batch`, may be null), and settles the batch's
    // counts in the same commit: after a crash the group's row counts a file as not stored until
    // it is. A file the batch's `dequeued` names, asked as the file's turn comes, is skipped.
    void addEntries(const std::vector<Details>& files, const QueueingBatch* batch);
    // The files' entries and rows, then the batch's counts, in one transaction.
    void storeEntries(const std::vector<Details>& files, const QueueingBatch* batch);
    // The batch's counts alone, for a batch the group refused whole.
    void settleBatch(const QueueingBatch* batch);
    // Whether a queued file may be handed to the engine now.
    bool mayHandOut() const;
    // The engine holds the entry's file's channels from now until removeFile.
    FilePtr handOut(FileEntry& entry);
    bool isHandedOut(const FilePtr& file) const;
    // A file with nothing left to transfer.
    void completeEntry(FileEntry& entry);
    // A file whose preparation failed.
    void failEntry(FileEntry& entry, dt_error error);
    void markFileErrored(FileEntry& entry, dt_error error);
    void setQueuedFile(FileEntry& entry, FilePtr file);
    typename FileList::iterator findEnabledEntry(const std::string& fileUid);
    // Takes a file out for good: its pending work, its listeners and its rows.
    void dropFile(const FilePtr& file);
    // The same, leaving its rows to the caller.
    void letGoOf(const FilePtr& file);
    // Deletes the rows of the entry's file, also of one let go of; a failure is logged.
    void removeEntryRows(const FileEntry& entry);
    // A dequeue's durable part, without the group lock: the rows of those uids that belong to
    // the group, its files' rows and then the channel rows left without a file, one transaction
    // each. Never waits for another process holding the database: false when it gave up.
    template <typename Environment> bool removeStoredFiles(Environment tables, const std::set<std::string>& fileUids);
    // Erases the entry and its progress.
    typename FileList::iterator forgetEntry(typename FileList::iterator entry);
    // A file event of the entry's file, with the group's id and bucket filled in. `recreate`: the
    // file is unusable; it is re-created once the engine has let go of its channels.
    void applyFileEvent(FileEntry& entry, std::int64_t delta, CTransferManagerBase::FileState& event, bool recreate);
    // The errored file runs again: at once when the engine holds it (true), else queued.
    bool requeueErroredFile(FileEntry& entry, std::vector<FilePtr>& toResume);
    // An errored entry without a file gets a new one; it stays errored when that fails.
    void recreateErroredFile(FileEntry& entry);
    // What a reader is given of the record: no speed for an empty group.
    State readableState(State state) const;

    Engine* engine() const { return m_engine; }
    Table& groupsTable() const { return *m_groupsTable; }

    State m_state; // under the group lock

private:
    void recreateEntryFile(FileEntry& entry);

    Engine* const m_engine;
    const std::shared_ptr<Table> m_groupsTable;
    // Files handed out whose channels the engine holds until removeFile.
    CHandedOutFiles m_handedOut;
    bool m_rowsRemoved = false; // under the group lock
};

} // namespace fv_transfers

#include "framework/TransferGroupBase.inl"
