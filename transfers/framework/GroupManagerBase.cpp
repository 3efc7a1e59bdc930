/*
 * Looks up a manager's groups by bucket, by id or by exclusion, each over the copy getGroups hands
 * out, so the manager's lock is never held while a group is asked. It also keeps the task
 * executor, read and replaced only under that lock.
 */
#include "framework/GroupManagerBase.h"

#include <algorithm>
#include <utility>

namespace fv_transfers {

CGroupManagerBase::CGroupManagerBase() = default;

CGroupManagerBase::~CGroupManagerBase() = default;

std::int32_t CGroupManagerBase::findGroupByBucketId(const std::string& bucketId) const
{
    // The first match in list order wins, so of several groups of one bucket the earliest listed
    // is answered.
    for (const GroupPtr& group : getGroups()) {
        if (group->getBucketIdRef() == bucketId)
            return group->getGroupId();
    }
    return -1;
}

CGroupManagerBase::GroupPtr CGroupManagerBase::findGroupById(std::int32_t groupId) const
{
    for (const GroupPtr& group : getGroups()) {
        if (group->getGroupId() == groupId)
            return group;
    }
    return GroupPtr();
}

CGroupManagerBase::GroupPtr CGroupManagerBase::findGroupNotIn(const GroupList& excluded) const
{
    for (const GroupPtr& group : getGroups()) {
        // A group counts as excluded when the same pointer is in `excluded`: the search compares
        // pointers, not ids.
        if (std::find(excluded.begin(), excluded.end(), group) == excluded.end())
            return group;
    }
    return GroupPtr();
}

void CGroupManagerBase::setTasksExecutor(std::shared_ptr<CTrasfersAsyncTasksExecutor> executor)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasksExecutor = std::move(executor);
}

std::shared_ptr<CTrasfersAsyncTasksExecutor> CGroupManagerBase::getTasksExecutor() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tasksExecutor;
}

} // namespace fv_transfers
