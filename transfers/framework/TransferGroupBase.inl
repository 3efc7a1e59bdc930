#pragma once

#include "core/base/DtError.h"
#include "core/base/ExceptionText.h"
#include "core/log/FvTransfersLogger.h"
#include "db/DbDataLoader.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace fv_transfers {

template <typename Traits>
CTransferGroupBase<Traits>::CTransferGroupBase(const GroupInitParams& params, Callback* callback, Engine* engine,
                                               std::shared_ptr<Table> table)
    : Base(params, callback), m_engine(engine), m_groupsTable(table ? std::move(table) : Traits::processTable())
{
    m_state.bucketType = params.bucketType;
    m_state.bucketId = params.bucketId;
    m_state.id = params.groupId;
    m_state.errorCode = 0;
    m_state.state = 0;
    m_state.empty = true;
    m_state.paused = false;
    m_state.retryCounter = 0;
}

template <typename Traits> bool CTransferGroupBase<Traits>::isPaused()
{
    std::lock_guard<std::mutex> lock(this->groupLock());
    return m_state.paused;
}

template <typename Traits> void CTransferGroupBase<Traits>::restoreFilesFromDb()
{
    const std::int32_t groupId = this->getGroupId();
    // Made without the group lock: a restored file listens to its channels' events (and the
    // disk), whose deliveries take the group lock.
    std::vector<RestoredFile> restored;
    for (const StoredFile& row : Traits::storedFiles(CDbDataLoader::getInstance())) {
        if (row.ParentGroupId != groupId)
            continue;
        RestoredFile item{&row, nullptr, dt_general_error};
        try {
            item.error = restoreFile(row, item.file);
        } catch (const std::exception& e) {
            FV_LOG_ERROR(this->logText() << exceptionText(e));
        }
        restored.push_back(std::move(item));
    }
    std::vector<FilePtr> unused;
    {
        std::lock_guard<std::mutex> lock(this->groupLock());
        FV_LOG_INFO(this->logText() << "Exctracted " << restored.size() << " " << Traits::kKind
                                    << " files from DB for group with id " << groupId);
        for (const RestoredFile& item : restored)
            addRestoredEntry(item, unused);
        this->checkIfEmpty(m_state);
        if (runsOnceRestored() && m_state.state == 0)
            m_state.state = CTransferManagerBase::GROUP_TRANSFERRING;
    }
    for (const FilePtr& file : unused)
        Traits::release(*file);
}

template <typename Traits> void CTransferGroupBase<Traits>::restoreLostQueueing(std::uint64_t files)
{
    std::lock_guard<std::mutex> lock(this->groupLock());
    FV_LOG_ERROR(this->logText() << files << " files queued to group with id " << this->getGroupId()
                                 << " before the last run ended were not stored: " << dtErrorText(dt_queueing_lost));
    this->completionHolds().setLostQueueing(files);
    // Nothing of it runs until the caller has seen the loss and resumed the group.
    m_state.state = CTransferManagerBase::GROUP_ERRORED;
    m_state.errorCode = Base::fileErrorCodeOf(dt_queueing_lost);
}

template <typename Traits> void CTransferGroupBase<Traits>::completeIfRestoredEmpty()
{
    std::lock_guard<std::mutex> lock(this->groupLock());
    if (!this->m_files.empty() || this->completionHolds().lostQueueing() != 0 || this->isCancelledLocked() ||
        !this->canComplete())
        return;
    FV_LOG_INFO(this->logText() << "Group with id " << this->getGroupId()
                                << " was restored with no file and no queueing: it has completed");
    m_state.state = CTransferManagerBase::GROUP_COMPLETED;
    m_state.empty = true;
    this->completionHolds().setCompletionReported(true);
    removeFromDb();
}

template <typename Traits> void CTransferGroupBase<Traits>::lostQueueingCleared()
{
    if (!m_groupsTable->clearQueueingFiles(this->getGroupId()))
        FV_LOG_ERROR(this->logText() << "Unable to clear the lost queueing of the group");
}

template <typename Traits> bool CTransferGroupBase<Traits>::queuedOnceRecreated(const std::string&)
{
    return true;
}

template <typename Traits> void CTransferGroupBase<Traits>::entryErased(const std::string&) {}

template <typename Traits> void CTransferGroupBase<Traits>::forgetFileProgress(const std::string&) {}

