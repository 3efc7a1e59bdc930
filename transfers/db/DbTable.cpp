#include "db/DbTable.h"

#include <json/json.h>

#include <utility>
#include <vector>

namespace fv_transfers {

using namespace Poco::Data::Keywords;

namespace {

// A column definition's default comes last in it, as the tables write them.
const std::string kDefaultClause = " DEFAULT ";

} // namespace

CDbTable::CDbTable(std::shared_ptr<CDbConnection> connection, std::string tableName)
    : m_connection(std::move(connection)), m_tableName(std::move(tableName))
{
}

CDbTable::~CDbTable() = default;

std::optional<CDbConnection::Batch> CDbTable::batchOn(const CDbTable* table, const char* verb)
{
    if (!table)
        return std::nullopt;
    return std::optional<CDbConnection::Batch>(std::in_place, table->connection(), verb, table->tableName());
}

bool CDbTable::create(const std::string& createStatement)
{
    return run("create", [&](Poco::Data::Session& session) { session << createStatement, now; });
}

bool CDbTable::run(const char* verb, const CDbConnection::Body& body)
{
    return m_connection->run(verb, m_tableName, body);
}

bool CDbTable::runInTransaction(const char* verb, const CDbConnection::Body& body)
{
    return m_connection->runInTransaction(verb, m_tableName, body);
}

bool CDbTable::updateMatched(const CDbConnection::Body& body)
{
    int changed = 0;
    return run("update",
               [&](Poco::Data::Session& session) {
                   body(session);
                   // Read under the same hold of the connection, so no other statement comes between.
                   CDbStatement count = statement("SELECT changes()");
                   changed = count.step() ? static_cast<int>(count.integerAt(0)) : 0;
               }) &&
           changed > 0;
}

bool CDbTable::hasColumn(Poco::Data::Session& session, const std::string& column) const
{
    int columns = 0;
    session << "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name=?", bind(m_tableName), bind(column), into(columns),
        now;
    return columns > 0;
}

void CDbTable::addColumnIfMissing(Poco::Data::Session& session, const std::string& column,
                                  const std::string& definition)
{
    // Names and definitions are the table object's own constants, never values.
    if (hasColumn(session, column))
        return;
    if (!m_connection->isReadOnly()) {
        session << "ALTER TABLE " + m_tableName + " ADD COLUMN " + column + " " + definition, now;
        return;
    }
    const std::string::size_type defaultAt = definition.rfind(kDefaultClause);
    supplyColumn(session, column,
                 defaultAt == std::string::npos ? "NULL" : definition.substr(defaultAt + kDefaultClause.size()));
}

void CDbTable::supplyColumn(Poco::Data::Session& session, const std::string& column, const std::string& expression)
{
    m_suppliedColumns += ", " + expression + " AS " + column;
    // The rowid is named: a view has none, and tables are read in stored order.
    session << "DROP VIEW IF EXISTS temp." + m_tableName, now;
    session << "CREATE TEMP VIEW " + m_tableName + " AS SELECT rowid AS rowid, *" + m_suppliedColumns + " FROM main." +
                   m_tableName,
        now;
}

bool CDbTable::removeRowsOfFile(const std::string& fileUid)
{
    return run("delete from", [&](Poco::Data::Session&) {
        statement("DELETE FROM " + m_tableName + " WHERE FileUid=?").bind(1, fileUid).run();
    });
}

bool CDbTable::removeRowsOfFileWith(CDbTable& dependent, const std::string& fileUid)
{
    if (dependent.m_connection != m_connection) {
        const bool dependentRemoved = dependent.removeRowsOfFile(fileUid);
        return removeRowsOfFile(fileUid) && dependentRemoved;
    }
    // Kept prepared: a batch of finished files runs these for each of them.
    const std::string dependentSql = "DELETE FROM " + dependent.m_tableName + " WHERE FileUid=?";
    const std::string sql = "DELETE FROM " + m_tableName + " WHERE FileUid=?";
    return runInTransaction("delete from", [&](Poco::Data::Session&) {
        statement(dependentSql).bind(1, fileUid).run();
        statement(sql).bind(1, fileUid).run();
    });
}

bool CDbTable::removeRowsOfFiles(const std::set<std::string>& fileUids)
{
    return removeRowsOfFilesWhere(fileUids, std::string());
}

bool CDbTable::removeRowsOfFilesInGroup(const std::set<std::string>& fileUids, const std::string& groupColumn,
                                        std::int32_t groupId)
{
    if (fileUids.empty())
        return true;
    const std::string sql = "DELETE FROM " + m_tableName + " WHERE FileUid=? AND " + groupColumn + "=?";
    return runInTransaction("delete from", [&](Poco::Data::Session&) {
        for (const std::string& fileUid : fileUids)
            statement(sql).bind(1, fileUid).bind(2, groupId).run();
    });
}

bool CDbTable::removeOrphanRowsOfFiles(const std::set<std::string>& fileUids, const std::string& linkColumn,
                                       const std::string& parentTable, const std::string& parentKey)
{
    // NOT EXISTS rather than NOT IN: a NULL key in the parent table must not shield every row.
    return removeRowsOfFilesWhere(fileUids, " AND NOT EXISTS (SELECT 1 FROM " + parentTable + " WHERE " + parentTable +
                                                "." + parentKey + "=" + m_tableName + "." + linkColumn + ")");
}

bool CDbTable::removeRowsOfFilesWhere(const std::set<std::string>& fileUids, const std::string& condition)
{
    if (fileUids.empty())
        return true;
    // One statement whatever the number of files: the ids go in as one bound JSON array, so an
    // id holding quotes or naming a column still matches only itself.
    Json::Value ids(Json::arrayValue);
    for (const std::string& fileUid : fileUids)
        ids.append(fileUid);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    const std::string sql =
        "DELETE FROM " + m_tableName + " WHERE FileUid IN (SELECT value FROM json_each(?))" + condition;
    return runInTransaction(
        "delete from", [&](Poco::Data::Session&) { statement(sql).bind(1, Json::writeString(writer, ids)).run(); });
}

} // namespace fv_transfers
