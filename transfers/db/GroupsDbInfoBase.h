#pragma once

#include "db/DbTable.h"

#include <Poco/Types.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace fv_transfers {

// What upload and download group tables share: the bucket columns of a group row and the
// updates and removal by group id.
class CGroupsDbInfoBase : public CDbTable {
public:
    struct GroupInfo {
        GroupInfo() = default;
        GroupInfo(const GroupInfo&) = default;
        GroupInfo(GroupInfo&&) = default;
        GroupInfo& operator=(const GroupInfo&) = default;
        GroupInfo& operator=(GroupInfo&&) = default;
        virtual ~GroupInfo() = default;

        std::string BucketUid;
        std::string BucketToken;
        std::string BucketType;
        std::uint64_t ExpirationDate = 0;
        std::int32_t GroupId = 0;
        bool Paused = false;
        std::uint32_t RetryCount = 0;
        // Files a queueing call was told were queued that no batch has stored yet: non-zero
        // after a crash means some of them are lost. 0 in an older layout's rows.
        std::uint64_t QueueingFiles = 0;
    };

    // The column every group table adds to its first layout, and its definition.
    static const char* const kQueueingColumn;
    static const char* const kQueueingDefinition;

    // True when the statement ran, whether or not a row had that id.
    bool removeByGroupId(std::int32_t groupId);
    bool updatePaused(std::int32_t groupId, bool paused);
    bool updateRetryCount(std::int32_t groupId, std::uint32_t retryCount);
    // The highest stored group id, 0 when no group is stored; untouched when the query failed.
    bool selectMaxGroupId(std::int32_t& maxGroupId);
    // Adds `delta` (negative: settles) to the group's queueing count, never below 0.
    bool addQueueingFiles(std::int32_t groupId, std::int64_t delta);
    bool clearQueueingFiles(std::int32_t groupId);

protected:
    using CDbTable::CDbTable;

    // Creates the table and adds the queueing column to an older layout (supplied as 0 on a
    // read-only connection), in one transaction.
    void createWithQueueing(const std::string& createStatement);
    void deleteGroupRow(Poco::Data::Session& session, std::int32_t groupId) const;
    bool updateColumn(const char* verb, const char* column, std::int64_t value, std::int32_t groupId);

    // Both tables store one column of their own between Paused and RetryCount, and read the
    // queueing count after RetryCount.
    template <typename Row, typename Column> static Row toRow(const GroupInfo& group, const Column& ownColumn)
    {
        return Row(group.BucketUid, group.BucketToken, group.BucketType, group.ExpirationDate, group.GroupId,
                   group.Paused, ownColumn, group.RetryCount, static_cast<Poco::Int64>(group.QueueingFiles));
    }

    template <typename Row> static void fromRow(const Row& row, GroupInfo& group)
    {
        group.BucketUid = row.template get<0>();
        group.BucketToken = row.template get<1>();
        group.BucketType = row.template get<2>();
        group.ExpirationDate = row.template get<3>();
        group.GroupId = row.template get<4>();
        group.Paused = row.template get<5>();
        group.RetryCount = row.template get<7>();
        group.QueueingFiles = static_cast<std::uint64_t>(std::max<Poco::Int64>(0, row.template get<8>()));
    }
};

} // namespace fv_transfers