template <typename Traits> void CTransferGroupBase<Traits>::fileProgressed(const std::string&, std::uint64_t) {}

template <typename Traits> void CTransferGroupBase<Traits>::fileReleasing(FileEntry&) {}

template <typename Traits> void CTransferGroupBase<Traits>::releasedEntryErased(const FileEntry&) {}

template <typename Traits> bool CTransferGroupBase<Traits>::removeReleasedFileRows(const FileEntry&)
{
    return true;
}

template <typename Traits> void CTransferGroupBase<Traits>::rowsRemoved() {}

template <typename Traits> void CTransferGroupBase<Traits>::leaveIfFinished() {}

template <typename Traits> void CTransferGroupBase<Traits>::storeRow(typename Table::GroupInfo& row)
{
    row.BucketUid = this->getBucketIdRef();
    this->getBucketToken(row.BucketToken);
    row.BucketType = this->identity().bucketType();
    row.ExpirationDate = this->identity().tokenExpiration();
    row.GroupId = this->getGroupId();
    row.Paused = m_state.paused;
    row.RetryCount = this->getRetryCounter();
    if (!m_groupsTable->insert(row))
        throw std::runtime_error("the group's row could not be stored");
}

template <typename Traits> void CTransferGroupBase<Traits>::releaseFiles()
{
    std::vector<FilePtr> files;
    {
        std::lock_guard<std::mutex> lock(this->groupLock());
        this->m_files.collectAllFiles(files);
    }
    for (const FilePtr& file : files)
        Traits::release(*file);
}

template <typename Traits> bool CTransferGroupBase<Traits>::recordQueueing(std::size_t files)
{
    // Without the group lock: the engine holds it while a batch waits for the database.
    this->completionHolds().addComingFiles(static_cast<std::int64_t>(files));
    // Another process holding the file must not hold the caller: then the first batch records it.
    CDbConnection::StartupWait noWait(m_groupsTable->connection(), CDbConnection::Clock::now());
    if (m_groupsTable->addQueueingFiles(this->getGroupId(), static_cast<std::int64_t>(files)))
        return true;
    FV_LOG_WARNING(this->logText() << "The queueing of " << files << " files to group with id " << this->getGroupId()
                                   << " is stored with its first batch: the database is busy");
    return false;
}

template <typename Traits> void CTransferGroupBase<Traits>::settleBatch(const QueueingBatch* batch)
{
    if (!batch)
        return;
    this->completionHolds().addComingFiles(-static_cast<std::int64_t>(batch->files));
    if (batch->storedChange != 0 && !m_groupsTable->addQueueingFiles(this->getGroupId(), batch->storedChange))
        FV_LOG_ERROR(this->logText() << "Unable to store the queueing count of the group");
}

template <typename Traits>
void CTransferGroupBase<Traits>::addEntries(const std::vector<Details>& files, const QueueingBatch* batch)
{
    if (m_rowsRemoved) {
        // Its files' rows must never be stored without it: a restart would drop them as orphans.
        try {
            storeOwnRow();
            m_rowsRemoved = false;
        } catch (const std::exception& e) {
            FV_LOG_ERROR(this->logText() << "Unable to store the group's row again: " << exceptionText(e));
        }
    }
    if (this->completionHolds().completionReported()) {
        FV_LOG_INFO(this->logText() << "Files added to a completed group: it runs again");
        this->completionHolds().setCompletionReported(false);
        m_state.state = CTransferManagerBase::GROUP_TRANSFERRING;
    }
    if (m_state.state == 0)
        m_state.state = CTransferManagerBase::GROUP_TRANSFERRING;
    storeEntries(files, batch);
    this->checkIfEmpty(m_state);
    notifyGroupStateChanged(true, Base::kReasonGeneral);
    this->eventPacer().reset();
}

template <typename Traits>
void CTransferGroupBase<Traits>::storeEntries(const std::vector<Details>& files, const QueueingBatch* batch)
{
    // One commit for the batch's rows and its count: a kill keeps the batch whole or leaves it
    // counted as not stored, and SQLite commits once rather than once a file. The files take
    // their tables from the group (made with it), never from the database holder, whose lock
    // comes before the connection's mutex that this transaction holds.
    const CDbConnection::Batch transaction(m_groupsTable->connection(), "insert into",
                                           std::string(Traits::kKind) + " files");
    for (const Details& details : files) {
        if (batch && batch->dequeued && batch->dequeued(Traits::uidOf(details)))
            continue;
        try {
            addNewFile(details);
        } catch (const std::exception& e) {
            FV_LOG_ERROR(this->logText() << "Error happened when adding file with id " << Traits::uidOf(details)
                                         << " to group with id " << this->getGroupId() << ": " << exceptionText(e));
        }
    }
    // After the files' rows: when the transaction could not begin and each row commits alone, a
    // crash between them still reads as a loss, never as a group that has every file.
    settleBatch(batch);
}

