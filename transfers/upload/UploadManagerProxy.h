#pragma once

#include "framework/TransferManagerProxy.h"
#include "records/TransferRecords.h"
#include "records/UploadConfiguration.h"
#include "records/UploadGroupState.h"
#include "records/UploadManagerCallback.h"
#include "upload/GroupManager.h"
#include "upload/UploadEngine.h"
#include "upload/UploadFileEnvironment.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

using UploadProxyTypes = TransferProxyTypes<UploadConfiguration, CGroupManager, CUploadGroup, CUploadEngine,
                                            UploadGroupState, IUploadManagerCallback>;
extern template class CTransferManagerProxy<UploadProxyTypes>;

// The working object behind CUploadManager: what both directions share, with the progress
// sender's interval, the queue marks, and files given by their local URLs.
//
// queueFiles, markQueue and unmarkQueue post their work to the engine thread, in call order
// (carried out at once while it does not run): isQueueMarked answers what has run. dequeueFile
// acts at once.
class CUploadManagerProxy : public CTransferManagerProxy<UploadProxyTypes> {
public:
    // Restores the stored groups and starts asking for their buckets' status. `files` is given to
    // every upload file (tests replace its tables and channel seams).
    explicit CUploadManagerProxy(Environment environment = Environment(), UploadFileEnvironment files = {});

    std::int32_t createGroup(const std::string& bucketId, const std::string& bucketType, const std::string& token,
                             std::uint64_t tokenExpires);
    // Files an unknown group cannot take get one ERRORED event each.
    void queueFiles(std::int32_t groupId, const std::vector<UploadFileDesc>& files);
    void dequeueFile(std::int32_t groupId, const std::vector<UploadFileDesc>& files);
    void markQueue(std::int32_t groupId);
    void unmarkQueue(std::int32_t groupId);
    bool isQueueMarked(std::int32_t groupId);

private:
    void logOwnConfiguration() const override;
    void configurationChanged() override;
    static void logFileDescs(const std::vector<UploadFileDesc>& files);
    void applyProgressInterval() const;
    // Calls before startup are carried out; they only leave a warning.
    void warnIfNotStarted(const char* text) const;
    void refuseFiles(std::int32_t groupId, const std::vector<UploadFileDesc>& files);
};

} // namespace fv_transfers
