/*
 * Stores upload groups in GroupsDictionary, adding a Marked flag to the columns the base class
 * shares. Rows travel as a nine-field tuple in the order of kGroupColumns, built and read by the
 * base's toRow and fromRow.
 */
#include "db/GroupsDbInfo.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Tuple.h>

namespace fv_transfers {

using namespace Poco::Data::Keywords;

namespace {

using GroupRow = Poco::Tuple<std::string, std::string, std::string, Poco::UInt64, Poco::Int32, bool, bool, Poco::UInt32,
                             Poco::Int64>;

// This order must match GroupRow: Marked sits at index 6, the slot toRow and fromRow leave for a
// table's own column, and QueueingFiles at 8.
const char* const kGroupColumns =
    "BucketUid, BucketToken, BucketType, ExpirationDate, GroupId, Paused, Marked, RetryCount, QueueingFiles";

} // namespace

CGroupsDbInfo::CGroupsDbInfo(std::shared_ptr<CDbConnection> connection)
    : CGroupsDbInfoBase(std::move(connection), "GroupsDictionary")
{
    // The statement leaves out QueueingFiles; createWithQueueing adds that column, also to a table
    // of the older layout.
    createWithQueueing("CREATE TABLE IF NOT EXISTS GroupsDictionary (BucketUid VARCHAR(40), BucketToken VARCHAR(40), "
                       "BucketType VARCHAR, ExpirationDate UINTEGER64, GroupId UINTEGER16 PRIMARY KEY, Paused BOOLEAN, "
                       "Marked BOOLEAN, RetryCount UINTEGER32)");
}

bool CGroupsDbInfo::insert(const GroupInfo& group)
{
    return insertRow("INSERT INTO GroupsDictionary (" + std::string(kGroupColumns) +
                         ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     toRow<GroupRow>(group, group.Marked));
}

bool CGroupsDbInfo::selectAll(std::vector<GroupInfo>& groups)
{
    return selectRecords<GroupRow>("SELECT " + std::string(kGroupColumns) + " FROM GroupsDictionary ORDER BY rowid",
                                   groups, [](const GroupRow& row) {
                                       GroupInfo group;
                                       fromRow(row, group);
                                       // fromRow skips index 6, so Marked is read here.
                                       group.Marked = row.get<6>();
                                       return group;
                                   });
}

bool CGroupsDbInfo::updateMarked(std::int32_t groupId, bool marked)
{
    // The flag is stored as 1 or 0 through the shared integer column update.
    return updateColumn("update marked field in", "Marked", marked ? 1 : 0, groupId);
}

} // namespace fv_transfers
