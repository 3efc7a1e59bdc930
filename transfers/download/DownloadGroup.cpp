/*
 * Manages a download group: it queues its files, claims each file's uid for the group when a
 * registry is given, refuses two files with one final path, and hands the engine at most one ready
 * file per call while preparing a window of later ones ahead. File events come back through
 * notifyFileStateChanged under the group's lock. Removal and cancellation split files between
 * those the engine holds, which are cancelled and passed to the engine, and the rest, which are
 * dropped at once. Restored files are rebuilt from their rows and re-added with their stored
 * progress.
 */
#include "download/DownloadGroup.h"

#include "core/base/DtError.h"
#include "core/base/ExceptionText.h"
#include "core/base/StringConversion.h"
#include "core/log/FvTransfersLogger.h"
#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "download/BookmarkTargets.h"
#include "download/DownloadEngineCallback.h"
#include "download/FileUidRegistry.h"

#include <algorithm>
#include <stdexcept>

namespace fv_transfers {

namespace {

// The files' tables are taken now: the group removes its files' rows holding the database's
// mutex, under which the database holder must not be asked.
DownloadFileEnvironment fileEnvironmentOf(const CDownloadGroup::TransferGroupInitParams& params)
{
    // A copy of the given environment: a file system or folder syncs passed in, as by tests, are
    // kept, and only missing ones are filled.
    DownloadFileEnvironment environment = params.fileEnvironment;
    environment.useProcessDatabase(&CDbHolder::getDownloadFilesDbInfo, &CDbHolder::getDownloadChannelsDbInfo);
    // One for all the group's files rather than one made with each.
    if (!environment.fileSystem)
        environment.fileSystem = createTargetFileSystem();
    // The process's folder syncs, likewise filled once, so that every file of the group holds the
    // same object.
    if (!environment.folderSyncs)
        environment.folderSyncs = processFolderSync();
    return environment;
}

} // namespace

CDownloadGroup::CDownloadGroup(const TransferGroupInitParams& params)
    : Base(params, params.callback, params.engineCallback, params.groupsTable),
      m_minMultipartSize(params.minMultipartSize), m_givenDownloadPath(params.downloadPath),
      m_groupInfo(params.groupInfo), m_fileUids(params.fileUids), m_fileEnvironment(fileEnvironmentOf(params))
{
    // Without an existing local folder the files would be placed under "/".
    if (!resolveBookmarkUri(params.downloadPath, m_downloadPath))
        throw std::invalid_argument("the download destination is not an existing local folder: " +
                                    wideToUtf8(params.downloadPath));
    // The folder in UTF-8, as finalPathFor takes it; m_downloadPath stays wide for restoreFromDb.
    m_downloadFolder = wideToUtf8(m_downloadPath);
    // The state reported to callers carries the resolved path, not the one given.
    m_state.groupInfo = m_groupInfo;
    m_state.downloadPath = m_downloadPath;
    // Only a new group stores its row here.
    if (params.isNew)
        storeOwnRow();
}

void CDownloadGroup::storeOwnRow()
{
    CDbDownloadGroupInfoAggregator::GroupInfo row;
    // The row keeps the path as given, not the resolved one.
    row.DownloadPath = m_givenDownloadPath;
    row.params = m_groupInfo;
    storeRow(row);
}

bool CDownloadGroup::removeFileRows(const std::set<std::string>& fileUids)
{
    // One statement per table for the whole set, over the tables taken at construction.
    return CDownloadFile::removeRowsOfFiles(m_fileEnvironment, fileUids);
}

std::optional<bool> CDownloadGroup::removeRowsOfPlacedFile(const std::string& fileUid)
{
    return removeRowsWithLastFile(fileUid);
}

CDownloadGroup::~CDownloadGroup()
{
    // A destructor must not throw, so failures while releasing files or giving back uids are
    // caught and logged.
    try {
        releaseFiles();
        // Gives back every uid the group holds in the registry, so another group may claim them.
        if (m_fileUids)
            m_fileUids->releaseGroup(getGroupId());
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Exception caught in destructor of CDownloadGroup: " << exceptionText(e));
    }
}

std::shared_ptr<CDownloadFile> CDownloadGroup::makeFile() const
{
    // A null buffer manager makes each file use the engine's pool; every file shares the group's
    // environment.
    return std::make_shared<CDownloadFile>(getTasksExecutor(), m_minMultipartSize, nullptr, m_fileEnvironment);
}

void CDownloadGroup::addFiles(const std::vector<FileDownloadDetails>& files, const QueueingBatch* batch)
{
    std::lock_guard<std::mutex> lock(groupLock());
    // Added under the group's lock; a cancelled group takes nothing, silently.
    if (!isCancelledLocked())
        addEntries(files, batch);
}

void CDownloadGroup::addNewFile(const FileDownloadDetails& details)
{
    // A uid already enabled in the group is logged and ignored, with no entry or total changed.
    if (findEnabledEntry(details.id) != m_files.end()) {
        FV_LOG_WARNING(logText() << "Trying to add file with id " << details.id << " to group " << getGroupId()
                                 << ", but it's already enqueued!");
        return;
    }
    // The entry and its size enter the totals before the file is made, so a file that fails to
    // initialise is still counted and shown as errored.
    FileEntry& entry = m_files.makeFileEntry(details.id, details, details.size);
    m_tracker.addToTotal(details.size);
    dt_error error = dt_success;
    // A uid held by another group is not downloaded twice: its entry is marked dt_busy. Without a
    // registry every file is created.
    if (m_fileUids && !m_fileUids->claim(details.id, getGroupId())) {
        FV_LOG_ERROR(logText() << "File with id " << details.id << " is already downloaded by group "
                               << m_fileUids->holderOf(details.id));
        error = dt_busy;
    } else {
        error = recreateFile(entry);
    }
    if (error != dt_success) {
        FV_LOG_ERROR(logText() << "Error happened when adding file with id " << details.id << " to group with id "
                               << getGroupId());
        FV_LOG_ERROR(logText() << "Unable to initialize new file, error is: " << dtErrorText(error));
        markFileErrored(entry, error);
        return;
    }
    checkIfEmpty(m_state);
    // The pending event goes out only when the pacer is due, so a burst of additions does not send
    // one event each.
    if (eventPacer().due())
        sendFileEvent(fileStateOf(entry, CTransferManagerBase::FILE_PENDING));
}

dt_error CDownloadGroup::recreateFile(FileEntry& entry)
{
    std::string finalPath;
    // Placement fails with dt_local_file_error before any file object is made, so no path is
    // registered for it.
    if (!CDownloadFile::finalPathFor(m_downloadFolder, entry.details.path, finalPath)) {
        FV_LOG_ERROR(logText() << "Unable to place the file with id " << entry.fileUid << " under the download folder");
        return dt_local_file_error;
    }
    // Two files of one group would share one final file; the second is refused.
    if (m_finalPaths.taken(finalPath, entry.file.get())) {
        FV_LOG_ERROR(logText() << "File with id " << entry.fileUid << " has the same download path as another file "
                               << "of the group: " << finalPath);
        return dt_local_file_error;
    }
    const FilePtr file = makeFile();
    // initializeAt takes the path resolved once here, and the path is registered to the new file
    // before the entry holds it.
    file->initializeAt(finalPath, entry.details, this);
    m_finalPaths.add(finalPath, file);
    setQueuedFile(entry, file);
    return dt_success;
}

std::size_t CDownloadGroup::preparationWindow() const
{
    const std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor = getTasksExecutor();
    // Twice the executor's capacity, at least two: a capacity of 4 gives a window of 8, and no
    // executor gives 2.
    return 2 * std::max(1u, executor ? executor->capacity() : 1u);
}

bool CDownloadGroup::waitsForEngine(const FileEntry& entry)
{
    // A file the engine may take: enabled, pending, holding a file object, with no
    // reinitialisation pending.
    return entry.enabled && entry.pending && !entry.reinitPending && entry.file;
}

std::shared_ptr<CDownloadFile> CDownloadGroup::startFiles()
{
    std::lock_guard<std::mutex> lock(groupLock());
    // Nothing is prepared or handed out while the base says the group may not hand out.
    if (!mayHandOut())
        return nullptr;
    const std::size_t window = preparationWindow();
    std::size_t ahead = 0;
    FilePtr next;
    // Walks the pending entries in order. The first ready file is handed out, and later waiting
    // files are then only prepared ahead; both these and files still preparing count against the
    // window, while up-to-date and failed files are settled in place and do not count.
    for (auto it = m_files.firstPendingEntry(); it != m_files.end(); it = m_files.nextPendingEntry(it->order)) {
        FileEntry& entry = *it;
        if (!waitsForEngine(entry))
            continue;
        // Checked before anything is done with an entry: with a window of 2 and the first two
        // waiting files still preparing, the third is not touched and nothing is handed out.
        if (ahead >= window)
            break;
        if (next) {
            entry.file->prepareAhead();
            ++ahead;
            continue;
        }
        const PreparationResult prepared = entry.file->prepareForTransfer();
        // Still being prepared: its task wakes the engine when it is done.
        if (prepared.isNotReady()) {
            ++ahead;
            continue;
        }
        if (prepared.isUpToDate()) {
            // Already in place: completed without the engine.
            completeEntry(entry);
            continue;
        }
        if (prepared != dt_success) {
            // A failed preparation ends the entry with its code, and the loop goes on to the next
            // file.
            failEntry(entry, prepared.error());
            continue;
        }
        // From here on, later waiting files are only prepared ahead.
        next = handOut(entry);
    }
    return next;
}

bool CDownloadGroup::queuedOnceRecreated(const std::string& fileUid)
{
    // True, consuming the mark, when the uid was set to be recreated once removed.
    return m_recreateOnRemoval.erase(fileUid) > 0;
}

void CDownloadGroup::entryErased(const std::string& fileUid)
{
    // The recreate mark goes, and the uid is released from the registry only when no entry with
    // that uid remains.
    m_recreateOnRemoval.erase(fileUid);
    if (m_fileUids && m_files.findFileEntry(fileUid) == m_files.end())
        m_fileUids->release(fileUid, getGroupId());
}

void CDownloadGroup::removeFiles(const std::vector<std::string>& fileUids)
{
    std::lock_guard<std::mutex> lock(groupLock());
    std::vector<FilePtr> toEngine;
    for (const std::string& fileUid : fileUids) {
        const auto entry = findEnabledEntry(fileUid);
        if (entry == m_files.end())
            continue;
        // A file the engine holds cannot be dropped yet, so it is disabled, cancelled and
        // collected for the engine; any other file is dropped and its entry forgotten at once.
        if (entry->file && isHandedOut(entry->file)) {
            // The engine holds its channels: it leaves when removeFile says they are gone.
            m_files.setEntryEnabled(*entry, false);
            entry->file->cancel();
            toEngine.push_back(entry->file);
            continue;
        }
        if (entry->file)
            dropFile(entry->file);
        forgetEntry(entry);
    }
    // The engine is told after the loop, in one call for every file it holds.
    if (engine() && !toEngine.empty())
        engine()->cancelFiles(toEngine);
    checkIfEmpty(m_state);
    // The pacer is reset and the group event sent even when no uid matched.
    eventPacer().reset();
    notifyGroupStateChanged(true, kReasonGeneral);
}

bool CDownloadGroup::removeStoredFiles(const std::set<std::string>& fileUids)
{
    return Base::removeStoredFiles(m_fileEnvironment, fileUids);
}

void CDownloadGroup::notifyFileStateChanged(const FileDownloadDetails& details, std::int64_t delta,
                                            const CTransferManagerBase::FileState& snapshot, bool discard)
{
    std::lock_guard<std::mutex> lock(groupLock());
    // Events after cancellation, or for a file no longer active, are dropped.
    if (isCancelledLocked())
        return;
    const auto entry = m_files.findActiveFileEntry(details.id);
    if (entry == m_files.end())
        return;
    // Copied because applyFileEvent takes the event to change, while the snapshot is the file's.
    CTransferManagerBase::FileState event = snapshot;
    applyFileEvent(*entry, delta, event, discard);
}

void CDownloadGroup::resumeFiles()
{
    // Only the log depends on an errored entry; the resume itself is the base's.
    const bool errored = std::any_of(m_files.begin(), m_files.end(), [](const FileEntry& entry) {
        return entry.enabled && entry.state == CTransferManagerBase::FILE_ERRORED;
    });
    if (errored)
        FV_LOG_INFO(logText() << "Download group: resuming errored group.");
    Base::resumeFiles();
}

void CDownloadGroup::pauseFiles()
{
    // After the base pauses, each file still waiting for the engine drops a preparation queued but
    // not started, so a paused group starts no new preparations.
    Base::pauseFiles();
    for (const FileEntry& entry : m_files)
        if (waitsForEngine(entry))
            entry.file->dropWaitingPreparation();
}

void CDownloadGroup::resetErroredEntry(FileEntry& entry, std::vector<FilePtr>& toResume)
{
    // A file awaiting reinitialisation is not reset now: it is recreated once its removal
    // completes.
    if (entry.reinitPending) {
        m_recreateOnRemoval.insert(entry.fileUid);
        return;
    }
    if (entry.file) {
        // An existing file object is requeued; false only means it has not yet reached the engine,
        // and it is logged as pending.
        if (!requeueErroredFile(entry, toResume))
            FV_LOG_INFO(logText() << "File with id " << entry.fileUid
                                  << " has not yet been added to download engine, setting its state to pending");
        return;
    }
    // Without a file object the entry is recreated only when its uid can be claimed again or there
    // is no registry; otherwise it is left as it is.
    if (!m_fileUids || m_fileUids->claim(entry.fileUid, getGroupId()))
        recreateErroredFile(entry);
}

void CDownloadGroup::cancelFiles()
{
    FV_LOG_INFO(logText() << "Cancelling download group");
    std::vector<FilePtr> toEngine;
    std::set<std::string> fileUids;
    // Every entry is disabled; the iterator advances by hand because forgetEntry erases the entry
    // and returns the next.
    for (auto entry = m_files.begin(); entry != m_files.end();) {
        m_files.setEntryEnabled(*entry, false);
        if (entry->file && engine() && isHandedOut(entry->file)) {
            // Its temporary file and rows go once the engine has stopped its channels.
            entry->file->cancel();
            toEngine.push_back(entry->file);
            ++entry;
            continue;
        }
        // Files not handed out are let go of here, and their uids are collected for the group's
        // row removal.
        if (entry->file)
            letGoOf(entry->file);
        fileUids.insert(entry->fileUid);
        entry = forgetEntry(entry);
    }
    // The files let go of write no more rows: theirs go with the group's, in one transaction.
    removeGroupRows(fileUids);
    // engine() is not checked again: toEngine is filled only when it was set.
    if (!toEngine.empty())
        engine()->cancelFiles(toEngine);
}

void CDownloadGroup::fileReleasing(FileEntry& entry)
{
    // Before release, the final path's registration is settled against this file;
    // releasedEntryErased unsettles it once the entry goes.
    m_finalPaths.settle(entry.file->getFinalPath(), entry.file.get());
}

void CDownloadGroup::releasedEntryErased(const FileEntry& entry)
{
    std::string finalPath;
    // The path is worked out again from the details; recreateFile never registers a path that
    // cannot be placed.
    if (CDownloadFile::finalPathFor(m_downloadFolder, entry.details.path, finalPath))
        m_finalPaths.unsettle(finalPath);
}

void CDownloadGroup::rowsRemoved()
{
    // Once the rows are gone, the group gives back all its uids in the registry.
    if (m_fileUids)
        m_fileUids->releaseGroup(getGroupId());
}

dt_error CDownloadGroup::restoreFile(const CDownloadFilesDbInfo::FileInfo& row, FilePtr& file)
{
    file = makeFile();
    // The wide folder is passed, and restoreFromDb places the path itself.
    return file->restoreFromDb(m_downloadPath, row, this);
}

void CDownloadGroup::addRestoredEntry(const RestoredFile& restored, std::vector<FilePtr>& unused)
{
    const FileDownloadDetails& details = restored.row->details;
    // A uid already in the group keeps its first entry; the extra file goes to `unused` for the
    // caller.
    if (m_files.findFileEntry(details.id) != m_files.end()) {
        unused.push_back(restored.file);
        return;
    }
    // The claim's result is not checked: a restored file keeps its entry whatever the registry
    // answers.
    if (m_fileUids)
        m_fileUids->claim(details.id, getGroupId());
    FileEntry& entry = m_files.makeFileEntry(details.id, details, details.size);
    m_tracker.addToTotal(details.size);
    // A file that failed to restore still gets an entry, counted in the totals and marked errored,
    // and its object is passed back as unused.
    if (restored.error != dt_success) {
        FV_LOG_ERROR(logText() << "Unable to create instnce of a class for file with id " << details.id);
        unused.push_back(restored.file);
        m_files.setEntryState(entry, CTransferManagerBase::FILE_ERRORED, false);
        noteFileError(fileErrorCodeOf(restored.error));
        return;
    }
    // The entry's transferred bytes and the tracker both start from the bytes the file had stored.
    CTransferManagerBase::FileState progress;
    restored.file->fillProgress(progress);
    entry.file = restored.file;
    m_finalPaths.add(restored.file->getFinalPath(), restored.file);
    m_files.setEntryTransferred(entry, progress.bytesTransferred);
    m_tracker.AddData(static_cast<std::int64_t>(progress.bytesTransferred));
}

bool CDownloadGroup::runsOnceRestored() const
{
    // A restored group runs only when it has files.
    return !m_state.empty;
}

void CDownloadGroup::getGroupState(DownloadGroupState& state)
{
    std::lock_guard<std::mutex> lock(groupLock());
    // Filled on a copy, so reading the state does not change the group's own.
    DownloadGroupState copy = m_state;
    // A file's own state as the reason decides nothing: only the figures are filled.
    fillGroupState(copy, false, CTransferManagerBase::FILE_TRANSFERRING);
    state = readableState(copy);
}

} // namespace fv_transfers