template <typename Traits> bool CTransferGroupBase<Traits>::mayHandOut() const
{
    return !this->isCancelledLocked() && !m_state.paused && m_state.state != CTransferManagerBase::GROUP_ERRORED;
}

template <typename Traits>
typename CTransferGroupBase<Traits>::FilePtr CTransferGroupBase<Traits>::handOut(FileEntry& entry)
{
    this->m_files.setEntryState(entry, CTransferManagerBase::FILE_TRANSFERRING, false);
    const bool first = m_handedOut.add(CHandedOutFiles::identityOf(entry.file.get()), entry.fileUid);
    FV_LOG_INFO(this->logText() << "Staring upload of a file with uid: " << entry.fileUid);
    if (first)
        this->m_tracker.start(0);
    return entry.file;
}

template <typename Traits> bool CTransferGroupBase<Traits>::isHandedOut(const FilePtr& file) const
{
    return m_handedOut.contains(CHandedOutFiles::identityOf(file.get()));
}

template <typename Traits> void CTransferGroupBase<Traits>::completeEntry(FileEntry& entry)
{
    FV_LOG_INFO(this->logText() << Traits::kNoun << " of file with uid " << entry.fileUid << " is complete!");
    this->m_files.setEntryState(entry, CTransferManagerBase::FILE_COMPLETED, false);
    if (entry.totalBytes > entry.transferredBytes)
        this->m_tracker.AddData(static_cast<std::int64_t>(entry.totalBytes - entry.transferredBytes));
    this->m_files.setEntryTransferred(entry, entry.totalBytes);
    forgetFileProgress(entry.fileUid);
    this->sendFileEvent(this->fileStateOf(entry, CTransferManagerBase::FILE_COMPLETED));
    notifyGroupStateChanged(true, CTransferManagerBase::FILE_COMPLETED);
}

template <typename Traits> void CTransferGroupBase<Traits>::failEntry(FileEntry& entry, dt_error error)
{
    FV_LOG_ERROR(this->logText() << "Error " << Traits::kTransferring << " file with uid " << entry.fileUid);
    markFileErrored(entry, error);
    notifyGroupStateChanged(true, CTransferManagerBase::FILE_ERRORED);
}

template <typename Traits> void CTransferGroupBase<Traits>::markFileErrored(FileEntry& entry, dt_error error)
{
    const std::int32_t code = Base::fileErrorCodeOf(error);
    this->m_files.setEntryState(entry, CTransferManagerBase::FILE_ERRORED, false);
    this->noteFileError(code);
    CTransferManagerBase::FileState state = this->fileStateOf(entry, CTransferManagerBase::FILE_ERRORED);
    if (!Traits::kErroredEventKeepsProgress) {
        state.bytesTransferred = 0;
        state.percentTransferred = 0;
    }
    state.errorCode = code;
    this->sendFileEvent(state);
}

template <typename Traits> void CTransferGroupBase<Traits>::setQueuedFile(FileEntry& entry, FilePtr file)
{
    entry.file = std::move(file);
    this->m_files.setEntryState(entry, Base::kFileQueued, true);
    this->m_files.setEntryTransferred(entry, 0);
}

template <typename Traits>
typename CTransferGroupBase<Traits>::FileList::iterator
CTransferGroupBase<Traits>::findEnabledEntry(const std::string& fileUid)
{
    return this->m_files.findEntryOfUid(fileUid, [](const FileEntry& entry) { return entry.enabled; });
}

