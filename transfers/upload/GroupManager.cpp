#include "upload/GroupManager.h"

#include "upload/UploadEngineCallback.h"

namespace fv_transfers {

CGroupManager::CGroupManager() = default;

CGroupManager::~CGroupManager() = default;

void CGroupManager::fillStoredParams(const StoredRow& row, bool verify, Params& params)
{
    params.verify = verify;
    params.marked = row.Marked;
}

void CGroupManager::restored(const StoredRow& row, const Params& params, const std::shared_ptr<CUploadGroup>& group)
{
    // Its files are restored after this returns and it is listed after that; the engine's
    // command runs later still, and completes the group when every restored file is done.
    if (row.Marked && params.engineCallback)
        params.engineCallback->markGroup(group);
}

} // namespace fv_transfers
