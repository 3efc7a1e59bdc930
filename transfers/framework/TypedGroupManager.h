#pragma once

#include "framework/GroupRegistry.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace fv_transfers {

class CChannelRunPool;
class CDbDataLoader;

// The groups of one direction: made from new parameters (addGroup with the group's
// TransferGroupInitParams) or from stored rows (restoreGroups with the minimal multipart size as
// its value), each given the manager's engine, its callback (unless the parameters name one) and
// its files' environment. Traits names the direction's Group, Callback, Engine and Table, its
// stored rows (storedRows), its table (processTable) and its kind in a log line (kKind).
//
// Locking: the manager's own lock guards the engine, the callback, the environment and the
// snapshot answer; it is taken alone, never while a group is built or called.
template <typename Traits>
class CTypedGroupManager : public CGroupRegistry<typename Traits::Group, typename Traits::Table::GroupInfo,
                                                 typename Traits::Group::TransferGroupInitParams> {
public:
    using Group = typename Traits::Group;
    using Callback = typename Traits::Callback;
    using Engine = typename Traits::Engine;
    using Params = typename Group::TransferGroupInitParams;
    using FileEnvironment = decltype(Params::fileEnvironment);
    using StoredRow = typename Traits::Table::GroupInfo;
    using Registry = CGroupRegistry<Group, StoredRow, Params>;
    using typename Registry::GroupInfoPtr;
    using typename Registry::TypedPtr;

    // The engine of every group made afterwards.
    void setEngine(Engine* engine);
    // Also the callback of groups restored or made later; null unsubscribes.
    void setCallbackForAllGroups(Callback* callback);
    // Given to the files of every group made afterwards.
    void setFileEnvironment(const FileEnvironment& environment);
    // Carries the runs of their channels, unless their environment names another pool.
    void setChannelRunPool(std::shared_ptr<CChannelRunPool> pool);
    // What the start-up load answered (default true); without a snapshot, new ids start above
    // the stored maximum.
    void setSnapshotRead(bool read);

protected:
    // The parameters of a group restored from `row`, past the columns every group has.
    virtual void fillStoredParams(const StoredRow& row, bool flag, Params& params) = 0;
    // What the manager gives every group it makes, past its engine, callback and environment.
    virtual void fillParams(Params& params);
    // A group made from a stored row with `params`, before its files are restored and it is listed.
    virtual void restored(const StoredRow& row, const Params& params, const std::shared_ptr<Group>& group);

    // CGroupRegistry
    TypedPtr configureGroup(const StoredRow& row, std::uint64_t minMultipartSize, bool flag) override;
    TypedPtr createGroup(Params& params) override;
    bool collectGroupInfos(CDbDataLoader& loader, std::vector<GroupInfoPtr>& rows) override;
    bool selectMaxStoredGroupId(std::int32_t& maxGroupId) override;

private:
    std::shared_ptr<Group> makeGroup(Params& params);

    mutable std::mutex m_lock; // guards everything below; never held while a group is called
    Engine* m_engine = nullptr;
    Callback* m_callback = nullptr;
    FileEnvironment m_fileEnvironment;
    std::shared_ptr<CChannelRunPool> m_channelRunPool;
    bool m_snapshotRead = true;
};

} // namespace fv_transfers

#include "framework/TypedGroupManager.inl"
