#pragma once

#include "records/TransferFileState.h"
#include "records/UploadGroupState.h"

namespace fv_transfers {

// The receiver of the upload manager's events (CUploadManager::ICallback). Called on library
// threads and, synchronously, inside some manager calls with the manager's locks held: copy the
// record, hand it to a thread of your own, return, and never call back into the manager from
// here. The library never deletes it.
class IUploadManagerCallback {
public:
    virtual void onGroupStateChanged(const UploadGroupState& state) = 0;
    virtual void onFileStateChanged(const TransferFileState& state) = 0;

protected:
    ~IUploadManagerCallback() = default;
};

} // namespace fv_transfers
