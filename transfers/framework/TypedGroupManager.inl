#pragma once

#include "core/base/ExceptionText.h"
#include "core/log/FvTransfersLogger.h"
#include "db/DbDataLoader.h"

#include <exception>
#include <utility>

namespace fv_transfers {

template <typename Traits> void CTypedGroupManager<Traits>::setCallbackForAllGroups(Callback* callback)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_callback = callback;
    }
    for (const GroupPtr& group : getGroups()) {
        if (auto typed = std::dynamic_pointer_cast<Group>(group))
            typed->setCallback(callback);
    }
}

template <typename Traits> void CTypedGroupManager<Traits>::setFileEnvironment(const FileEnvironment& environment)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_fileEnvironment = environment;
}

template <typename Traits> void CTypedGroupManager<Traits>::setChannelRunPool(std::shared_ptr<CChannelRunPool> pool)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_channelRunPool = std::move(pool);
}

template <typename Traits> void CTypedGroupManager<Traits>::setSnapshotRead(bool read)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_snapshotRead = read;
}

template <typename Traits>
std::shared_ptr<typename Traits::Group> CTypedGroupManager<Traits>::findTypedGroup(std::int32_t groupId) const
{
    return std::dynamic_pointer_cast<Group>(findGroupById(groupId));
}

template <typename Traits> void CTypedGroupManager<Traits>::fillParams(Params&) {}

template <typename Traits>
void CTypedGroupManager<Traits>::restored(const StoredRow&, const Params&, const std::shared_ptr<Group>&)
{
}

template <typename Traits> std::shared_ptr<typename Traits::Group> CTypedGroupManager<Traits>::makeGroup(Params& params)
{
    try {
        params.engineCallback = dynamic_cast<typename Traits::Engine*>(getEngine());
        fillParams(params);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            params.fileEnvironment = m_fileEnvironment;
            if (!params.fileEnvironment.channelSeams.runPool)
                params.fileEnvironment.channelSeams.runPool = m_channelRunPool;
            if (!params.callback)
                params.callback = m_callback;
        }
        return std::make_shared<Group>(params);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Error configuring group: Exception: " << exceptionText(e));
        return nullptr;
    }
}

template <typename Traits>
CGroupManagerBase::GroupPtr CTypedGroupManager<Traits>::configureGroup(const CGroupsDbInfoBase::GroupInfo& row,
                                                                       std::uint64_t minMultipartSize, bool flag)
{
    const auto* stored = dynamic_cast<const StoredRow*>(&row);
    if (!stored) {
        FV_LOG_ERROR("Error configuring group: Exception: not " << Traits::kKind << " group row");
        return nullptr;
    }
    Params params;
    params.bucketId = stored->BucketUid;
    params.bucketToken = stored->BucketToken;
    params.bucketType = stored->BucketType;
    params.tokenExpiration = stored->ExpirationDate;
    params.groupId = stored->GroupId;
    params.isNew = false;
    params.tasksExecutor = getTasksExecutor();
    params.minMultipartSize = minMultipartSize;
    fillStoredParams(*stored, flag, params);
    std::shared_ptr<Group> group = makeGroup(params);
    if (group)
        restored(*stored, params, group);
    return group;
}

template <typename Traits> CGroupManagerBase::GroupPtr CTypedGroupManager<Traits>::createGroup(GroupInitParams& params)
{
    const auto* given = dynamic_cast<const Params*>(&params);
    if (!given) {
        FV_LOG_ERROR("Error configuring group: Exception: not " << Traits::kKind << " group parameters");
        return nullptr;
    }
    Params copy = *given;
    return makeGroup(copy);
}

template <typename Traits>
bool CTypedGroupManager<Traits>::collectGroupInfos(CDbDataLoader& loader, std::vector<GroupInfoPtr>& rows)
{
    for (const StoredRow& row : Traits::storedRows(loader))
        rows.push_back(std::make_shared<StoredRow>(row));
    std::lock_guard<std::mutex> lock(m_lock);
    return m_snapshotRead;
}

template <typename Traits> bool CTypedGroupManager<Traits>::selectMaxStoredGroupId(std::int32_t& maxGroupId)
{
    return Traits::processTable()->selectMaxGroupId(maxGroupId);
}

} // namespace fv_transfers
