#pragma once

#include "core/base/FvTransfersExport.h"
#include "records/TransferConfiguration.h"

#include <cstdint>

namespace fv_transfers {

// The upload manager's settings (CUploadManager::Configuration): the shared ones and the pace of
// progress reports to the service.
struct FV_TRANSFERS_API UploadConfiguration : public TransferConfiguration {
    UploadConfiguration();

    // The interval the file progress sender works with: whole seconds, 300 below one second.
    static std::uint32_t progressIntervalSeconds(std::uint32_t intervalMs);

    // Least time between two progress reports of one file to the service.
    std::uint32_t serverTransferProgressInterval; // ms
};

} // namespace fv_transfers
