#include "upload/UploadGroup.h"

#include "core/base/DtError.h"
#include "core/base/ExceptionText.h"
#include "core/files/FileUrl.h"
#include "core/log/FvTransfersLogger.h"
#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "framework/FileProgressSender.h"
#include "upload/UploadEngineCallback.h"
#include "upload/UploadFileBase.h"
#include "upload/UploadFileFactory.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace fv_transfers {

namespace {

CFileProgressSenderHandle progressHandleOf(const CUploadGroup::TransferGroupInitParams& params)
{
    if (params.progressSender)
        return CFileProgressSenderHandle(params.progressSender, params.bucketId, params.bucketToken);
    return CFileProgressSenderHandle(params.bucketId, params.bucketToken);
}

// The files run their preparation on the group's executor unless the environment names one.
// Their tables are taken now: the group removes its files' rows holding the database's mutex,
// under which the database holder must not be asked.
UploadFileEnvironment fileEnvironmentOf(const CUploadGroup::TransferGroupInitParams& params)
{
    UploadFileEnvironment environment = params.fileEnvironment;
    if (!environment.executor)
        environment.executor = params.tasksExecutor;
    environment.useProcessDatabase(&CDbHolder::getFilesDbInfo, &CDbHolder::getChannelsDbInfo);
    return environment;
}

} // namespace

CUploadGroup::CUploadGroup(const TransferGroupInitParams& params)
    : Base(params, params.callback, params.engineCallback, params.groupsTable),
      m_minMultipartSize(params.minMultipartSize), m_verify(params.verify),
      m_fileEnvironment(fileEnvironmentOf(params)), m_progress(progressHandleOf(params))
{
    m_state.marked = params.marked;
    if (params.isNew)
        storeOwnRow();
}

void CUploadGroup::storeOwnRow()
{
    CGroupsDbInfo::GroupInfo row;
    row.Marked = m_state.marked;
    storeRow(row);
}

bool CUploadGroup::removeFileRows(const std::set<std::string>& fileUids)
{
    return CUploadFileBase::removeRowsOfFiles(m_fileEnvironment, fileUids);
}

CUploadGroup::~CUploadGroup()
{
    try {
        releaseFiles();
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Exception caught in destructor of CUploadGroup: " << exceptionText(e));
    }
}

void CUploadGroup::addFiles(const std::vector<UploadFileDesc>& files, const QueueingBatch* batch)
{
    std::lock_guard<std::mutex> lock(groupLock());
    if (isCancelledLocked() || m_state.marked) {
        if (m_state.marked && !isCancelledLocked())
            FV_LOG_WARNING(logText() << "Unable to add files to a group, since it's already marked!");
        // The caller learns of every file it queued: none is dropped without an event.
        for (const UploadFileDesc& desc : files)
            refuseFile(desc, fileErrorUnspecified);
        if (!isCancelledLocked())
            settleBatch(batch);
        return;
    }
    addEntries(files, batch);
    if (engine())
        engine()->wakeUp();
}

void CUploadGroup::addNewFile(const UploadFileDesc& desc)
{
    // Also a file still leaving: the two would share one uid's rows.
    if (m_files.findFileEntry(desc.fileUid) != m_files.end()) {
        FV_LOG_WARNING(logText() << "Trying to add file with id " << desc.fileUid << " to group " << getGroupId()
                                 << ", but it's already enqueued!");
        refuseFile(desc, fileErrorUnspecified);
        return;
    }
    // Found once: the file keeps the path and what this look saw of it.
    const std::optional<LocalFileFound> local = findLocalFile(desc.fileUrl);
    if (!local) {
        FV_LOG_ERROR(logText() << "Unable to read the size of file with id " << desc.fileUid);
        refuseFile(desc, fileErrorCodeOf(dt_local_file_error));
        return;
    }
    FileEntry& entry = m_files.makeFileEntry(desc.fileUid, desc, local->info.size);
    m_tracker.addToTotal(local->info.size);
    const dt_error error = createFile(entry, *local);
    if (error != dt_success) {
        FV_LOG_ERROR(logText() << "Unable to initialize new file with id " << desc.fileUid
                               << ", error is: " << dtErrorText(error));
        markFileErrored(entry, error);
        return;
    }
    if (eventPacer().due())
        sendFileEvent(fileStateOf(entry, CTransferManagerBase::FILE_PENDING));
}

