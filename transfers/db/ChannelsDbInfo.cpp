/*
 * Stores upload channels in ChannelsDictionary as one row per header, keyed by file, offset and
 * HeaderIndex. The constructor creates the table and brings older layouts up to date. Writes first
 * turn a ChannelInfo into rows with toRows, then replace the stored rows in one transaction.
 * selectAll regroups rows into channels. The remove helpers pass the work to CDbTable.
 */
#include "db/ChannelsDbInfo.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Exception.h>
#include <Poco/Tuple.h>

#include <map>

namespace fv_transfers {

using namespace Poco::Data::Keywords;

namespace {

using ChannelRow = Poco::Tuple<std::string, std::string, Poco::UInt64, Poco::UInt64, Poco::UInt32, std::string,
                               std::string, Poco::Int32, Poco::Int64>;

// Same order as ChannelRow's fields and kInsertChannel's bind positions 1 to 9; changing one means
// changing all three.
const char* const kChannelColumns =
    "FileUid, Url, LocalOffset, BytesToUpload, State, HttpHeaderName, HttpHeaderValue, HeaderIndex, UrlExpires";

// Its default 0 equals kUnknownUrlExpiry, so rows that predate the column read as having an
// unknown expiry.
const char* const kUrlExpiresDefinition = "INTEGER NOT NULL DEFAULT 0";

// The index a row of the layout keyed by header name reads as: rows of one channel in the order
// they were written.
const char* const kHeaderIndexOfUnindexedRows =
    "ROW_NUMBER() OVER (PARTITION BY FileUid, LocalOffset ORDER BY rowid) - 1";

// UrlExpires comes last, where adding it to an older table puts it too.
const std::string kCreate =
    "CREATE TABLE IF NOT EXISTS ChannelsDictionary (FileUid VARCHAR(40), Url VARCHAR, LocalOffset UINTEGER64, "
    "BytesToUpload UINTEGER64, State INTEGER8, HttpHeaderName VARCHAR, HttpHeaderValue VARCHAR, "
    "HeaderIndex INTEGER NOT NULL DEFAULT 0, UrlExpires " +
    std::string(kUrlExpiresDefinition) + ", PRIMARY KEY(FileUid, LocalOffset, HeaderIndex))";

const std::string kInsertChannel =
    "INSERT INTO ChannelsDictionary (" + std::string(kChannelColumns) + ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Runs one statement per row on the connection; callers run it inside their own transaction, so a
// channel's rows are stored all together or not at all.
void insertChannelRows(CDbConnection& connection, const std::vector<ChannelRow>& rows)
{
    for (const ChannelRow& row : rows)
        connection.statement(kInsertChannel)
            .bind(1, row.get<0>())
            .bind(2, row.get<1>())
            .bind(3, row.get<2>())
            .bind(4, row.get<3>())
            .bind(5, row.get<4>())
            .bind(6, row.get<5>())
            .bind(7, row.get<6>())
            .bind(8, row.get<7>())
            .bind(9, row.get<8>())
            .run();
}

// Each row repeats the channel's fields, with HeaderIndex set to that row's position. Headers
// {("A","1"),("B","2")} give indexes 0 and 1. No headers give one row with an empty name and index
// 0, so the channel is still stored.
std::vector<ChannelRow> toRows(const CChannelsDbInfo::ChannelInfo& channel)
{
    std::vector<ChannelRow> rows;
    const auto row = [&](const std::string& name, const std::string& value) {
        rows.emplace_back(channel.FileUid, channel.Url, channel.LocalOffset, channel.BytesToUpload, channel.State, name,
                          value, static_cast<Poco::Int32>(rows.size()), channel.UrlExpires);
    };
    for (const auto& header : channel.headers)
        row(header.first, header.second);
    if (rows.empty())
        row(std::string(), std::string());
    return rows;
}

} // namespace

CChannelsDbInfo::CChannelsDbInfo(std::shared_ptr<CDbConnection> connection)
    : CDbTable(std::move(connection), "ChannelsDictionary")
{
    runInTransaction("create", [&](Poco::Data::Session& session) {
        session << kCreate, now;
        // A read-only connection cannot rewrite the table, so a missing HeaderIndex is computed on
        // reading instead.
        if (!m_connection->isReadOnly())
            convertUnindexedTable(session);
        else if (!hasColumn(session, "HeaderIndex"))
            supplyColumn(session, "HeaderIndex", kHeaderIndexOfUnindexedRows);
        // Runs after the conversion, whose new table already has UrlExpires; only a table that had
        // HeaderIndex but not UrlExpires gains it here.
        addColumnIfMissing(session, "UrlExpires", kUrlExpiresDefinition);
    });
}

void CChannelsDbInfo::convertUnindexedTable(Poco::Data::Session& session)
{
    if (hasColumn(session, "HeaderIndex"))
        return;
    // Rows of one channel get their index in the order they were written; UrlExpires, which that
    // layout never had, keeps its default. The conversion runs in one transaction, so a table
    // under its working name is none of ours and would fail it on every start.
    session << "DROP TABLE IF EXISTS ChannelsDictionaryUnindexed", now;
    session << "ALTER TABLE ChannelsDictionary RENAME TO ChannelsDictionaryUnindexed", now;
    session << kCreate, now;
    session << "INSERT INTO ChannelsDictionary (FileUid, Url, LocalOffset, BytesToUpload, State, HttpHeaderName, "
               "HttpHeaderValue, HeaderIndex) SELECT FileUid, Url, LocalOffset, BytesToUpload, State, HttpHeaderName, "
               "HttpHeaderValue, " +
                   std::string(kHeaderIndexOfUnindexedRows) + " FROM ChannelsDictionaryUnindexed",
        now;
    session << "DROP TABLE ChannelsDictionaryUnindexed", now;
}

bool CChannelsDbInfo::insert(const ChannelInfo& channel)
{
    std::vector<ChannelRow> rows = toRows(channel);
    return runInTransaction("insert into", [&](Poco::Data::Session&) {
        // All the channel's old rows are deleted first. Inserting alone would clash with the
        // primary key, and when the header count falls from 3 to 1, rows 1 and 2 would outlive the
        // change.
        statement("DELETE FROM ChannelsDictionary WHERE FileUid=? AND LocalOffset=?")
            .bind(1, channel.FileUid)
            .bind(2, channel.LocalOffset)
            .run();
        insertChannelRows(*m_connection, rows);
    });
}

bool CChannelsDbInfo::replaceFilePlan(const std::string& fileUid, const std::string& uploadId,
                                      const std::vector<ChannelInfo>& channels)
{
    std::vector<ChannelRow> rows;
    for (const ChannelInfo& channel : channels) {
        const std::vector<ChannelRow> channelRows = toRows(channel);
        rows.insert(rows.end(), channelRows.begin(), channelRows.end());
    }
    return runInTransaction("replace plan in", [&](Poco::Data::Session&) {
        // Deletes every offset of the file, so channels absent from the new plan do not survive.
        statement("DELETE FROM ChannelsDictionary WHERE FileUid=?").bind(1, fileUid).run();
        insertChannelRows(*m_connection, rows);
        statement("UPDATE FilesDictionary SET UploadId=? WHERE FileUid=?").bind(1, uploadId).bind(2, fileUid).run();
        // changes() counts the rows the last UPDATE touched. Anything but 1 means the file is not
        // stored, and throwing leaves the transaction body before it completes.
        CDbStatement changes = statement("SELECT changes()");
        if (!changes.step() || changes.integerAt(0) != 1)
            throw Poco::NotFoundException("no stored file " + fileUid);
    });
}

bool CChannelsDbInfo::selectAll(std::vector<ChannelInfo>& channels)
{
    channels.clear();
    std::vector<ChannelRow> rows;
    if (!run("select from", [&](Poco::Data::Session& session) {
            session << "SELECT " + std::string(kChannelColumns) +
                           " FROM ChannelsDictionary ORDER BY FileUid, LocalOffset, HeaderIndex",
                into(rows), now;
        }))
        return false;
    // Maps (FileUid, LocalOffset) to the channel's index in `channels`. Rows (f,0,"A"), (f,0,"B"),
    // (f,100,"") become two channels: the first has headers A and B, the second has none.
    std::map<std::pair<std::string, std::uint64_t>, std::size_t> byKey;
    for (const ChannelRow& row : rows) {
        const auto key = std::make_pair(row.get<0>(), static_cast<std::uint64_t>(row.get<2>()));
        auto found = byKey.find(key);
        // Fields are taken from the channel's first row, the one with HeaderIndex 0, because of
        // the ORDER BY.
        if (found == byKey.end()) {
            ChannelInfo channel;
            channel.FileUid = row.get<0>();
            channel.Url = row.get<1>();
            channel.LocalOffset = row.get<2>();
            channel.BytesToUpload = row.get<3>();
            channel.State = row.get<4>();
            channel.UrlExpires = row.get<8>();
            found = byKey.emplace(key, channels.size()).first;
            channels.push_back(std::move(channel));
        }
        // The empty-name row only marks a channel without headers.
        if (!row.get<5>().empty())
            channels[found->second].headers.emplace_back(row.get<5>(), row.get<6>());
    }
    return true;
}

bool CChannelsDbInfo::removeByFileUid(const std::string& fileUid)
{
    return removeRowsOfFile(fileUid);
}

bool CChannelsDbInfo::removeByFileUids(const std::set<std::string>& fileUids)
{
    return removeRowsOfFiles(fileUids);
}

bool CChannelsDbInfo::removeOrphansByFileUids(const std::set<std::string>& fileUids)
{
    return removeOrphanRowsOfFiles(fileUids, "FileUid", "FilesDictionary", "FileUid");
}

bool CChannelsDbInfo::updateState(const std::string& fileUid, std::uint64_t localOffset, std::uint32_t state)
{
    return run("update", [&](Poco::Data::Session&) {
        // Updates every header row of the channel, so all its rows keep one State.
        statement("UPDATE ChannelsDictionary SET State=? WHERE FileUid=? AND LocalOffset=?")
            .bind(1, state)
            .bind(2, fileUid)
            .bind(3, localOffset)
            .run();
    });
}

bool CChannelsDbInfo::completeWithFile(const std::string& fileUid, std::uint64_t localOffset, std::uint32_t state)
{
    return runInTransaction("complete with its file in", [&](Poco::Data::Session&) {
        statement("UPDATE ChannelsDictionary SET State=? WHERE FileUid=? AND LocalOffset=?")
            .bind(1, state)
            .bind(2, fileUid)
            .bind(3, localOffset)
            .run();
        statement("UPDATE FilesDictionary SET Completed=1 WHERE FileUid=?").bind(1, fileUid).run();
    });
}

} // namespace fv_transfers
