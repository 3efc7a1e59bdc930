#pragma once

#include "download/DownloadFile.h"
#include "download/DownloadGroup.h"
#include "download/DownloadGroupTraits.h"
#include "framework/TypedGroupManager.h"
#include "records/DownloadGroupState.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fv_transfers {

class CFileUidRegistry;

// The download groups (restoreGroups' flag is not used). It also knows which group holds a file
// uid, so that one uid is never downloaded by two groups at once.
class CDownloadGroupManager : public CTypedGroupManager<DownloadGroupTraits> {
public:
    using GroupInfoMap = DownloadGroupState::GroupInfoMap;

    CDownloadGroupManager();
    ~CDownloadGroupManager() override;

    std::shared_ptr<CDownloadGroup> findDownloadGroup(std::int32_t groupId) const { return findTypedGroup(groupId); }
    // The map the group was made with (the same object), rebuilt from the database after a
    // restart; null when the group is unknown or has none.
    std::shared_ptr<GroupInfoMap> getGroupInfo(std::int32_t groupId) const;

protected:
    void fillStoredParams(const StoredRow& row, bool flag, Params& params) override;
    void fillParams(Params& params) override;

private:
    const std::shared_ptr<CFileUidRegistry> m_fileUids;
};

} // namespace fv_transfers
