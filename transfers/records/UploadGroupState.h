#pragma once

#include "core/base/FvTransfersExport.h"
#include "records/TransferGroupState.h"

namespace fv_transfers {

// A snapshot of one upload group (CUploadManager::GroupState).
struct FV_TRANSFERS_API UploadGroupState : public TransferGroupState {
    UploadGroupState();

    bool marked; // no more files will be added; only a marked group can complete
};

} // namespace fv_transfers