template <typename Traits> void CTransferGroupBase<Traits>::removeFile(const FilePtr& file)
{
    if (!file)
        return;
    std::unique_lock<std::mutex> lock(this->groupLock());
    const bool wasHandedOut = m_handedOut.erase(CHandedOutFiles::identityOf(file.get()));
    auto entry = this->m_files.findFileEntryByFile(file.get());
    if (entry != this->m_files.end() && entry->enabled && entry->restartPending) {
        // Its old channels are gone: it is started again like a queued file.
        entry->restartPending = false;
        this->m_files.setEntryState(*entry, Base::kFileQueued, true);
        if (m_engine)
            m_engine->wakeUp();
        return;
    }
    if (entry == this->m_files.end() || (entry->enabled && !entry->reinitPending))
        return;
    if (!entry->enabled)
        FV_LOG_INFO(this->logText() << Traits::kNoun << " group: removing file with id: " << entry->fileUid);
    else
        FV_LOG_INFO(this->logText() << Traits::kNoun << " group: re-initializing file with id: " << entry->fileUid);
    // Its listeners' deliveries (its channels' events) take the group lock: let go of them
    // outside it. Its rows go before its uid is released or a new file of the uid stores its own;
    // the cancel took those of a file whose channels never ran with the group's.
    const bool rowsGone = this->isCancelledLocked() && !wasHandedOut;
    lock.unlock();
    if (rowsGone)
        letGoOf(file);
    else
        dropFile(file);
    lock.lock();
    entry = this->m_files.findFileEntryByFile(file.get());
    if (entry == this->m_files.end())
        return;
    if (!entry->enabled) {
        forgetEntry(entry);
        if (!this->isCancelledLocked()) {
            this->checkIfEmpty(m_state);
            notifyGroupStateChanged(true, Base::kReasonGeneral);
        } else {
            leaveIfFinished();
        }
        return;
    }
    recreateEntryFile(*entry);
}

template <typename Traits> void CTransferGroupBase<Traits>::removeFile(const ITransferFile& file)
{
    FilePtr typed;
    {
        std::lock_guard<std::mutex> lock(this->groupLock());
        const auto entry = std::find_if(this->m_files.begin(), this->m_files.end(), [&](const FileEntry& e) {
            return e.file && CHandedOutFiles::identityOf(e.file.get()) == static_cast<const void*>(&file);
        });
        if (entry == this->m_files.end()) {
            m_handedOut.erase(static_cast<const void*>(&file));
            return;
        }
        typed = entry->file;
    }
    removeFile(typed);
}

template <typename Traits> std::shared_ptr<ITransferFile> CTransferGroupBase<Traits>::takeNextFile()
{
    return startFiles();
}

template <typename Traits> void CTransferGroupBase<Traits>::releaseFinishedFile(const ITransferFile* file)
{
    FilePtr released;
    {
        std::lock_guard<std::mutex> lock(this->groupLock());
        const std::string* handedUid = m_handedOut.uidOf(file);
        if (!handedUid || this->isCancelledLocked())
            return;
        const auto entry = this->m_files.findEntryOfUid(*handedUid, [file](const FileEntry& candidate) {
            return candidate.file && CHandedOutFiles::identityOf(candidate.file.get()) == file;
        });
        if (entry == this->m_files.end() || !entry->enabled || entry->pending || entry->reinitPending ||
            entry->restartPending || entry->state != CTransferManagerBase::FILE_COMPLETED)
            return;
        m_handedOut.erase(file);
        fileReleasing(*entry);
        entry->released = true;
        released = std::move(entry->file);
    }
    // Once it has let go of its channels no delivery of theirs runs in it any more, so its last
    // reference never goes on a channel's own thread.
    Traits::release(*released);
}

template <typename Traits> void CTransferGroupBase<Traits>::recreateEntryFile(FileEntry& entry)
{
    this->m_tracker.decreaseBytesTransferred(entry.transferredBytes);
    entry.file.reset();
    entry.reinitPending = false;
    this->m_files.setEntryTransferred(entry, 0);
    const bool queued = queuedOnceRecreated(entry.fileUid);
    const dt_error error = recreateFile(entry);
    if (error != dt_success) {
        markFileErrored(entry, error);
    } else if (!queued) {
        this->m_files.setEntryState(entry, CTransferManagerBase::FILE_ERRORED, false);
    } else if (m_engine) {
        m_engine->wakeUp();
    }
    notifyGroupStateChanged(true, Base::kReasonGeneral);
}

template <typename Traits> void CTransferGroupBase<Traits>::letGoOf(const FilePtr& file)
{
    file->cancel();
    Traits::release(*file);
}

template <typename Traits> void CTransferGroupBase<Traits>::dropFile(const FilePtr& file)
{
    letGoOf(file);
    if (!file->removeFromDb())
        FV_LOG_ERROR(this->logText() << "Unable to remove the rows of a removed file");
}

