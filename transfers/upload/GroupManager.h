#pragma once

#include "framework/TypedGroupManager.h"
#include "upload/UploadGroup.h"
#include "upload/UploadGroupTraits.h"

#include <cstdint>
#include <memory>

namespace fv_transfers {

// The upload groups (restoreGroups' flag is the verify setting). A restored group whose queue
// was marked is marked through the engine, once it is listed.
class CGroupManager : public CTypedGroupManager<UploadGroupTraits> {
public:
    CGroupManager();
    ~CGroupManager() override;

protected:
    void fillStoredParams(const StoredRow& row, bool verify, Params& params) override;
    void restored(const StoredRow& row, const Params& params, const std::shared_ptr<CUploadGroup>& group) override;
};

} // namespace fv_transfers
