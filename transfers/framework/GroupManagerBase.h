#pragma once

#include "framework/TransferGroup.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace fv_transfers {

class CTrasfersAsyncTasksExecutor;

// What every group needs at construction. Each concrete group derives its own parameters
// (with its callback, folder...) from it.
struct GroupInitParams {
    virtual ~GroupInitParams() = default;

    std::string bucketId;
    std::string bucketToken;
    std::string bucketType;
    std::uint64_t tokenExpiration = 0;
    std::int32_t groupId = 0;
    bool isNew = false; // a new group stores its row; a restored one writes nothing
    std::shared_ptr<CTrasfersAsyncTasksExecutor> tasksExecutor;
};

// The groups of one manager as the engine base, the proxy base and the bucket check see them:
// whatever their kind, by the group interface. The list itself, with the groups' own type, is
// kept by CGroupRegistry. The proxy thread adds and finds groups while the engine thread walks
// and removes them, so every operation hands out shared pointers or copies, never references
// into the list.
class CGroupManagerBase {
public:
    using GroupPtr = std::shared_ptr<ITransferGroup>;
    using GroupList = std::list<GroupPtr>;

    CGroupManagerBase();
    virtual ~CGroupManagerBase();
    CGroupManagerBase(const CGroupManagerBase&) = delete;
    CGroupManagerBase& operator=(const CGroupManagerBase&) = delete;

    // A copy of the list, in creation and restore order.
    virtual GroupList getGroups() const = 0;
    virtual std::size_t getGroupsCount() const = 0;
    virtual void removeGroup(const GroupPtr& group) = 0;
    // The oldest group of that bucket, or -1.
    std::int32_t findGroupByBucketId(const std::string& bucketId) const;
    GroupPtr findGroupById(std::int32_t groupId) const;
    // The first group, in list order, that is not in `excluded`; empty when there is none.
    GroupPtr findGroupNotIn(const GroupList& excluded) const;

    void setTasksExecutor(std::shared_ptr<CTrasfersAsyncTasksExecutor> executor);
    std::shared_ptr<CTrasfersAsyncTasksExecutor> getTasksExecutor() const;

private:
    mutable std::mutex m_lock; // guards everything below; never held while a group is called
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_tasksExecutor;
};

} // namespace fv_transfers
