/*
 * Runs the updates and deletes every group table shares, each keyed by GroupId on the table named
 * by m_tableName. Column names are pasted into the SQL text, and values are bound as parameters.
 */
#include "db/GroupsDbInfoBase.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>

namespace fv_transfers {

using namespace Poco::Data::Keywords;

const char* const CGroupsDbInfoBase::kQueueingColumn = "QueueingFiles";
const char* const CGroupsDbInfoBase::kQueueingDefinition = "INTEGER DEFAULT 0";

void CGroupsDbInfoBase::createWithQueueing(const std::string& createStatement)
{
    // Creating the table and adding the queueing column share one transaction, so an older table
    // ends up either unchanged or with the column.
    runInTransaction("create", [&](Poco::Data::Session& session) {
        session << createStatement, now;
        addColumnIfMissing(session, kQueueingColumn, kQueueingDefinition);
    });
}

bool CGroupsDbInfoBase::addQueueingFiles(std::int32_t groupId, std::int64_t delta)
{
    return run("update queueing field in", [&](Poco::Data::Session&) {
        // The count is clamped inside SQL: a count of 3 with delta -5 is stored as 0, not -2.
        statement("UPDATE " + m_tableName + " SET " + std::string(kQueueingColumn) + "=MAX(0, " +
                  std::string(kQueueingColumn) + "+?) WHERE GroupId=?")
            .bind(1, delta)
            .bind(2, groupId)
            .run();
    });
}

bool CGroupsDbInfoBase::clearQueueingFiles(std::int32_t groupId)
{
    return updateColumn("update queueing field in", kQueueingColumn, 0, groupId);
}

bool CGroupsDbInfoBase::removeByGroupId(std::int32_t groupId)
{
    return run("delete from", [&](Poco::Data::Session& session) { deleteGroupRow(session, groupId); });
}

bool CGroupsDbInfoBase::updatePaused(std::int32_t groupId, bool paused)
{
    return updateColumn("update paused field in", "Paused", paused ? 1 : 0, groupId);
}

bool CGroupsDbInfoBase::updateRetryCount(std::int32_t groupId, std::uint32_t retryCount)
{
    return updateColumn("update RetryCount field in", "RetryCount", retryCount, groupId);
}

bool CGroupsDbInfoBase::selectMaxGroupId(std::int32_t& maxGroupId)
{
    // COALESCE turns the NULL that MAX returns on an empty table into 0.
    Poco::Int32 found = 0;
    if (!run("select from", [&](Poco::Data::Session& session) {
            session << "SELECT COALESCE(MAX(GroupId), 0) FROM " + m_tableName, into(found), now;
        }))
        return false;
    // Only reached on success, so a failed query leaves `maxGroupId` untouched.
    maxGroupId = found;
    return true;
}

// Takes the caller's session, so the delete can run inside a wider transaction.
void CGroupsDbInfoBase::deleteGroupRow(Poco::Data::Session& session, std::int32_t groupId) const
{
    session << "DELETE FROM " + m_tableName + " WHERE GroupId=?", bind(groupId), now;
}

// Every value is bound as a 64-bit integer: flags come in as 1 or 0, retry counts and queueing
// counts as they are.
bool CGroupsDbInfoBase::updateColumn(const char* verb, const char* column, std::int64_t value, std::int32_t groupId)
{
    return run(verb, [&](Poco::Data::Session&) {
        statement("UPDATE " + m_tableName + " SET " + std::string(column) + "=? WHERE GroupId=?")
            .bind(1, value)
            .bind(2, groupId)
            .run();
    });
}

} // namespace fv_transfers
