/*
 * Gives every download group the one CFileUidRegistry made here, through fillParams, so all groups
 * check file uids against the same claims. A restored group gets its folder and info map back from
 * its stored row.
 */
#include "download/DownloadGroupManager.h"

#include "download/FileUidRegistry.h"

namespace fv_transfers {

CDownloadGroupManager::CDownloadGroupManager() : m_fileUids(std::make_shared<CFileUidRegistry>()) {}

CDownloadGroupManager::~CDownloadGroupManager() = default;

std::shared_ptr<CDownloadGroupManager::GroupInfoMap> CDownloadGroupManager::getGroupInfo(std::int32_t groupId) const
{
    const std::shared_ptr<CDownloadGroup> group = findDownloadGroup(groupId);
    return group ? group->getGroupInfo() : nullptr;
}

void CDownloadGroupManager::fillStoredParams(const StoredRow& row, bool, Params& params)
{
    params.downloadPath = row.DownloadPath;
    params.groupInfo = row.params;
}

void CDownloadGroupManager::fillParams(Params& params)
{
    params.fileUids = m_fileUids;
}

} // namespace fv_transfers
