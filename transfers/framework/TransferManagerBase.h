#pragma once

#include "core/base/FvTransfersExport.h"
#include "records/TransferConfiguration.h"
#include "records/TransferFileState.h"
#include "records/TransferGroupState.h"

#include <cstdint>

namespace fv_transfers {

// Common base of the exported upload and download managers. Its records are leaf headers of
// records/, so the library's own parts use them without including a manager.
class FV_TRANSFERS_API CTransferManagerBase {
public:
    using Configuration = TransferConfiguration;

    enum GroupStateCode : std::int32_t {
        GROUP_TRANSFERRING = 1,
        GROUP_ERRORED = 2,
        GROUP_COMPLETED = 3,
        GROUP_PAUSED = 4,
    };

    using GroupState = TransferGroupState;

    enum FileStateCode : std::int32_t {
        FILE_TRANSFERRING = 0,
        FILE_COMPLETED = 1,
        FILE_ERRORED = 2,
        FILE_PAUSED = 3,
        // Queued in its group, not started yet. The state texts predate it: it reads "UNKNWON".
        FILE_PENDING = 4,
    };

    using FileState = TransferFileState;

    // The words shown for each code; anything else reads "UNKNWON".
    static const char* groupStateText(std::int32_t state);
    static const char* fileStateText(std::int32_t state);

    // Checks the stored groups' buckets with the service, starts the engine and reports every
    // group's state to the subscriber.
    virtual void startup() = 0;
    // Stops the engine and waits for it.
    virtual void shutdown() = 0;
    virtual ~CTransferManagerBase();
};

} // namespace fv_transfers
