#include "download/DownloadManagerProxy.h"

#include "core/base/StringConversion.h"
#include "core/log/FvTransfersLogger.h"
#include "core/files/TargetFileSystem.h"
#include "db/DbDataLoader.h"
#include "download/StrayTempFiles.h"
#include "framework/TransferManagerProxy.inl"

#include <algorithm>
#include <utility>

namespace fv_transfers {

template class CTransferManagerProxy<DownloadProxyTypes>;

CDownloadManagerProxy::CDownloadManagerProxy(Environment environment)
    : CTransferManagerProxy(std::move(environment), {"CDownloadManagerProxy", "fv-dl", "download", true})
{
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

namespace {

// Each batch takes the group lock once: a shutdown, and the group's readers, wait for one batch at
// most, never for a whole queueing.
constexpr std::size_t kQueueBatchFiles = 256;

} // namespace

// One queueFiles call, shared by its batches; they run one after another, on the engine thread or
// on the thread that ends the proxy.
struct CDownloadManagerProxy::Queueing {
    std::shared_ptr<std::atomic<std::uint64_t>> shutdowns;
    std::uint64_t shutdownsSeen = 0;
    std::size_t total = 0;
    std::size_t added = 0;
    bool stopped = false;

    // False once a shutdown came after the call; the first batch to find that says so.
    bool goesOn(std::int32_t groupId)
    {
        if (!stopped && shutdowns->load() == shutdownsSeen)
            return true;
        if (!stopped)
            FV_LOG_WARNING("Stopped adding files to group with id " << groupId << " at the shutdown: " << total - added
                                                                    << " of " << total << " files were not added");
        stopped = true;
        return false;
    }
};

void CDownloadManagerProxy::queueFiles(std::int32_t groupId, const std::vector<FileDownloadDetails>& files)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    auto queueing = std::make_shared<Queueing>();
    queueing->shutdowns = m_shutdowns;
    queueing->shutdownsSeen = m_shutdowns->load();
    queueing->total = files.size();
    std::size_t begin = 0;
    do {
        const std::size_t end = std::min(files.size(), begin + kQueueBatchFiles);
        auto batch =
            std::make_shared<const std::vector<FileDownloadDetails>>(files.begin() + begin, files.begin() + end);
        const bool first = begin == 0;
        // Each file's row is stored.
        const bool posted = postToGroup(groupId, "queueFiles", [queueing, batch, first](const GroupPtr& group) {
            if (!queueing->goesOn(group->getGroupId()))
                return;
            if (first)
                FV_LOG_INFO("Adding the following files to group with id " << group->getGroupId() << ": ");
            logFiles(*batch);
            group->addFiles(*batch);
            queueing->added += batch->size();
        });
        if (!posted)
            return;
        begin = end;
    } while (begin < files.size());
}

void CDownloadManagerProxy::dequeueFiles(std::int32_t groupId, const std::vector<FileDownloadDetails>& files)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    // Behind the files queued before it, which it may name.
    postToGroup(groupId, "dequeueFiles", [files](const GroupPtr& group) {
        std::vector<std::string> uids;
        for (const FileDownloadDetails& file : files)
            uids.push_back(file.id);
        group->removeFiles(uids);
        FV_LOG_INFO("Removing the following files from group with id " << group->getGroupId() << ": ");
        logFiles(files);
    });
}

void CDownloadManagerProxy::shutdown()
{
    m_shutdowns->fetch_add(1);
    CTransferManagerProxy::shutdown();
}

std::shared_ptr<CDownloadManagerProxy::GroupInfoMap> CDownloadManagerProxy::getGroupInfo(std::int32_t groupId)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    const GroupPtr group = findGroupOrWarn(groupId, "getGroupInfo");
    return group ? group->getGroupInfo() : std::shared_ptr<GroupInfoMap>();
}

void CDownloadManagerProxy::logOwnConfiguration() const
{
    FV_LOG_INFO("\tTrottle Bytes/Sec: " << m_configuration.throttleBytesPerSecond);
    FV_LOG_INFO("\tRest endpoint (not used; the library's own is): " << m_configuration.restEndpoint);
}

void CDownloadManagerProxy::logFiles(const std::vector<FileDownloadDetails>& files)
{
    // The download URL is a credential: it is left out.
    for (const FileDownloadDetails& file : files) {
        FV_LOG_INFO("File download details: ");
        FV_LOG_INFO("\tFile id: " << file.id);
        FV_LOG_INFO("\tFile size: " << file.size);
        FV_LOG_INFO("\tPath: " << wideToUtf8(file.path));
        FV_LOG_INFO("\tModification date: " << file.modified);
        FV_LOG_INFO("\tMd5: " << file.md5Digest);
        FV_LOG_INFO("\t");
    }
}

} // namespace fv_transfers
