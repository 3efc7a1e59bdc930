/*
 * Implements the upload side of the shared manager proxy: it instantiates CTransferManagerProxy
 * for the upload types, restores the stored upload groups when constructed, and adds the members
 * only uploads have, namely group creation with the verify setting, queueing with refusal events,
 * and queue marking. Each public member takes m_proxyLock first, then warns or hands the work to
 * the base's group helpers. The progress interval is pushed to the process's sender at restore and
 * on every configuration change.
 */
#include "upload/UploadManagerProxy.h"

#include "core/base/StringConversion.h"
#include "core/log/FvTransfersLogger.h"
#include "db/DbDataLoader.h"
#include "framework/FileProgressSender.h"
#include "framework/TransferManagerBase.h"
#include "framework/TransferManagerProxy.inl"
#include "upload/UploadGroup.h"

#include <utility>

namespace fv_transfers {

// Explicit instantiation: the template's bodies come from the .inl included above and are compiled
// here for the upload types.
template class CTransferManagerProxy<UploadProxyTypes>;

CUploadManagerProxy::CUploadManagerProxy(Environment environment, UploadFileEnvironment files)
    : CTransferManagerProxy(std::move(environment), {"CUploadManagerProxy", "fv-ul", "upload", false})
{
    restore(
        [&](CDbDataLoader& loader) {
            // Runs before the loader reads the upload rows, so the restored groups start with the
            // configured interval and the file environment already set.
            applyProgressInterval();
            // Files given no executor run their tasks on the proxy's own executor.
            if (!files.executor)
                files.executor = m_tasksExecutor;
            m_groupManager->setFileEnvironment(files);
            return loader.loadUploadData();
        },
        [](CDbDataLoader& loader) { loader.releaseUploadData(); });
}

void CUploadManagerProxy::warnIfNotStarted(const char* text) const
{
    // Only a warning: the member that asked still goes on.
    if (!m_engine->isThreadRunning())
        FV_LOG_WARNING(text);
}

void CUploadManagerProxy::applyProgressInterval() const
{
    // Without a process sender nothing is set; the configured interval, given in milliseconds, is
    // converted to seconds and narrowed to int.
    if (std::shared_ptr<CFileProgressSender> sender = CFileProgressSender::getInstance())
        sender->setInterval(static_cast<int>(
            UploadConfiguration::progressIntervalSeconds(m_configuration.serverTransferProgressInterval)));
}

void CUploadManagerProxy::configurationChanged()
{
    applyProgressInterval();
}

std::int32_t CUploadManagerProxy::createGroup(const std::string& bucketId, const std::string& bucketType,
                                              const std::string& token, std::uint64_t tokenExpires)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    warnIfNotStarted("Unable to create group, since upload manager is not yet started!");
    CUploadGroup::TransferGroupInitParams params;
    // Only verify is read from the configuration here; the other params keep their defaults at
    // this point.
    params.verify = m_configuration.verify;
    // The result is addNewGroup's new id, which the exported manager hands back as an int.
    return addNewGroup(params, bucketId, token, bucketType, tokenExpires, "");
}

void CUploadManagerProxy::refuseFiles(std::int32_t groupId, const std::vector<UploadFileDesc>& files)
{
    // With no subscriber there is no one to tell, so refused files go unreported.
    if (!m_callback)
        return;
    for (const UploadFileDesc& file : files) {
        // One FILE_ERRORED event per desc, with only the group id and uid set; a uid listed twice
        // gets two events.
        CTransferManagerBase::FileState state;
        state.id = groupId;
        state.fileId = file.fileUid;
        state.state = CTransferManagerBase::FILE_ERRORED;
        m_callback->onFileStateChanged(state);
    }
}

void CUploadManagerProxy::queueFiles(std::int32_t groupId, const std::vector<UploadFileDesc>& files)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    warnIfNotStarted("Unable to queue files, since upload manager is not yet started!");
    // Each file's size is read and its row stored.
    if (!queueToGroup(groupId, "queueFiles", files, &CUploadManagerProxy::logFileDescs))
        refuseFiles(groupId, files);
}

void CUploadManagerProxy::dequeueFile(std::int32_t groupId, const std::vector<UploadFileDesc>& files)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    // Nothing is logged for a group that was not found.
    if (!dequeueFromGroup(groupId, "dequeueFile", files))
        return;
    FV_LOG_INFO("Removing the following files from group with id " << groupId << ": ");
    logFileDescs(files);
}

void CUploadManagerProxy::markQueue(std::int32_t groupId)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    warnIfNotStarted("Unable to mark queue, since upload manager is not yet started!");
    // Behind the files queued before it: a group marked before they are in completes empty.
    if (markGroupQueue(groupId, "markQueue", true))
        FV_LOG_INFO("Marked group with id " << groupId);
}

void CUploadManagerProxy::unmarkQueue(std::int32_t groupId)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    // Logs only when the group was found.
    if (markGroupQueue(groupId, "unmarkQueue", false))
        FV_LOG_INFO("Unmarked group with id " << groupId);
}

bool CUploadManagerProxy::isQueueMarked(std::int32_t groupId)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    // An unknown id logs a warning and answers false, just as a group whose queue is not marked
    // does.
    const GroupPtr group = findGroupOrWarn(groupId, "isQueueMarked");
    return group && group->isQueueMarked();
}

void CUploadManagerProxy::logOwnConfiguration() const
{
    FV_LOG_INFO("\tServer transfer progress interval: " << m_configuration.serverTransferProgressInterval);
    FV_LOG_INFO("\tTrottle Bytes/Sec: " << m_configuration.throttleBytesPerSecond);
    FV_LOG_INFO("\tREST End-point: " << m_configuration.restEndpoint);
}

void CUploadManagerProxy::logFileDescs(const std::vector<UploadFileDesc>& files)
{
    // Returns before any string is built when information logging is off, so a large queue costs
    // nothing to log.
    if (!logEnabled(LogLevel::information))
        return;
    // One line a file, written together.
    std::vector<std::string> lines;
    lines.reserve(files.size());
    for (const UploadFileDesc& file : files)
        lines.push_back("\t file url: " + wideToUtf8(file.fileUrl) + "; file uid: " + file.fileUid);
    logWriteEach(LogLevel::information, lines);
}

} // namespace fv_transfers
