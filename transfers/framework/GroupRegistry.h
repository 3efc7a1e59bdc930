#pragma once

#include "db/GroupsDbInfoBase.h"
#include "framework/GroupManagerBase.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace fv_transfers {

class CDbDataLoader;

// The groups of one manager, owned as their own type `Group` (an ITransferGroup), and the source
// of their ids: the typed layers above find their groups here as they are, and the engine base
// sees the same list through CGroupManagerBase. `Row` is the manager's stored group row, `Params`
// what its new groups are made from.
template <typename Group, typename Row = CGroupsDbInfoBase::GroupInfo, typename Params = GroupInitParams>
class CGroupRegistry : public CGroupManagerBase {
public:
    using TypedPtr = std::shared_ptr<Group>;
    using TypedList = std::list<TypedPtr>;

    // Rebuilds every stored group from the start-up snapshot; `value` and `flag` are handed to
    // configureGroup. New ids start above every stored one, also when the snapshot could not be
    // read (then the stored maximum is asked for).
    void restoreGroups(std::uint64_t value, bool flag);
    // The new group's id, or -1 when it could not be built or stored.
    std::int32_t addGroup(Params& params);
    // The group of that id while it is listed, or null.
    TypedPtr findTypedGroup(std::int32_t groupId) const;
    // A copy of the list, in creation and restore order.
    TypedList getTypedGroups() const;

    // CGroupManagerBase
    GroupList getGroups() const override;
    std::size_t getGroupsCount() const override;
    void removeGroup(const GroupPtr& group) override;

protected:
    using GroupInfoPtr = std::shared_ptr<Row>;

    // A group built from a stored row (its params' isNew false), or null (logged by the
    // concrete manager).
    virtual TypedPtr configureGroup(const Row& row, std::uint64_t value, bool flag) = 0;
    // A new group that has stored its row, or null.
    virtual TypedPtr createGroup(Params& params) = 0;
    // The stored rows of this manager's kind; false when the snapshot could not be read.
    virtual bool collectGroupInfos(CDbDataLoader& loader, std::vector<GroupInfoPtr>& rows) = 0;
    // The highest stored group id (-1 when none); false when the database cannot answer.
    virtual bool selectMaxStoredGroupId(std::int32_t& maxGroupId) = 0;

private:
    // Serialises addGroup, so an id is handed out once and comes back when its group failed;
    // taken before m_lock, and held while the group is built.
    std::mutex m_addLock;
    mutable std::mutex m_lock; // guards everything below; never held while a group is called
    TypedList m_groups;
    std::int32_t m_nextGroupId = 0;
};

} // namespace fv_transfers

#include "framework/GroupRegistry.inl"