template <typename Traits> void CTransferGroupBase<Traits>::removeEntryRows(const FileEntry& entry)
{
    const bool removed = entry.file ? entry.file->removeFromDb() : !entry.released || removeReleasedFileRows(entry);
    if (!removed)
        FV_LOG_ERROR(this->logText() << "Unable to remove the rows of file with id " << entry.fileUid);
}

template <typename Traits>
template <typename Environment>
bool CTransferGroupBase<Traits>::removeStoredFiles(Environment tables, const std::set<std::string>& fileUids)
{
    Traits::useProcessDatabase(tables);
    if (fileUids.empty() || !tables.files || !tables.channels)
        return true;
    CDbConnection::StartupWait noWait(tables.files->connection(), CDbConnection::Clock::now());
    return tables.files->removeByFileUidsOfGroup(fileUids, this->getGroupId()) &&
           tables.channels->removeOrphansByFileUids(fileUids);
}

template <typename Traits>
typename CTransferGroupBase<Traits>::FileList::iterator
CTransferGroupBase<Traits>::forgetEntry(typename FileList::iterator entry)
{
    const std::string fileUid = entry->fileUid;
    if (entry->released)
        releasedEntryErased(*entry);
    this->m_tracker.decreaseBytesTransferred(entry->transferredBytes);
    this->m_tracker.removeFromTotal(entry->totalBytes);
    forgetFileProgress(fileUid);
    if (entry->file)
        m_handedOut.erase(CHandedOutFiles::identityOf(entry->file.get()));
    const auto next = this->m_files.eraseFileEntry(entry);
    entryErased(fileUid);
    return next;
}

template <typename Traits>
void CTransferGroupBase<Traits>::applyFileEvent(FileEntry& entry, std::int64_t delta,
                                                CTransferManagerBase::FileState& event, bool recreate)
{
    this->m_tracker.AddData(delta);
    this->m_files.setEntryTransferred(entry, event.bytesTransferred);
    event.id = this->getGroupId();
    event.bucketId = this->getBucketIdRef();
    event.fileId = entry.fileUid;
    if (event.state == CTransferManagerBase::FILE_TRANSFERRING)
        fileProgressed(entry.fileUid, event.bytesTransferred);
    const bool passed = this->eventPacer().due() || event.state != CTransferManagerBase::FILE_TRANSFERRING;
    if (passed)
        this->sendFileEvent(event);
    this->m_files.setEntryState(entry, event.state);
    if (event.state == CTransferManagerBase::FILE_COMPLETED) {
        FV_LOG_INFO(this->logText() << Traits::kNoun << " of file with uid " << entry.fileUid << " is complete!");
        this->m_files.setEntryPending(entry, false);
        forgetFileProgress(entry.fileUid);
    } else if (event.state == CTransferManagerBase::FILE_ERRORED) {
        FV_LOG_ERROR(this->logText() << "Error " << Traits::kTransferring << " file with uid " << entry.fileUid);
        this->noteFileError(event.errorCode);
        this->m_files.setEntryPending(entry, false);
        if (recreate && !entry.reinitPending) {
            // Re-created once the engine has let go of its channels (removeFile); never waited for.
            entry.reinitPending = true;
            if (m_engine)
                m_engine->cancelFiles({entry.file});
        }
    }
    notifyGroupStateChanged(passed, event.state);
}

template <typename Traits> void CTransferGroupBase<Traits>::resumeFiles()
{
    std::vector<FilePtr> toResume;
    for (const FileEntry& entry : this->m_files) {
        const bool stopped =
            entry.state == CTransferManagerBase::FILE_TRANSFERRING || entry.state == CTransferManagerBase::FILE_PAUSED;
        if (entry.enabled && entry.file && stopped && isHandedOut(entry.file))
            toResume.push_back(entry.file);
    }
    for (FileEntry& entry : this->m_files) {
        if (entry.enabled && entry.state == CTransferManagerBase::FILE_ERRORED)
            resetErroredEntry(entry, toResume);
    }
    if (m_engine) {
        if (!toResume.empty())
            m_engine->resumeFiles(toResume);
        m_engine->wakeUp();
    }
    this->eventPacer().reset();
    notifyGroupStateChanged(true, Base::kReasonGeneral);
}

