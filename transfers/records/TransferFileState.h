#pragma once

#include <cstdint>
#include <string>

namespace fv_transfers {

// A snapshot of one file of a group (CTransferManagerBase::FileState); its state is one of
// CTransferManagerBase's file state codes. It crosses the library boundary: its field order,
// widths and defaults are part of the interface.
struct TransferFileState {
    std::int32_t id = 0; // the group's id
    std::string bucketId;
    std::string fileId;
    std::int32_t state = 0; // FILE_TRANSFERRING
    std::int32_t errorCode = 0;
    std::uint64_t bytesTransferred = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesTransferredPerSecond = 0;
    float percentTransferred = 0;
    std::uint64_t estimatedEta = 0; // ms since 1970-01-01
};

} // namespace fv_transfers
