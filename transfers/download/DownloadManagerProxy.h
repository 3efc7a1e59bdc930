#pragma once

#include "download/DownloadEngine.h"
#include "download/DownloadGroupManager.h"
#include "framework/TransferManagerProxy.h"
#include "records/DownloadGroupState.h"
#include "records/DownloadManagerCallback.h"
#include "records/TransferConfiguration.h"
#include "records/TransferRecords.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

using DownloadProxyTypes = TransferProxyTypes<TransferConfiguration, CDownloadGroupManager, CDownloadGroup,
                                              CDownloadEngine, DownloadGroupState, IDownloadManagerCallback>;
extern template class CTransferManagerProxy<DownloadProxyTypes>;

// The working object behind CDownloadManager: what both directions share, with a group's download
// folder and map, and files given by their details.
//
// The configuration's restEndpoint is logged, never used: every REST call of the library goes to
// CFvTransfersGlobalConfig's endpoint.
class CDownloadManagerProxy : public CTransferManagerProxy<DownloadProxyTypes> {
public:
    using GroupInfoMap = DownloadGroupState::GroupInfoMap;

    // Restores the stored groups and starts asking for their buckets' status.
    explicit CDownloadManagerProxy(Environment environment = Environment());

    std::int32_t createGroup(const std::string& bucketId, const std::string& token, const std::string& bucketType,
                             std::uint64_t tokenExpires, const std::wstring& downloadPath,
                             const std::shared_ptr<GroupInfoMap>& groupInfo);
    // The files are added on the engine thread in batches, in call order; a shutdown that comes
    // meanwhile ends the queueing after the batch being added: the group keeps the files added
    // so far, each whole, and the rest are never added.
    void queueFiles(std::int32_t groupId, const std::vector<FileDownloadDetails>& files);
    void dequeueFiles(std::int32_t groupId, const std::vector<FileDownloadDetails>& files);
    std::shared_ptr<GroupInfoMap> getGroupInfo(std::int32_t groupId);
    // The exported shutdown (it hides the base's): the queueings posted before it stop, so the
    // engine's end waits for one batch of files at most. A sleep's stop does not end them.
    void shutdown();

private:
    struct Queueing;

    void logOwnConfiguration() const override;
    static void logFiles(const std::vector<FileDownloadDetails>& files);

    // How many shutdowns there were: a queueing goes on only while the count is the one it saw.
    // Shared with the batches, which may run after the proxy's own members are gone.
    const std::shared_ptr<std::atomic<std::uint64_t>> m_shutdowns = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace fv_transfers