void CUploadGroup::refuseFile(const UploadFileDesc& desc, FileErrorCode errorCode)
{
    CTransferManagerBase::FileState state;
    state.id = getGroupId();
    state.bucketId = getBucketIdRef();
    state.fileId = desc.fileUid;
    state.state = CTransferManagerBase::FILE_ERRORED;
    state.errorCode = errorCode;
    sendFileEvent(state);
}

dt_error CUploadGroup::recreateFile(FileEntry& entry)
{
    // Found anew: a file re-created after it changed on disk may have another size.
    const std::optional<LocalFileFound> local = findLocalFile(entry.details.fileUrl);
    if (!local)
        return dt_local_file_error;
    const std::uint64_t size = local->info.size;
    if (size != entry.totalBytes) {
        m_tracker.removeFromTotal(entry.totalBytes);
        m_tracker.addToTotal(size);
        m_files.setEntryTotal(entry, size);
    }
    return createFile(entry, *local);
}

dt_error CUploadGroup::createFile(FileEntry& entry, const LocalFileFound& local)
{
    const FilePtr file = CUploadFileFactory::create(entry.details, this, m_minMultipartSize, local, m_fileEnvironment);
    if (!file)
        return dt_general_error;
    setQueuedFile(entry, file);
    return dt_success;
}

std::shared_ptr<IUploadFile> CUploadGroup::startFiles()
{
    std::lock_guard<std::mutex> lock(groupLock());
    if (!mayHandOut())
        return nullptr;
    std::size_t preparing = 0;
    for (auto it = m_files.firstPendingEntry(); it != m_files.end() && preparing < kPreparationsAhead;
         it = m_files.nextPendingEntry(it->order)) {
        FileEntry& entry = *it;
        if (!entry.enabled || !entry.pending || entry.reinitPending || entry.restartPending || !entry.file ||
            entry.state != kFileQueued)
            continue;
        const PreparationResult prepared = entry.file->needsInitialization() ? entry.file->prepareUpload() : dt_success;
        // Still being prepared: it wakes the engine when it is done.
        if (prepared.isNotReady()) {
            ++preparing;
            continue;
        }
        if (prepared == dt_file_status_exception) {
            // The file has asked for its own dequeue; it leaves through the engine, which reports it.
            m_files.setEntryPending(entry, false);
            continue;
        }
        if (prepared != dt_success) {
            failEntry(entry, prepared.error());
            continue;
        }
        std::vector<std::shared_ptr<ITransferChannel>> channels;
        entry.file->getChannels(channels);
        if (channels.empty()) {
            // Every part was sent before a restart: nothing left to transfer.
            completeEntry(entry);
            continue;
        }
        return handOut(entry);
    }
    return nullptr;
}

void CUploadGroup::forgetFileProgress(const std::string& fileUid)
{
    m_progress.forgetFile(fileUid);
}

void CUploadGroup::fileProgressed(const std::string& fileUid, std::uint64_t bytesTransferred)
{
    m_progress.sendProgress(fileUid, bytesTransferred);
}

bool CUploadGroup::removeReleasedFileRows(const FileEntry& entry)
{
    return CUploadFileBase::removeRows(m_fileEnvironment, entry.fileUid);
}

void CUploadGroup::removeFiles(const std::vector<UploadFileDesc>& files)
{
    removeFilesTelling(files, nullptr);
}

void CUploadGroup::removeRefusedFile(const UploadFileDesc& desc)
{
    removeFilesTelling({desc}, [this](const FileEntry& entry) {
        // So that no group reads as complete with a file neither stored nor failed.
        if (entry.state != CTransferManagerBase::FILE_COMPLETED)
            refuseFile(entry.details, fileErrorCodeOf(dt_file_status_exception));
    });
}

void CUploadGroup::removeFilesTelling(const std::vector<UploadFileDesc>& files,
                                      const std::function<void(const FileEntry&)>& leaving)
{
    std::vector<FilePtr> toRelease;
    {
        std::lock_guard<std::mutex> lock(groupLock());
        std::vector<FilePtr> toEngine;
        for (const UploadFileDesc& desc : files) {
            const auto entry = findEnabledEntry(desc.fileUid);
            if (entry == m_files.end())
                continue;
            if (leaving)
                leaving(*entry);
            if (entry->file && (isHandedOut(entry->file) || entry->reinitPending)) {
                // The engine holds its channels (or is taking them out already): it leaves in
                // removeFile once they are gone.
                m_files.setEntryEnabled(*entry, false);
                entry->file->cancel();
                if (!entry->reinitPending)
                    toEngine.push_back(entry->file);
                continue;
            }
            if (entry->file)
                entry->file->cancel();
            removeEntryRows(*entry);
            if (entry->file)
                toRelease.push_back(entry->file);
            forgetEntry(entry);
        }
        if (engine() && !toEngine.empty())
            engine()->cancelFiles(toEngine);
        if (!isCancelledLocked()) {
            checkIfEmpty(m_state);
            eventPacer().reset();
            notifyGroupStateChanged(true, kReasonGeneral);
        }
    }
    for (const FilePtr& file : toRelease)
        file->releaseResources();
}