template <typename Traits>
bool CTransferGroupBase<Traits>::requeueErroredFile(FileEntry& entry, std::vector<FilePtr>& toResume)
{
    FV_LOG_INFO(this->logText() << "Resetting error state of a file");
    Traits::resetError(*entry.file);
    if (isHandedOut(entry.file)) {
        this->m_files.setEntryState(entry, CTransferManagerBase::FILE_TRANSFERRING);
        toResume.push_back(entry.file);
        return true;
    }
    this->m_files.setEntryState(entry, Base::kFileQueued, true);
    return false;
}

template <typename Traits> void CTransferGroupBase<Traits>::recreateErroredFile(FileEntry& entry)
{
    const dt_error error = recreateFile(entry);
    if (error != dt_success)
        FV_LOG_ERROR(this->logText() << "Unable to initialize new file, error is: " << dtErrorText(error));
}

template <typename Traits> void CTransferGroupBase<Traits>::pauseFiles()
{
    std::vector<FilePtr> files;
    for (const FileEntry& entry : this->m_files) {
        if (entry.enabled && !entry.pending && entry.file && isHandedOut(entry.file))
            files.push_back(entry.file);
    }
    if (m_engine && !files.empty())
        m_engine->pauseFiles(files);
}

template <typename Traits> ITransferEngineCallback* CTransferGroupBase<Traits>::getEngineCallback() const
{
    return m_engine;
}

template <typename Traits> void CTransferGroupBase<Traits>::setState(std::int32_t stateCode, std::int32_t value)
{
    this->applyState(m_state, *m_groupsTable, stateCode, value);
    if (Callback* callback = this->getCallback())
        callback->onGroupStateChanged(m_state);
}

template <typename Traits> bool CTransferGroupBase<Traits>::notifyGroupStateChanged(bool force, std::int32_t reason)
{
    const bool report = this->fillGroupState(m_state, force, reason);
    if (report) {
        if (Callback* callback = this->getCallback())
            callback->onGroupStateChanged(m_state);
    }
    leaveIfFinished();
    return report;
}

template <typename Traits> void CTransferGroupBase<Traits>::saveRetryCounter()
{
    if (!m_groupsTable->updateRetryCount(this->getGroupId(), this->getRetryCounter()))
        FV_LOG_ERROR(this->logText() << "Unable to store the retry counter of the group");
}

template <typename Traits> void CTransferGroupBase<Traits>::removeFromDb()
{
    removeAllRows();
}

template <typename Traits> bool CTransferGroupBase<Traits>::removeAllRows()
{
    if (m_rowsRemoved)
        return true;
    std::set<std::string> fileUids;
    for (const FileEntry& entry : this->m_files) {
        forgetFileProgress(entry.fileUid);
        fileUids.insert(entry.fileUid);
    }
    const bool removed = removeGroupRows(fileUids);
    rowsRemoved();
    return removed;
}

template <typename Traits>
std::optional<bool> CTransferGroupBase<Traits>::removeRowsWithLastFile(const std::string& fileUid)
{
    std::lock_guard<std::mutex> lock(this->groupLock());
    const auto entry = this->m_files.findActiveFileEntry(fileUid);
    if (entry == this->m_files.end() || !this->completesWith(*entry))
        return std::nullopt;
    // A kill before this commit leaves the group with its file; after it, nothing of either.
    return removeAllRows();
}

template <typename Traits> bool CTransferGroupBase<Traits>::removeGroupRows(const std::set<std::string>& fileUids)
{
    FV_LOG_INFO(this->logText() << "Removing group info from DB. Group id: " << this->getGroupId());
    bool removed = false;
    {
        // One commit: a kill keeps the group with all its files' rows, or nothing of it.
        const CDbConnection::Batch batch(m_groupsTable->connection(), "delete from",
                                         std::string(Traits::kKind) + " groups");
        const bool filesRemoved = removeFileRows(fileUids);
        removed = m_groupsTable->removeByGroupId(this->getGroupId()) && filesRemoved;
    }
    m_rowsRemoved = true;
    if (!removed)
        FV_LOG_ERROR(this->logText() << "Unable to remove the rows of the group");
    return removed;
}

template <typename Traits>
typename CTransferGroupBase<Traits>::State CTransferGroupBase<Traits>::readableState(State state) const
{
    if (state.empty) {
        state.bytesTransferredPerSecond = 0;
        state.estimatedEta = 0;
    }
    return state;
}

} // namespace fv_transfers
