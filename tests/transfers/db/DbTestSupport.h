/*
 * Shared helpers for the database table tests: they open a connection on a file, run raw SQL or
 * one-column queries beside the table objects, inspect a table's columns and row count, read file
 * permission bits, build an upload channel record with large values, and capture the library log.
 * DbFileTest gives each test a fresh temporary folder and a connection on its "t.db". Construct
 * DbLogCapture before the code whose log lines it should see. Call mark() just before the step
 * under test, so that text() and count() look only at what was written after it.
 */
#pragma once

#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/log/FvTransfersLogger.h"
#include "db/ChannelsDbInfo.h"
#include "db/DbConnection.h"
#include "support/fixtures/TestEnvironment.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fv_test {

// The error text from open is dropped, so a test learns of a failed open only from the returned
// pointer.
inline std::shared_ptr<fv_transfers::CDbConnection>
openTestDb(const std::string& path, std::size_t busyTimeoutSeconds = fv_transfers::CDbConnection::kBusyTimeoutSeconds)
{
    std::string error;
    return fv_transfers::CDbConnection::open(path, busyTimeoutSeconds, error);
}

// Raw SQL beside the table objects, to look at or damage what they stored.
inline bool execSql(fv_transfers::CDbConnection& db, const std::string& sql)
{
    // Returns whatever db.run reports, so a statement that fails, such as one refused by a
    // trigger, shows up as false.
    return db.run("run", "test", [&](Poco::Data::Session& session) { session << sql, Poco::Data::Keywords::now; });
}

// The result of db.run is ignored, so callers can tell a failed query only by what the returned
// vector holds.
template <typename T> std::vector<T> queryColumn(fv_transfers::CDbConnection& db, const std::string& sql)
{
    std::vector<T> values;
    db.run("select from", "test", [&](Poco::Data::Session& session) {
        session << sql, Poco::Data::Keywords::into(values), Poco::Data::Keywords::now;
    });
    return values;
}

inline bool tableHasColumn(fv_transfers::CDbConnection& db, const std::string& table, const std::string& column)
{
    int found = 0;
    db.run("select from", "test", [&](Poco::Data::Session& session) {
        session << "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name=?", Poco::Data::Keywords::bind(table),
            Poco::Data::Keywords::bind(column), Poco::Data::Keywords::into(found), Poco::Data::Keywords::now;
    });
    return found > 0;
}

inline std::int64_t countRows(fv_transfers::CDbConnection& db, const std::string& table)
{
    // The table name is concatenated into the SQL, so only fixed table names should be passed
    // here.
    const auto values = queryColumn<Poco::Int64>(db, "SELECT COUNT(*) FROM " + table);
    // Returns -1 when no value came back, which keeps a failed count apart from an empty table's
    // 0.
    return values.empty() ? -1 : values.front();
}

// The permission bits of the file at `path`.
inline unsigned modeOf(const std::string& path)
{
    // Zero-initialised, so a failed stat, already recorded by EXPECT_EQ, yields mode 0 rather than
    // garbage.
    struct stat info {};
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    // Keeps only the read/write/execute bits for owner, group and others. For example, a regular
    // file with st_mode 0100600 gives 0600.
    return info.st_mode & 0777;
}

// An upload channel with sizes above 4 GiB and an expiry after 2038.
inline fv_transfers::CChannelsDbInfo::ChannelInfo channel(const std::string& uid, std::uint64_t offset,
                                                          std::vector<std::pair<std::string, std::string>> headers)
{
    fv_transfers::CChannelsDbInfo::ChannelInfo info;
    info.FileUid = uid;
    // The offset is put into the URL so that channels of the same file get different URLs.
    info.Url = "https://storage.example/" + uid + "?part=" + std::to_string(offset);
    info.LocalOffset = offset;
    // Adding the offset keeps each channel's size distinct. For example, offset 10 gives
    // 5368709130.
    info.BytesToUpload = 5368709120ull + offset;
    info.State = 1;
    info.headers = std::move(headers);
    info.UrlExpires = 8589934592 + static_cast<std::int64_t>(offset);
    return info;
}

// A fresh database file per test, opened beside the table objects under test.
class DbFileTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in declaration order, so dir exists before its file path is used
    // here; swapping the two fields would read an unconstructed TempDir.
    std::shared_ptr<fv_transfers::CDbConnection> db = openTestDb(dir.file("t.db"));
};

// Points the library's files (and so its log) at `dir`; `count` reads what was logged since `mark`.
class DbLogCapture {
public:
    explicit DbLogCapture(const TempDir& dir) : m_path(dir.file("fv_transfers.log"))
    {
        fv_transfers::CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(fv_transfers::utf8ToWide(dir.path()));
        // The logger is destroyed and then recreated, so that the instance in use is built after
        // the new files path is set.
        fv_transfers::CFvTransfersLogger::destroyInstance();
        fv_transfers::CFvTransfersLogger::getInstance(); // stays on this file if the folder changes later
    }

    void mark()
    {
        // The flush comes before the size is read, so that lines logged before the mark are
        // counted in m_start.
        fv_transfers::flushLog();
        m_start = readFile(m_path).size();
    }
    std::string text() const
    {
        fv_transfers::flushLog();
        const std::string all = readFile(m_path);
        // std::min guards against a log that is now shorter than at mark time; in that case the
        // whole text is returned instead of substr throwing out_of_range.
        return all.substr(std::min(m_start, all.size()));
    }
    std::size_t count(const std::string& fragment) const
    {
        const std::string all = text();
        std::size_t n = 0;
        // Each search resumes after the previous match, so overlapping matches are not counted:
        // "aa" is found once in "aaa".
        for (auto at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + fragment.size()))
            ++n;
        return n;
    }

private:
    std::string m_path;
    std::size_t m_start = 0;
};

} // namespace fv_test
