#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace fv_transfers {

// One use of a statement the connection keeps prepared (`CDbConnection::statement`), inside a
// body the connection runs. Values are bound by position from 1 and rows are stepped through;
// the use ends with the statement reset and its values cleared, ready for the next. A failure
// throws what a session statement throws for the same SQLite code, so the connection tells a
// busy or damaged file the same way.
class CDbStatement {
public:
    CDbStatement(sqlite3* database, sqlite3_stmt* statement, bool* inUse);
    ~CDbStatement();
    CDbStatement(const CDbStatement&) = delete;
    CDbStatement& operator=(const CDbStatement&) = delete;

    CDbStatement& bind(int index, const std::string& text);
    // Every integer is stored as SQLite's 64-bit integer, unsigned ones by their bits.
    template <typename Integer, typename = std::enable_if_t<std::is_integral<Integer>::value>>
    CDbStatement& bind(int index, Integer value)
    {
        return bindInteger(index, static_cast<std::int64_t>(value));
    }

    // True with a row to read, false once the statement is done.
    bool step();
    // Steps to the end: for statements that return no rows.
    void run();

    std::int64_t integerAt(int column) const;
    // The rows the connection's last finished INSERT, UPDATE or DELETE changed.
    int changes() const;

private:
    CDbStatement& bindInteger(int index, std::int64_t value);
    void check(int code) const;

    sqlite3* const m_database;
    sqlite3_stmt* const m_statement;
    // Null for a statement made for this use alone, finalised at its end.
    bool* const m_inUse;
};

} // namespace fv_transfers
