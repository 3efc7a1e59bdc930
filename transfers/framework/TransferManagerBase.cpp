/*
 * Maps the manager base's group and file state codes to their display words, and defines the
 * base's virtual destructor out of line.
 */
#include "framework/TransferManagerBase.h"

namespace fv_transfers {

const char* CTransferManagerBase::groupStateText(std::int32_t state)
{
    switch (state) {
    case GROUP_TRANSFERRING: return "TRANSFERRING";
    case GROUP_ERRORED: return "ERRORED";
    case GROUP_COMPLETED: return "COMPLETED";
    case GROUP_PAUSED: return "PAUSED";
    // Group codes run 1 to 4, so a file code of 0 passed here, or any code above 4, reads
    // "UNKNWON".
    default: return "UNKNWON";
    }
}

const char* CTransferManagerBase::fileStateText(std::int32_t state)
{
    switch (state) {
    case FILE_TRANSFERRING: return "TRANSFERRING";
    case FILE_COMPLETED: return "COMPLETED";
    case FILE_ERRORED: return "ERRORED";
    case FILE_PAUSED: return "PAUSED";
    // FILE_PENDING (4) reaches this default.
    default: return "UNKNWON";
    }
}

CTransferManagerBase::~CTransferManagerBase() = default;

} // namespace fv_transfers
