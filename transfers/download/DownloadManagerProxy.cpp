/*
 * Implements the download proxy on top of the generic CTransferManagerProxy, whose member
 * definitions come from the included .inl and are instantiated here once for the download types.
 * The constructor restores the stored groups from the database loader, clearing stray temporary
 * files first. Each public member takes m_proxyLock and hands the work to the generic helpers,
 * adding the download folder, the group map and logging based on the file details.
 */
#include "download/DownloadManagerProxy.h"

#include "core/base/StringConversion.h"
#include "core/log/FvTransfersLogger.h"
#include "core/files/TargetFileSystem.h"
#include "db/DbDataLoader.h"
#include "download/StrayTempFiles.h"
#include "framework/TransferManagerProxy.inl"

#include <utility>

namespace fv_transfers {

// The header declares this instantiation extern, so this is the one place where its members are
// compiled.
template class CTransferManagerProxy<DownloadProxyTypes>;

CDownloadManagerProxy::CDownloadManagerProxy(Environment environment)
    : CTransferManagerProxy(std::move(environment), {"CDownloadManagerProxy", "fv-dl", "download", true})
{
    // The first function loads the download rows and answers whether they were read. The second
    // frees the loader's download data.
    restore(
        [](CDbDataLoader& loader) {
            const bool read = loader.loadDownloadData();
            // Before any restored file is prepared: no file of this run has a temporary file yet.
            if (read)
                removeStrayTempFiles(loader.downloadGroups(), loader.downloadFiles(), *createTargetFileSystem());
            return read;
        },
        [](CDbDataLoader& loader) { loader.releaseDownloadData(); });
}

std::int32_t CDownloadManagerProxy::createGroup(const std::string& bucketId, const std::string& token,
                                                const std::string& bucketType, std::uint64_t tokenExpires,
                                                const std::wstring& downloadPath,
                                                const std::shared_ptr<GroupInfoMap>& groupInfo)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    CDownloadGroup::TransferGroupInitParams params;
    params.downloadPath = downloadPath;
    params.groupInfo = groupInfo;
    return addNewGroup(params, bucketId, token, bucketType, tokenExpires, "DownloadPath: " + wideToUtf8(downloadPath));
}

void CDownloadManagerProxy::queueFiles(std::int32_t groupId, const std::vector<FileDownloadDetails>& files)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    // logFiles is handed over as the logger for the queued files, so when they are logged is left
    // to queueToGroup.
    queueToGroup(groupId, "queueFiles", files, &CDownloadManagerProxy::logFiles);
}

void CDownloadManagerProxy::dequeueFiles(std::int32_t groupId, const std::vector<FileDownloadDetails>& files)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    // When dequeueFromGroup answers false, nothing is logged. Otherwise the files are listed after
    // they have left the group.
    if (!dequeueFromGroup(groupId, "dequeueFiles", files))
        return;
    FV_LOG_INFO("Removing the following files from group with id " << groupId << ": ");
    logFiles(files);
}

std::shared_ptr<CDownloadManagerProxy::GroupInfoMap> CDownloadManagerProxy::getGroupInfo(std::int32_t groupId)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    const GroupPtr group = findGroupOrWarn(groupId, "getGroupInfo");
    // An unknown id is warned about under the name getGroupInfo and answers an empty pointer.
    return group ? group->getGroupInfo() : std::shared_ptr<GroupInfoMap>();
}

void CDownloadManagerProxy::logOwnConfiguration() const
{
    FV_LOG_INFO("\tTrottle Bytes/Sec: " << m_configuration.throttleBytesPerSecond);
    FV_LOG_INFO("\tRest endpoint (not used; the library's own is): " << m_configuration.restEndpoint);
}

void CDownloadManagerProxy::logFiles(const std::vector<FileDownloadDetails>& files)
{
    // The lines are built only when information logging is on, which skips the string conversions
    // otherwise.
    if (!logEnabled(LogLevel::information))
        return;
    // The download URL is a credential: it is left out. Every line is its own, written together.
    std::vector<std::string> lines;
    // Seven lines per file: the heading, id, size, path, modification date, MD5 and a blank
    // separator. Three files give 21 lines.
    lines.reserve(7 * files.size());
    for (const FileDownloadDetails& file : files) {
        lines.emplace_back("File download details: ");
        lines.push_back("\tFile id: " + file.id);
        lines.push_back("\tFile size: " + std::to_string(file.size));
        lines.push_back("\tPath: " + wideToUtf8(file.path));
        lines.push_back("\tModification date: " + std::to_string(file.modified));
        lines.push_back("\tMd5: " + file.md5Digest);
        lines.emplace_back("\t");
    }
    logWriteEach(LogLevel::information, lines);
}

} // namespace fv_transfers
