/*
 * Stores download channels in DownloadChannelsDictionary, one row per FileUid and Offset, holding
 * the channel's byte count, state, Md5 and the bytes written so far. Every write binds a kept
 * statement inside a connection body. A file's whole plan is rewritten in one transaction, while
 * single channels are replaced, updated or checkpointed one at a time. Reads return rows in rowid
 * order, and removals go through the file-uid deletions shared by the table base.
 */
#include "db/DownloadChannelsDbInfo.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Tuple.h>

namespace fv_transfers {

using namespace Poco::Data::Keywords;

namespace {

using DownloadChannelRow =
    Poco::Tuple<std::string, Poco::UInt64, Poco::UInt64, Poco::UInt32, std::string, Poco::UInt64>;

const char* const kDownloadChannelColumns = "FileUid, Offset, BytesToTransfer, State, Md5, BytesWritten";

// OR REPLACE means a channel already stored at the same FileUid and Offset is overwritten by the
// newer one.
const std::string kInsert = "INSERT OR REPLACE INTO DownloadChannelsDictionary (" +
                            std::string(kDownloadChannelColumns) + ") VALUES(?, ?, ?, ?, ?, ?)";

// This is a plain INSERT, so inside a plan two channels at one offset break PRIMARY KEY(FileUid,
// Offset) and the body throws, instead of one silently replacing the other.
const std::string kInsertPlanRow =
    "INSERT INTO DownloadChannelsDictionary (" + std::string(kDownloadChannelColumns) + ") VALUES(?, ?, ?, ?, ?, ?)";

void insertChannelRow(CDbConnection& connection, const std::string& sql, const std::string& fileUid,
                      const CDownloadChannelsDbInfo::ChannelInfo& channel)
{
    connection.statement(sql)
        .bind(1, fileUid)
        .bind(2, channel.Offset)
        .bind(3, channel.BytesToTransfer)
        .bind(4, channel.State)
        .bind(5, channel.Md5)
        .bind(6, channel.BytesWritten)
        .run();
}

} // namespace

CDownloadChannelsDbInfo::CDownloadChannelsDbInfo(std::shared_ptr<CDbConnection> connection)
    : CDbTable(std::move(connection), "DownloadChannelsDictionary")
{
    runInTransaction("create", [&](Poco::Data::Session& session) {
        session << "CREATE TABLE IF NOT EXISTS DownloadChannelsDictionary (FileUid VARCHAR(40), Offset UINTEGER64, "
                   "BytesToTransfer UINTEGER64, State INTEGER8, Md5 VARCHAR(40), "
                   "BytesWritten INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(FileUid, Offset))",
            now;
        // Files made before BytesWritten existed gain the column here, with every old row holding
        // 0. On a read-only connection a view supplies the 0 instead, taken from the text after
        // DEFAULT in the definition.
        addColumnIfMissing(session, "BytesWritten", "INTEGER NOT NULL DEFAULT 0");
    });
}

bool CDownloadChannelsDbInfo::insert(const ChannelInfo& channel)
{
    return run("insert into",
               [&](Poco::Data::Session&) { insertChannelRow(*m_connection, kInsert, channel.FileUid, channel); });
}

bool CDownloadChannelsDbInfo::insertPlan(const std::string& fileUid, const std::vector<ChannelInfo>& channels)
{
    return runInTransaction("insert into", [&](Poco::Data::Session&) {
        // The old plan is deleted first, in the same transaction, so a shorter plan leaves no
        // channels of the previous one behind.
        statement("DELETE FROM DownloadChannelsDictionary WHERE FileUid=?").bind(1, fileUid).run();
        for (const ChannelInfo& channel : channels)
            insertChannelRow(*m_connection, kInsertPlanRow, fileUid, channel);
    });
}

bool CDownloadChannelsDbInfo::selectAll(std::vector<ChannelInfo>& channels)
{
    return selectRecords<DownloadChannelRow>(
        "SELECT " + std::string(kDownloadChannelColumns) + " FROM DownloadChannelsDictionary ORDER BY rowid", channels,
        [](const DownloadChannelRow& row) {
            // ChannelInfo is filled by position, so its members must stay in the order of
            // kDownloadChannelColumns.
            return ChannelInfo{row.get<0>(), row.get<1>(), row.get<2>(), row.get<3>(), row.get<4>(), row.get<5>()};
        });
}

bool CDownloadChannelsDbInfo::removeByFileUid(const std::string& fileUid)
{
    return removeRowsOfFile(fileUid);
}

bool CDownloadChannelsDbInfo::removeByFileUids(const std::set<std::string>& fileUids)
{
    return removeRowsOfFiles(fileUids);
}

bool CDownloadChannelsDbInfo::removeOrphansByFileUids(const std::set<std::string>& fileUids)
{
    // For example, with uids {a, b} and only a still in DownloadFilesDictionary, only b's channels
    // are deleted.
    return removeOrphanRowsOfFiles(fileUids, "FileUid", "DownloadFilesDictionary", "FileUid");
}

bool CDownloadChannelsDbInfo::updateState(const std::string& fileUid, std::uint64_t offset, std::uint32_t state)
{
    // An update that matches no channel is not reported here; updateCheckpoint is the variant that
    // reports it.
    return run("update", [&](Poco::Data::Session&) {
        statement("UPDATE DownloadChannelsDictionary SET State=? WHERE FileUid=? AND Offset=?")
            .bind(1, state)
            .bind(2, fileUid)
            .bind(3, offset)
            .run();
    });
}

bool CDownloadChannelsDbInfo::updateCheckpoint(const std::string& fileUid, std::uint64_t offset,
                                               std::uint64_t bytesWritten)
{
    // This returns false when no channel exists at that FileUid and Offset, for example after the
    // file's plan was rewritten or removed.
    return updateMatched([&](Poco::Data::Session&) {
        statement("UPDATE DownloadChannelsDictionary SET BytesWritten=? WHERE FileUid=? AND Offset=?")
            .bind(1, bytesWritten)
            .bind(2, fileUid)
            .bind(3, offset)
            .run();
    });
}

} // namespace fv_transfers