bool CUploadGroup::removeStoredFiles(const std::set<std::string>& fileUids)
{
    return Base::removeStoredFiles(m_fileEnvironment, fileUids);
}

void CUploadGroup::dequeueFiles(const std::vector<std::string>& fileUids)
{
    std::vector<UploadFileDesc> files;
    for (const std::string& fileUid : fileUids)
        files.push_back(UploadFileDesc{fileUid, std::wstring()});
    removeFiles(files);
}

void CUploadGroup::notifyFileState(const std::string& fileUid, std::int64_t delta,
                                   CTransferManagerBase::FileState& state, bool reinitOnError)
{
    std::lock_guard<std::mutex> lock(groupLock());
    if (isCancelledLocked())
        return;
    const auto entry = m_files.findActiveFileEntry(fileUid);
    // A completed entry stays so: a late event of its file changes nothing.
    if (entry == m_files.end() || (entry->state == CTransferManagerBase::FILE_COMPLETED && !entry->pending))
        return;
    applyFileEvent(*entry, delta, state, reinitOnError);
}

void CUploadGroup::restartFile(const std::string& fileUid)
{
    std::lock_guard<std::mutex> lock(groupLock());
    if (isCancelledLocked())
        return;
    const auto entry = m_files.findActiveFileEntry(fileUid);
    if (entry == m_files.end() || entry->reinitPending || entry->restartPending)
        return;
    FV_LOG_INFO(logText() << "Upload of file with uid " << fileUid << " starts again with its new part URLs");
    // What its old channels sent went to the upload that was given up.
    m_tracker.decreaseBytesTransferred(entry->transferredBytes);
    m_files.setEntryTransferred(*entry, 0);
    // Started again in removeFile, once the engine has stopped every old channel: a file started
    // before would have its new channels stopped by the cancel still queued.
    entry->restartPending = true;
    if (engine())
        engine()->cancelFiles({entry->file});
}

void CUploadGroup::markQueue()
{
    std::lock_guard<std::mutex> lock(groupLock());
    if (isCancelledLocked())
        return;
    if (!m_state.marked) {
        m_state.marked = true;
        if (!groupsTable().updateMarked(getGroupId(), true))
            FV_LOG_ERROR(logText() << "Unable to store the marked state of the group");
    }
    checkIfEmpty(m_state);
    notifyGroupStateChanged(true, kReasonGeneral);
}

void CUploadGroup::unmarkQueue()
{
    std::lock_guard<std::mutex> lock(groupLock());
    // A completed group has ended: nothing may be added to it any more.
    if (isCancelledLocked() || !m_state.marked || m_state.state == CTransferManagerBase::GROUP_COMPLETED)
        return;
    m_state.marked = false;
    if (!groupsTable().updateMarked(getGroupId(), false))
        FV_LOG_ERROR(logText() << "Unable to store the marked state of the group");
    notifyGroupStateChanged(true, kReasonGeneral);
}

void CUploadGroup::setQueueMarked(bool marked)
{
    if (marked)
        markQueue();
    else
        unmarkQueue();
}

bool CUploadGroup::isQueueMarked()
{
    std::lock_guard<std::mutex> lock(groupLock());
    return m_state.marked;
}

bool CUploadGroup::isFinished()
{
    std::lock_guard<std::mutex> lock(groupLock());
    return isFinishedLocked();
}

bool CUploadGroup::isFinishedLocked() const
{
    if (isCancelledLocked())
        return m_files.empty();
    return m_state.marked && m_state.state == CTransferManagerBase::GROUP_COMPLETED;
}

void CUploadGroup::leaveIfFinished()
{
    if (m_leaveOffered || !engine() || !isFinishedLocked())
        return;
    // Called with the group lock held: the engine thread removes it from the manager later.
    if (auto self = std::dynamic_pointer_cast<CUploadGroup>(weak_from_this().lock())) {
        m_leaveOffered = true;
        engine()->markGroup(self);
    }
}

