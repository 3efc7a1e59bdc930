#pragma once

#include "core/base/FvTransfersExport.h"

#include <cstdint>
#include <string>

namespace fv_transfers {

// The settings a transfer manager runs with (CTransferManagerBase::Configuration). It crosses the
// library boundary: its field order, widths and defaults are part of the interface.
struct FV_TRANSFERS_API TransferConfiguration {
    TransferConfiguration();

    std::uint32_t maxConcurrentTransfers;
    std::uint64_t minMultipartSize;
    std::uint32_t maxTransferRetries;
    bool verify;
    bool preventSleep;
    std::uint64_t throttleBytesPerSecond; // 0: unlimited
    std::int64_t reserved;
    std::string restEndpoint;
    std::uint32_t connectionTimeoutMs;
    std::uint32_t sendTimeoutMs;
    std::uint32_t receiveTimeoutMs;
};

} // namespace fv_transfers
