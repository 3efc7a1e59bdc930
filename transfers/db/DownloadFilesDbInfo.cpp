/*
 * Keeps the files being downloaded in DownloadFilesDictionary, keyed by FileUid, with path, size,
 * modification date, digest, parent group, temporary file name, and a direct URL with its expiry.
 * Paths are wide strings in memory and UTF-8 in the table, converted on the way in and on the way
 * out. Writes bind the connection's kept statements inside a body. Deletions reuse the table
 * base's file-uid removals, including one that drops a file's channel rows along with its own row,
 * and one keyed to the group ids of DownloadGroupsDictionary.
 */
#include "db/DownloadFilesDbInfo.h"

#include "core/base/StringConversion.h"
#include "db/DownloadGroupsDbInfo.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Tuple.h>

namespace fv_transfers {

using namespace Poco::Data::Keywords;

namespace {

// Table order: the URL and its expiry come last, after the group and temporary file.
using DownloadFileRow = Poco::Tuple<std::string, std::string, Poco::UInt64, Poco::UInt64, std::string, Poco::Int32,
                                    std::string, std::string, Poco::UInt64>;

// Both insert and select use this list, so the VALUES order, the DownloadFileRow tuple and the
// fields read in selectAll must all follow it.
const char* const kDownloadFileColumns =
    "FileUid, FilePath, FileSize, ModificationDate, MD5digest, ParentGroupId, TmpFileName, DirectUrl, UrlExpires";

// OR REPLACE on the FileUid primary key deletes the stored row and inserts the new one, so group,
// temporary file and URL all come from this call.
const std::string kInsertDownloadFile = "INSERT OR REPLACE INTO DownloadFilesDictionary (" +
                                        std::string(kDownloadFileColumns) + ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)";

} // namespace

CDownloadFilesDbInfo::CDownloadFilesDbInfo(std::shared_ptr<CDbConnection> connection)
    : CDbTable(std::move(connection), "DownloadFilesDictionary")
{
    create("CREATE TABLE IF NOT EXISTS DownloadFilesDictionary (FileUid VARCHAR(40) PRIMARY KEY, FilePath VARCHAR, "
           "FileSize UINTEGER64, ModificationDate UINTEGER64, MD5digest VARCHAR, ParentGroupId INTEGER, "
           "TmpFileName VARCHAR, DirectUrl VARCHAR, UrlExpires INTEGER)");
}

bool CDownloadFilesDbInfo::insert(const FileDownloadDetails& details, std::int32_t parentGroupId,
                                  const std::wstring& tmpFileName)
{
    // The paths are converted once, before the body; the body only binds them.
    const std::string path = wideToUtf8(details.path);
    const std::string tmpPath = wideToUtf8(tmpFileName);
    return run("insert into", [&](Poco::Data::Session&) {
        statement(kInsertDownloadFile)
            .bind(1, details.id)
            .bind(2, path)
            .bind(3, details.size)
            .bind(4, details.modified)
            .bind(5, details.md5Digest)
            .bind(6, parentGroupId)
            .bind(7, tmpPath)
            .bind(8, details.downloadDetails.url)
            .bind(9, details.downloadDetails.expires)
            .run();
    });
}

bool CDownloadFilesDbInfo::selectAll(std::vector<FileInfo>& files)
{
    return selectRecords<DownloadFileRow>("SELECT " + std::string(kDownloadFileColumns) +
                                              " FROM DownloadFilesDictionary ORDER BY rowid",
                                          files, [](const DownloadFileRow& row) {
                                              FileInfo file;
                                              file.details.id = row.get<0>();
                                              // A NULL path is read as an empty string, so it
                                              // widens to an empty path.
                                              file.details.path = utf8ToWide(row.get<1>());
                                              file.details.size = row.get<2>();
                                              file.details.modified = row.get<3>();
                                              file.details.md5Digest = row.get<4>();
                                              file.ParentGroupId = row.get<5>();
                                              file.TmpFileName = utf8ToWide(row.get<6>());
                                              file.details.downloadDetails.url = row.get<7>();
                                              file.details.downloadDetails.expires = row.get<8>();
                                              return file;
                                          });
}

bool CDownloadFilesDbInfo::removeByFileUid(const std::string& fileUid)
{
    return removeRowsOfFile(fileUid);
}

bool CDownloadFilesDbInfo::removeWithChannels(CDbTable& channels, const std::string& fileUid)
{
    // The channel rows are deleted first and the file's row after. When the two tables use
    // different connections, these are two separate deletions and both must succeed for a true
    // result.
    return removeRowsOfFileWith(channels, fileUid);
}

bool CDownloadFilesDbInfo::removeByFileUids(const std::set<std::string>& fileUids)
{
    return removeRowsOfFiles(fileUids);
}

bool CDownloadFilesDbInfo::removeByFileUidsOfGroup(const std::set<std::string>& fileUids, std::int32_t groupId)
{
    // For example, with uids {a, b}, a in group 3, b in group 5 and groupId 3, only a's row is
    // deleted. Each uid runs the kept statement once, all inside one transaction.
    return removeRowsOfFilesInGroup(fileUids, "ParentGroupId", groupId);
}

bool CDownloadFilesDbInfo::removeOrphansByFileUids(const std::set<std::string>& fileUids)
{
    // Orphans are rows whose ParentGroupId matches no GroupId in DownloadGroupsDictionary; using
    // the group table's own constants keeps the two names in step.
    return removeOrphanRowsOfFiles(fileUids, "ParentGroupId", CDownloadGroupsDbInfo::kTableName,
                                   CDownloadGroupsDbInfo::kKeyColumn);
}

bool CDownloadFilesDbInfo::updateDirectUrl(const std::string& fileUid, const std::string& url, std::uint64_t expires)
{
    // An update that matches no stored file is not reported, because the body checks no change
    // count.
    return run("update", [&](Poco::Data::Session&) {
        statement("UPDATE DownloadFilesDictionary SET DirectUrl=?, UrlExpires=? WHERE FileUid=?")
            .bind(1, url)
            .bind(2, expires)
            .bind(3, fileUid)
            .run();
    });
}

} // namespace fv_transfers