void CUploadGroup::resetErroredEntry(FileEntry& entry, std::vector<FilePtr>& toResume)
{
    // A file being re-created is queued by removeFile: nothing here waits for the engine.
    if (entry.reinitPending)
        return;
    if (entry.file)
        requeueErroredFile(entry, toResume);
    else
        recreateErroredFile(entry);
}

void CUploadGroup::cancelFiles()
{
    FV_LOG_INFO(logText() << "Cancelling upload group");
    std::vector<FilePtr> toEngine;
    std::set<std::string> fileUids;
    for (auto entry = m_files.begin(); entry != m_files.end();) {
        m_files.setEntryEnabled(*entry, false);
        fileUids.insert(entry->fileUid);
        if (!entry->file) {
            // A completed file let go of has nothing left at the service to abandon.
            entry = forgetEntry(entry);
            continue;
        }
        // Its log line and its abandon wait for finishCancel, outside the group's lock.
        entry->file->stopForCancel();
        m_cancelling.push_back(entry->file);
        // Every file goes through the engine: its channels stop there, and removeFile lets go
        // of it without the group lock that is held here.
        if (!entry->reinitPending)
            toEngine.push_back(entry->file);
        ++entry;
    }
    // Cancelled files write no more rows: theirs go with the group's, in one transaction.
    removeGroupRows(fileUids);
    if (engine() && !toEngine.empty())
        engine()->cancelFiles(toEngine);
}

void CUploadGroup::finishCancel()
{
    std::vector<FilePtr> files;
    {
        std::lock_guard<std::mutex> lock(groupLock());
        files.swap(m_cancelling);
    }
    for (const FilePtr& file : files)
        file->finishCancel();
}

dt_error CUploadGroup::restoreFile(const CFilesDbInfo::FileInfo& row, FilePtr& file)
{
    const CDbDataLoader& loader = CDbDataLoader::getInstance();
    std::vector<CChannelsDbInfo::ChannelInfo> channels;
    CDbDataLoader::getUploadChannelsOfFile(row.FileUid, channels, loader.uploadChannels());
    file = CUploadFileFactory::createFromDb(row, channels, this, m_minMultipartSize, m_fileEnvironment);
    return file ? dt_success : dt_general_error;
}

bool CUploadGroup::runsOnceRestored() const
{
    return !m_files.empty();
}

void CUploadGroup::addRestoredEntry(const RestoredFile& restored, std::vector<FilePtr>& unused)
{
    const CFilesDbInfo::FileInfo& row = *restored.row;
    const FilePtr& file = restored.file;
    if (m_files.findFileEntry(row.FileUid) != m_files.end()) {
        if (file)
            unused.push_back(file);
        return;
    }
    const UploadFileDesc desc{row.FileUid, row.FileLocalUri};
    std::uint64_t size = file ? file->getTotalSize() : 0;
    if (!file && row.FileSize != CFilesDbInfo::kUnknownFileSize)
        size = static_cast<std::uint64_t>(row.FileSize);
    FileEntry& entry = m_files.makeFileEntry(row.FileUid, desc, size);
    m_tracker.addToTotal(size);
    if (!file) {
        // Made anew from its URL when the group is resumed.
        FV_LOG_ERROR(logText() << "Unable to create instnce of a class for file with id " << row.FileUid);
        m_files.setEntryState(entry, CTransferManagerBase::FILE_ERRORED, false);
        noteFileError(0);
        return;
    }
    entry.file = file;
    CTransferManagerBase::FileState progress;
    file->getFileState(progress);
    if (row.Completed || progress.state == CTransferManagerBase::FILE_COMPLETED) {
        m_files.setEntryState(entry, CTransferManagerBase::FILE_COMPLETED, false);
        m_files.setEntryTransferred(entry, size);
    } else {
        m_files.setEntryTransferred(entry, std::min<std::uint64_t>(progress.bytesTransferred, size));
    }
    m_tracker.AddData(static_cast<std::int64_t>(entry.transferredBytes));
}

void CUploadGroup::getGroupState(UploadGroupState& state)
{
    std::lock_guard<std::mutex> lock(groupLock());
    notifyGroupStateChanged(false, kReasonGeneral);
    state = readableState(m_state);
}

void CUploadGroup::collectFiles(std::vector<std::shared_ptr<IUploadFile>>& files)
{
    std::lock_guard<std::mutex> lock(groupLock());
    m_files.collectAllFiles(files);
}

} // namespace fv_transfers
