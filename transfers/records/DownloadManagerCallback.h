#pragma once

#include "records/DownloadGroupState.h"
#include "records/TransferFileState.h"

namespace fv_transfers {

// The receiver of the download manager's events (CDownloadManager::ICallback), implemented by the
// caller. Called on the library's threads: copy what is needed, return quickly, never call back
// into the manager from inside.
class IDownloadManagerCallback {
public:
    virtual void onGroupStateChanged(const DownloadGroupState& state) = 0;
    virtual void onFileStateChanged(const TransferFileState& state) = 0;

protected:
    ~IDownloadManagerCallback() = default;
};

} // namespace fv_transfers
