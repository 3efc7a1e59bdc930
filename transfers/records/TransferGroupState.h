#pragma once

#include "core/base/FvTransfersExport.h"

#include <cstdint>
#include <string>

namespace fv_transfers {

// A snapshot of one transfer group (CTransferManagerBase::GroupState); its state is one of
// CTransferManagerBase's group state codes. It crosses the library boundary: its field order,
// widths and defaults are part of the interface.
struct FV_TRANSFERS_API TransferGroupState {
    TransferGroupState();

    std::int32_t state;
    std::int32_t errorCode;
    std::string bucketType;
    std::int32_t id;
    std::string bucketId;
    std::uint64_t bytesTransferred;
    std::uint64_t bytesTotal;
    std::uint64_t bytesTransferredPerSecond;
    float percentTransferred;
    std::uint64_t estimatedEta; // ms since 1970-01-01
    std::int64_t creationTimeMs;
    bool empty;
    bool paused;
    bool cancelled;
    std::uint32_t retryCounter;
    std::int32_t filesCompleted;
};

} // namespace fv_transfers
