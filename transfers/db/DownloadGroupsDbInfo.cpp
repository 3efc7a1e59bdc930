/*
 * Stores download groups in DownloadGroupsDictionary, keyed by GroupId, through the group base
 * class. The table name and key column are published so that file rows can be matched to their
 * group. Rows convert to and from GroupInfo through the base's toRow and fromRow. DownloadPath is
 * wide in memory and stored as UTF-8, and it is handled here.
 */
#include "db/DownloadGroupsDbInfo.h"

#include "core/base/StringConversion.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Tuple.h>

namespace fv_transfers {

using namespace Poco::Data::Keywords;

namespace {

using DownloadGroupRow = Poco::Tuple<std::string, std::string, std::string, Poco::UInt64, Poco::Int32, bool,
                                     std::string, Poco::UInt32, Poco::Int64>;

// This column order is both the DownloadGroupRow tuple order and the VALUES order used by
// insertRow; DownloadPath sits at position 6.
const char* const kDownloadGroupColumns =
    "BucketUid, BucketToken, BucketType, ExpirationDate, GroupId, Paused, DownloadPath, RetryCount, QueueingFiles";

} // namespace

const char* const CDownloadGroupsDbInfo::kTableName = "DownloadGroupsDictionary";
const char* const CDownloadGroupsDbInfo::kKeyColumn = "GroupId";

CDownloadGroupsDbInfo::CDownloadGroupsDbInfo(std::shared_ptr<CDbConnection> connection)
    : CGroupsDbInfoBase(std::move(connection), kTableName)
{
    createWithQueueing(
        std::string("CREATE TABLE IF NOT EXISTS ") + kTableName +
        " (BucketUid VARCHAR(40), BucketToken VARCHAR(40), BucketType VARCHAR, ExpirationDate UINTEGER64, " +
        kKeyColumn + " UINTEGER16 PRIMARY KEY, Paused BOOLEAN, DownloadPath VARCHAR, RetryCount UINTEGER32)");
}

bool CDownloadGroupsDbInfo::insert(const GroupInfo& group)
{
    // The insert runs under the connection's hold, with the session passed through to insertRow.
    return run("insert into", [&](Poco::Data::Session& session) { insertRow(session, group); });
}

void CDownloadGroupsDbInfo::insertRow(Poco::Data::Session& session, const GroupInfo& group) const
{
    // This is a plain INSERT, so a GroupId already stored breaks the primary key and the statement
    // throws rather than replacing the group.
    session << "INSERT INTO " + m_tableName + " (" + kDownloadGroupColumns + ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
        bind(toRow<DownloadGroupRow>(group, wideToUtf8(group.DownloadPath))), now;
}

bool CDownloadGroupsDbInfo::selectAll(std::vector<GroupInfo>& groups)
{
    return selectRecords<DownloadGroupRow>("SELECT " + std::string(kDownloadGroupColumns) + " FROM " + m_tableName +
                                               " ORDER BY rowid",
                                           groups, [](const DownloadGroupRow& row) {
                                               GroupInfo group;
                                               fromRow(row, group);
                                               // Column 6 holds DownloadPath in UTF-8. It is
                                               // widened here, after fromRow, so this assignment is
                                               // the one that stands.
                                               group.DownloadPath = utf8ToWide(row.get<6>());
                                               return group;
                                           });
}

} // namespace fv_transfers
