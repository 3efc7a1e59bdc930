#pragma once

#include "core/base/DtError.h"
#include "core/base/ExceptionText.h"
#include "core/log/FvTransfersLogger.h"
#include "framework/FailedGroupsRestarter.h"
#include "framework/TransferChannel.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <type_traits>

namespace fv_transfers {

template <typename ICallback, typename File, typename Details>
CGroupBase<ICallback, File, Details>::CGroupBase(const GroupInitParams& params, ICallback* callback, ClockFunction now)
    : m_identity(params), m_tasksExecutor(params.tasksExecutor), m_callback(callback),
      m_eventPacer(kMinEventInterval, std::move(now))
{
}

template <typename ICallback, typename File, typename Details> CGroupBase<ICallback, File, Details>::~CGroupBase()
{
    // Nothing may resume a group that is gone; the restarter holds it weakly in any case.
    if (std::shared_ptr<CFailedGroupsRestarter> restarter = CFailedGroupsRestarter::findInstance())
        restarter->unregisterGroup(this);
}

template <typename ICallback, typename File, typename Details> void CGroupBase<ICallback, File, Details>::pause()
{
    std::lock_guard<std::mutex> lock(m_groupLock);
    setState(CTransferManagerBase::GROUP_PAUSED, 0);
    m_tracker.stop();
    pauseFiles();
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::requestResume(bool automatic)
{
    if (ITransferEngineCallback* engine = getEngineCallback())
        engine->resumeGroup(m_identity.groupId(), automatic);
}

template <typename ICallback, typename File, typename Details> void CGroupBase<ICallback, File, Details>::cancel()
{
    beginCancel();
    finishCancel();
}

template <typename ICallback, typename File, typename Details> void CGroupBase<ICallback, File, Details>::beginCancel()
{
    std::lock_guard<std::mutex> lock(m_groupLock);
    if (m_cancelled)
        return;
    m_cancelled = true;
    unregisterFromRestarter();
    m_tracker.stop();
    cancelFiles();
    notifyGroupStateChanged(true, kReasonGeneral);
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::resetFileEntries()
{
    std::lock_guard<std::mutex> lock(m_groupLock);
    for (FileEntry& entry : m_files)
        m_files.setEntryState(entry, CTransferManagerBase::FILE_COMPLETED, false);
    notifyGroupStateChanged(true, kReasonGeneral);
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::resumeGroupAsync(bool automatic)
{
    std::lock_guard<std::mutex> lock(m_groupLock);
    try {
        // A resume already posted when the group was cancelled finds nothing to do.
        if (m_cancelled)
            return;
        m_lastFileError = 0;
        setState(CTransferManagerBase::GROUP_TRANSFERRING, 0);
        unregisterFromRestarter();
        if (!automatic) {
            FV_LOG_WARNING(logText() << "Group is manually resumed, resetting error counter");
            setRetryCounter(0, true);
            if (m_holds.lostQueueing() != 0) {
                m_holds.setLostQueueing(0);
                lostQueueingCleared();
            }
        }
        m_tracker.resume();
        resumeFiles();
    } catch (const std::exception& e) {
        FV_LOG_ERROR(logText() << resumeGroupAsyncLogName() << ": exception: " << exceptionText(e));
    }
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::setRetryCounterLocked(std::uint32_t value, bool save)
{
    std::lock_guard<std::mutex> lock(m_groupLock);
    setRetryCounter(value, save);
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::setCallback(ICallback* callback)
{
    std::lock_guard<std::mutex> lock(m_groupLock);
    m_callback = callback;
}

template <typename ICallback, typename File, typename Details>
bool CGroupBase<ICallback, File, Details>::isCancelled() const
{
    std::lock_guard<std::mutex> lock(m_groupLock);
    return m_cancelled;
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::beginGroupCommand()
{
    // Without the group lock: the engine thread may hold it while a call waits for the database,
    // and the caller's thread never waits for that.
    m_holds.beginCommand();
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::endGroupCommand()
{
    std::lock_guard<std::mutex> lock(m_groupLock);
    m_holds.endCommand();
    // The group's last look was taken while the call was pending: what it held back is decided now.
    if (!m_cancelled && !m_holds.completionReported() && mayComplete())
        notifyGroupStateChanged(true, kReasonGeneral);
}

template <typename ICallback, typename File, typename Details>
FileErrorCode CGroupBase<ICallback, File, Details>::fileErrorCodeOf(dt_error error)
{
    switch (error) {
    case dt_local_file_error: return fileErrorLocalFile;
    case dt_file_changed: return fileErrorChanged;
    case dt_unexpected_http_response: return fileErrorConnect;
    case dt_network_error: return fileErrorTransfer;
    case dt_rest_client_error:
    case dt_file_status_exception: return fileErrorRefused;
    case dt_size_mismatch: return fileErrorSizeMismatch;
    case dt_manifest_refused: return fileErrorManifestRefused;
    case dt_queueing_lost: return fileErrorQueueingLost;
    default: return fileErrorUnspecified;
    }
}

template <typename ICallback, typename File, typename Details>
CTransferManagerBase::FileState CGroupBase<ICallback, File, Details>::fileStateOf(const FileEntry& entry,
                                                                                  std::int32_t state) const
{
    CTransferManagerBase::FileState result;
    result.id = m_identity.groupId();
    result.bucketId = m_identity.bucketId();
    result.fileId = entry.fileUid;
    result.state = state;
    result.bytesTransferred = entry.transferredBytes;
    result.bytesTotal = entry.totalBytes;
    result.percentTransferred =
        entry.totalBytes == 0
            ? (state == CTransferManagerBase::FILE_COMPLETED ? 100.0f : 0.0f)
            : static_cast<float>(static_cast<double>(entry.transferredBytes) * 100.0 / entry.totalBytes);
    return result;
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::sendFileEvent(const CTransferManagerBase::FileState& state)
{
    if (m_callback)
        m_callback->onFileStateChanged(state);
}

template <typename ICallback, typename File, typename Details>
template <typename Table>
void CGroupBase<ICallback, File, Details>::applyState(GroupState& record, Table& table, std::int32_t stateCode,
                                                      std::int32_t value)
{
    const bool paused = stateCode == CTransferManagerBase::GROUP_PAUSED;
    const bool resumed = stateCode == CTransferManagerBase::GROUP_TRANSFERRING;
    if ((paused && !record.paused) || (resumed && record.paused)) {
        record.paused = paused;
        if (!table.updatePaused(m_identity.groupId(), paused))
            FV_LOG_ERROR(logText() << "Unable to store the paused state of the group");
    }
    record.errorCode = value;
    record.state = stateCode;
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::setRetryCounter(std::uint32_t value, bool save)
{
    FV_LOG_WARNING(logText() << "Setting retry counter to " << value);
    m_retryCounter = value;
    if (save)
        saveRetryCounter();
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::fillProgress(GroupState& state)
{
    const std::uint64_t transferred = m_files.counts().transferredBytes;
    state.bytesTransferred = transferred;
    state.bytesTotal = m_files.counts().knownTotalBytes;
    state.retryCounter = m_retryCounter;
    state.cancelled = m_cancelled;
    state.creationTimeMs = m_identity.creationTimeMs();
    if (state.bytesTotal != 0) {
        state.percentTransferred =
            std::min(100.0f, static_cast<float>(transferred) * 100.0f / static_cast<float>(state.bytesTotal));
        state.bytesTransferredPerSecond = m_tracker.GetLastTransferSpeed();
        state.estimatedEta = m_tracker.GetEtaMs();
        state.filesCompleted = static_cast<std::int32_t>(m_files.counts().completed);
    } else {
        state.percentTransferred = m_files.empty() ? 0.0f : 100.0f;
        state.filesCompleted = static_cast<std::int32_t>(m_files.size());
        state.bytesTransferredPerSecond = 0;
        state.estimatedEta = 0;
    }
}

template <typename ICallback, typename File, typename Details>
std::optional<bool> CGroupBase<ICallback, File, Details>::decidedWithoutFiles(GroupState& state, bool force)
{
    // Reported once; nothing is decided for a group that has completed.
    if (m_holds.completionReported())
        return false;
    // A cancelled group's entries may all read done or be gone: that is no completion, and no
    // failure to retry either.
    if (m_cancelled)
        return force;
    // Some files the caller was told were queued were never stored: the group cannot be done.
    if (m_holds.lostQueueing() != 0) {
        state.state = CTransferManagerBase::GROUP_ERRORED;
        state.errorCode = fileErrorCodeOf(dt_queueing_lost);
        return force;
    }
    return std::nullopt;
}

template <typename ICallback, typename File, typename Details>
bool CGroupBase<ICallback, File, Details>::completeIfAllDone(GroupState& state)
{
    const bool allDone = m_files.allEnabledDone();
    if (allDone) {
        state.percentTransferred = 100.0f;
        state.bytesTransferred = state.bytesTotal;
        if (mayComplete()) {
            FV_LOG_INFO(logText() << "Group assosiated with bucket id " << m_identity.bucketId() << " is completed!");
            setState(CTransferManagerBase::GROUP_TRANSFERRING, 0);
            state.state = CTransferManagerBase::GROUP_COMPLETED;
            removeFromDb();
        }
    }
    checkIfEmpty(state);
    return allDone;
}

template <typename ICallback, typename File, typename Details>
bool CGroupBase<ICallback, File, Details>::fillGroupState(GroupState& state, bool force, std::int32_t reason)
{
    fillProgress(state);
    if (const std::optional<bool> decided = decidedWithoutFiles(state, force))
        return *decided;

    bool allDone = false;
    if (reason == CTransferManagerBase::FILE_COMPLETED || reason == kReasonGeneral)
        allDone = completeIfAllDone(state);
    if (state.state != CTransferManagerBase::GROUP_COMPLETED &&
        (reason == CTransferManagerBase::FILE_COMPLETED || reason == CTransferManagerBase::FILE_ERRORED ||
         reason == kReasonGeneral))
        decideFinishedGroup(state, allDone);

    if (state.state == CTransferManagerBase::GROUP_COMPLETED) {
        m_holds.setCompletionReported(true);
        return true;
    }
    if (state.state == CTransferManagerBase::GROUP_TRANSFERRING && state.percentTransferred != 100.0f)
        return force;
    return true;
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::decideFinishedGroup(GroupState& state, bool allDone)
{
    if (!m_files.allFinished() || allDone) {
        if (state.state == CTransferManagerBase::GROUP_ERRORED)
            state.state = CTransferManagerBase::GROUP_TRANSFERRING;
        return;
    }
    // Paused by the user or after the last automatic retry, it stays so until a resume; an
    // errored group already waits for its retry, and a second look must not use up another.
    if (state.state == CTransferManagerBase::GROUP_PAUSED || state.state == CTransferManagerBase::GROUP_ERRORED)
        return;
    state.state = CTransferManagerBase::GROUP_ERRORED;
    state.errorCode = m_lastFileError;
    const bool retrying = onGroupError();
    state.retryCounter = m_retryCounter;
    if (!retrying) {
        state.state = CTransferManagerBase::GROUP_PAUSED;
        state.errorCode = m_lastFileError;
    }
}

template <typename ICallback, typename File, typename Details> bool CGroupBase<ICallback, File, Details>::onGroupError()
{
    m_tracker.stop();
    if (m_retryCounter < kMaxAutomaticRetries) {
        FV_LOG_INFO(logText() << "Group " << m_identity.groupId() << ": error counter is: " << m_retryCounter);
        setRetryCounter(m_retryCounter + 1, true);
        try {
            CFailedGroupsRestarter::getInstance()->registerGroup(shared_from_this());
        } catch (const std::exception& e) {
            FV_LOG_ERROR(logText() << "Group " << m_identity.groupId()
                                   << " could not be registered in group restarter: " << exceptionText(e));
        }
        return true;
    }
    FV_LOG_ERROR(logText() << "Group " << m_identity.groupId() << " has reached maximum number of auto retires ("
                           << kMaxAutomaticRetries
                           << "). Not registering group in group restarter. Group has to be restarted manually.");
    // PAUSED as the web app expects, but with the cause kept for the log and the main program.
    setState(CTransferManagerBase::GROUP_PAUSED, m_lastFileError);
    return false;
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::unregisterFromRestarter()
{
    if (std::shared_ptr<CFailedGroupsRestarter> restarter = CFailedGroupsRestarter::findInstance())
        restarter->unregisterGroup(this);
}

template <typename ICallback, typename File, typename Details> bool CGroupBase<ICallback, File, Details>::mayComplete()
{
    return m_files.allEnabledDone() && !m_files.hasQueuedEntry() && m_files.counts().disabled == 0 &&
           !m_holds.waitsForCalls() && !m_cancelled && !m_holds.completionReported() && canComplete();
}

template <typename ICallback, typename File, typename Details>
bool CGroupBase<ICallback, File, Details>::completesWith(const FileEntry& entry)
{
    if (!entry.enabled)
        return false;
    // The entry's own part of the counts, taken away as its completion would.
    const bool done = entry.state == CTransferManagerBase::FILE_COMPLETED && !entry.pending;
    const bool queued = entry.pending && entry.state == kFileQueued;
    return m_files.counts().enabledNotDone == (done ? 0u : 1u) && m_files.counts().queued == (queued ? 1u : 0u) &&
           m_files.counts().disabled == 0 && !m_holds.waitsForCalls() && !m_cancelled &&
           !m_holds.completionReported() && canComplete();
}

template <typename ICallback, typename File, typename Details>
void CGroupBase<ICallback, File, Details>::checkIfEmpty(GroupState& state)
{
    state.empty = m_files.allEnabledDone() && !m_files.hasQueuedEntry() && m_files.counts().disabled == 0;
    if (state.empty)
        FV_LOG_INFO(logText() << "Upload group " << m_identity.groupId() << " is empty!");
}

} // namespace fv_transfers
