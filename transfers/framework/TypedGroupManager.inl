#pragma once

#include "core/base/ExceptionText.h"
#include "core/log/FvTransfersLogger.h"
#include "db/DbDataLoader.h"

#include <exception>
#include <utility>

namespace fv_transfers {

template <typename Traits> void CTypedGroupManager<Traits>::setEngine(Engine* engine)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_engine = engine;
}

template <typename Traits> void CTypedGroupManager<Traits>::setCallbackForAllGroups(Callback* callback)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_callback = callback;
    }
    for (const TypedPtr& group : this->getTypedGroups())
        group->setCallback(callback);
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

template <typename Traits> void CTypedGroupManager<Traits>::fillParams(Params&) {}

template <typename Traits>
void CTypedGroupManager<Traits>::restored(const StoredRow&, const Params&, const std::shared_ptr<Group>&)
{
}

template <typename Traits> std::shared_ptr<typename Traits::Group> CTypedGroupManager<Traits>::makeGroup(Params& params)
{
    try {
        fillParams(params);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            params.engineCallback = m_engine;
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
typename CTypedGroupManager<Traits>::TypedPtr
CTypedGroupManager<Traits>::configureGroup(const StoredRow& row, std::uint64_t minMultipartSize, bool flag)
{
    Params params;
    params.bucketId = row.BucketUid;
    params.bucketToken = row.BucketToken;
    params.bucketType = row.BucketType;
    params.tokenExpiration = row.ExpirationDate;
    params.groupId = row.GroupId;
    params.isNew = false;
    params.tasksExecutor = this->getTasksExecutor();
    params.minMultipartSize = minMultipartSize;
    fillStoredParams(row, flag, params);
    std::shared_ptr<Group> group = makeGroup(params);
    if (group)
        restored(row, params, group);
    return group;
}

template <typename Traits>
typename CTypedGroupManager<Traits>::TypedPtr CTypedGroupManager<Traits>::createGroup(Params& params)
{
    Params copy = params;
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
