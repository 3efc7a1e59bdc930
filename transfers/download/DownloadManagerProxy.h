#pragma once

#include "download/DownloadEngine.h"
#include "download/DownloadGroupManager.h"
#include "framework/TransferManagerProxy.h"
#include "records/DownloadGroupState.h"
#include "records/DownloadManagerCallback.h"
#include "records/TransferConfiguration.h"
#include "records/TransferRecords.h"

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
    // Counted in the group's row before it returns, then added on the engine thread in
    // batches, in call order (at once while the engine does not run): a quit stores them all
    // before the engine stops; after a crash the group restores them all or reports the loss.
    void queueFiles(std::int32_t groupId, const std::vector<FileDownloadDetails>& files);
    // At once: the files leave the group and its queueings in progress, and their rows go.
    void dequeueFiles(std::int32_t groupId, const std::vector<FileDownloadDetails>& files);
    std::shared_ptr<GroupInfoMap> getGroupInfo(std::int32_t groupId);

private:
    void logOwnConfiguration() const override;
    static void logFiles(const std::vector<FileDownloadDetails>& files);
};

} // namespace fv_transfers
