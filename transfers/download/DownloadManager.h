#pragma once

#include "core/base/DtError.h"
#include "core/base/FvTransfersExport.h"
#include "framework/TransferManagerBase.h"
#include "records/DownloadGroupState.h"
#include "records/DownloadManagerCallback.h"
#include "records/TransferRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

class CDownloadManagerProxy;

// The exported download manager: a facade over its proxy. No member lets an exception out: one
// that escapes is logged and the member answers its failure value (void, false, -1,
// dt_general_error, an empty pointer, 0). Results: dt_success, dt_invalid_argument when no download
// group has that id, dt_general_error when an exception was caught.
//
// Every REST call of the library goes to CFvTransfersGlobalConfig's endpoint: the configuration's
// restEndpoint is logged and kept, never used.
class FV_TRANSFERS_API CDownloadManager : public CTransferManagerBase {
public:
    using DownloadDetails = fv_transfers::DownloadDetails;
    using FileDownloadDetails = fv_transfers::FileDownloadDetails;
    using GroupInfoMap = DownloadGroupState::GroupInfoMap;
    using GroupState = DownloadGroupState;
    using ICallback = IDownloadManagerCallback;

    // Restores the stored download groups; no thread runs before startup.
    CDownloadManager();
    // With a proxy built by the library's own tests (their sleep and bucket-check seams).
    __attribute__((visibility("hidden"))) explicit CDownloadManager(std::unique_ptr<CDownloadManagerProxy> proxy);
    ~CDownloadManager() override;
    CDownloadManager(const CDownloadManager&) = delete;
    CDownloadManager& operator=(const CDownloadManager&) = delete;

    void startup() override;
    void shutdown() override;
    bool hasActiveTransfers();
    // A copy taken under the proxy's lock (a reference would outlive it).
    CTransferManagerBase::Configuration getConfiguration();
    dt_error setConfiguration(CTransferManagerBase::Configuration& configuration);
    // The bucket type second and the token third; the new group's id, or -1.
    int createGroup(std::string& bucketId, std::string& bucketType, std::string& token, std::uint64_t tokenExpires,
                    std::wstring& downloadPath, std::shared_ptr<GroupInfoMap>& groupInfo);
    int findGroupByBucketId(std::string& bucketId);
    // The one receiver of the manager's and every group's events; null stops them.
    void subscribeToEvents(ICallback* callback);
    void queueFiles(int groupId, std::vector<FileDownloadDetails>& files);
    // Only each file's id is read.
    void dequeueFiles(int groupId, std::vector<FileDownloadDetails>& files);
    // dt_invalid_argument, with the record untouched, when no download group has that id.
    dt_error getGroupState(int groupId, GroupState& state);
    void pauseGroup(int groupId);
    // A manual resume: the group's retry counter starts again.
    void resumeGroup(int groupId);
    void cancelGroup(int groupId);
    // Appends one record per group, in the group manager's order.
    void fetchGroupsStates(std::vector<GroupState>& states);
    unsigned int getGroupsCount();
    // The very map given to createGroup (rebuilt from the stored entries after a restart).
    std::shared_ptr<GroupInfoMap> getGroupInfo(int groupId);

private:
    std::unique_ptr<CDownloadManagerProxy> m_proxy;
};

} // namespace fv_transfers
