#pragma once

#include "core/base/FvTransfersExport.h"
#include "records/TransferGroupState.h"

#include <map>
#include <memory>
#include <string>

namespace fv_transfers {

// A snapshot of one download group (CDownloadManager::GroupState).
struct FV_TRANSFERS_API DownloadGroupState : public TransferGroupState {
    using GroupInfoMap = std::map<std::string, std::string>;

    DownloadGroupState();

    std::wstring downloadPath; // the destination folder as a local path
    // The map given at creation, shared, never copied; rebuilt from the stored entries after
    // a restart. Empty when the group has none.
    std::shared_ptr<GroupInfoMap> groupInfo;
};

} // namespace fv_transfers
