/*
 * Wraps one use of a prepared SQLite statement: values are bound by position, rows are stepped and
 * integers read, and any failing result code becomes the exception Poco's SQLite connector throws
 * for it. Given an in-use flag, the object raises it when built; when destroyed it resets the
 * statement, clears its values and lowers the flag so the statement can be handed out again.
 * Without a flag it finalises the statement.
 */
#include "db/DbStatement.h"

#include <Poco/Data/SQLite/Utility.h>

#include <sqlite3.h>

namespace fv_transfers {

CDbStatement::CDbStatement(sqlite3* database, sqlite3_stmt* statement, bool* inUse)
    : m_database(database), m_statement(statement), m_inUse(inUse)
{
    if (m_inUse)
        *m_inUse = true;
}

CDbStatement::~CDbStatement()
{
    if (!m_inUse) {
        ::sqlite3_finalize(m_statement);
        return;
    }
    ::sqlite3_reset(m_statement);
    ::sqlite3_clear_bindings(m_statement);
    *m_inUse = false;
}

CDbStatement& CDbStatement::bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT has SQLite copy the text, so `text` may go away before the statement is
    // stepped.
    check(::sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

CDbStatement& CDbStatement::bindInteger(int index, std::int64_t value)
{
    check(::sqlite3_bind_int64(m_statement, index, value));
    return *this;
}

bool CDbStatement::step()
{
    const int code = ::sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code != SQLITE_DONE)
        check(code);
    return false;
}

int CDbStatement::changes() const
{
    // This is read from the connection, not from the statement.
    return ::sqlite3_changes(m_database);
}

void CDbStatement::run()
{
    while (step()) {
    }
}

std::int64_t CDbStatement::integerAt(int column) const
{
    return ::sqlite3_column_int64(m_statement, column);
}

void CDbStatement::check(int code) const
{
    // The primary code picks the exception, as for a session's statements.
    if (code != SQLITE_OK)
        Poco::Data::SQLite::Utility::throwException(m_database, code & 0xff);
}

} // namespace fv_transfers
