#pragma once

#include "core/log/FvTransfersLogger.h"
#include "db/DbDataLoader.h"

#include <algorithm>
#include <utility>

namespace fv_transfers {

template <typename Group, typename Row, typename Params>
void CGroupRegistry<Group, Row, Params>::restoreGroups(std::uint64_t value, bool flag)
{
    std::vector<GroupInfoPtr> rows;
    const bool snapshotRead = collectGroupInfos(CDbDataLoader::getInstance(), rows);
    std::int32_t maxStoredId = -1;
    TypedList restored;
    for (const GroupInfoPtr& row : rows) {
        if (!row)
            continue;
        maxStoredId = std::max(maxStoredId, row->GroupId);
        TypedPtr group = configureGroup(*row, value, flag);
        if (!group)
            continue;
        if (row->Paused)
            group->pause();
        group->setRetryCounterLocked(row->RetryCount, false);
        group->restoreFilesFromDb();
        if (row->QueueingFiles != 0)
            group->restoreLostQueueing(row->QueueingFiles);
        group->completeIfRestoredEmpty();
        restored.push_back(std::move(group));
    }
    // Without the snapshot, ids would start at 0 while stored rows may hold them.
    if (!snapshotRead) {
        std::int32_t storedMax = -1;
        if (selectMaxStoredGroupId(storedMax))
            maxStoredId = std::max(maxStoredId, storedMax);
        else
            FV_LOG_ERROR("CGroupManagerBase::restoreGroups: the highest stored group id could not be read; "
                         "a new group whose id is taken will not be created");
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_groups.splice(m_groups.end(), restored);
    m_nextGroupId = std::max(m_nextGroupId, maxStoredId + 1);
}

template <typename Group, typename Row, typename Params>
std::int32_t CGroupRegistry<Group, Row, Params>::addGroup(Params& params)
{
    std::lock_guard<std::mutex> addLock(m_addLock);
    std::int32_t groupId = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        groupId = m_nextGroupId;
    }
    params.groupId = groupId;
    params.tasksExecutor = getTasksExecutor();
    params.isNew = true;
    TypedPtr group = createGroup(params);
    if (!group)
        return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    m_groups.push_back(std::move(group));
    m_nextGroupId = groupId + 1;
    return groupId;
}

template <typename Group, typename Row, typename Params>
typename CGroupRegistry<Group, Row, Params>::TypedPtr
CGroupRegistry<Group, Row, Params>::findTypedGroup(std::int32_t groupId) const
{
    for (const TypedPtr& group : getTypedGroups()) {
        if (group->getGroupId() == groupId)
            return group;
    }
    return TypedPtr();
}

template <typename Group, typename Row, typename Params>
typename CGroupRegistry<Group, Row, Params>::TypedList CGroupRegistry<Group, Row, Params>::getTypedGroups() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_groups;
}

template <typename Group, typename Row, typename Params>
CGroupManagerBase::GroupList CGroupRegistry<Group, Row, Params>::getGroups() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return GroupList(m_groups.begin(), m_groups.end());
}

template <typename Group, typename Row, typename Params>
std::size_t CGroupRegistry<Group, Row, Params>::getGroupsCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_groups.size();
}

template <typename Group, typename Row, typename Params>
void CGroupRegistry<Group, Row, Params>::removeGroup(const GroupPtr& group)
{
    TypedList removed; // a group whose last reference this was ends after the lock
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = std::find_if(m_groups.begin(), m_groups.end(),
                                 [&](const TypedPtr& listed) { return listed && listed == group; });
    if (it != m_groups.end())
        removed.splice(removed.end(), m_groups, it);
}

} // namespace fv_transfers
