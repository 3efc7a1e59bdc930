/*
 * Tracks files being uploaded in FilesDictionary, keyed by FileUid, with local URI, parent group,
 * upload id, completion flag, modification time and size. New rows start with an empty upload id
 * and not completed. insert replaces a stored file, while insertIfAbsent keeps it and reports
 * whether a row was added. Lookups write their output parameters only after the body succeeds.
 * Files from an older layout that lack FileSize gain the column when the table is opened.
 */
#include "db/FilesDbInfo.h"

#include "core/base/StringConversion.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Tuple.h>

namespace fv_transfers {

using namespace Poco::Data::Keywords;

namespace {

using FileRow = Poco::Tuple<std::string, std::string, Poco::Int32, std::string, bool, Poco::Int64, Poco::Int64>;

const char* const kFileColumns = "FileUid, FileLocalUri, ParentGroupId, UploadId, Completed, LastModified, FileSize";
// CREATE and the upgrade share this definition, so new and upgraded tables declare FileSize the
// same way; rows from an older layout read FileSize as -1.
const char* const kFileSizeDefinition = "INTEGER NOT NULL DEFAULT -1";
const std::string kInsertFile =
    "INSERT OR REPLACE INTO FilesDictionary (" + std::string(kFileColumns) + ") VALUES(?, ?, ?, ?, ?, ?, ?)";
// OR IGNORE means a stored file keeps its row, upload id and completion, and the insert then
// changes no row.
const std::string kInsertNewFile =
    "INSERT OR IGNORE INTO FilesDictionary (" + std::string(kFileColumns) + ") VALUES(?, ?, ?, ?, ?, ?, ?)";

// A new file's row: no upload id, not completed.
CDbStatement& bindNewFile(CDbStatement& statement, const UploadFileDesc& file, std::int32_t parentGroupId,
                          std::int64_t fileSize, std::int64_t lastModified)
{
    // The local URI is converted to UTF-8 here, and false is bound as the integer 0.
    return statement.bind(1, file.fileUid)
        .bind(2, wideToUtf8(file.fileUrl))
        .bind(3, parentGroupId)
        .bind(4, std::string())
        .bind(5, false)
        .bind(6, lastModified)
        .bind(7, fileSize);
}

} // namespace

CFilesDbInfo::CFilesDbInfo(std::shared_ptr<CDbConnection> connection)
    : CDbTable(std::move(connection), "FilesDictionary")
{
    // Creation and the upgrade run in one transaction.
    runInTransaction("create", [&](Poco::Data::Session& session) {
        session << "CREATE TABLE IF NOT EXISTS FilesDictionary (FileUid VARCHAR(40) PRIMARY KEY, FileLocalUri VARCHAR, "
                   "ParentGroupId INTEGER, UploadId VARCHAR, Completed BOOLEAN, LastModified INTEGER, FileSize " +
                       std::string(kFileSizeDefinition) + ")",
            now;
        // On a writable file, SQLite fills existing rows with the default -1. On a read-only one,
        // a temp view supplies -1, taken from the text after DEFAULT in the definition.
        addColumnIfMissing(session, "FileSize", kFileSizeDefinition);
    });
}

bool CFilesDbInfo::insert(const UploadFileDesc& file, std::int32_t parentGroupId, std::int64_t fileSize,
                          std::int64_t lastModified)
{
    return run("insert into", [&](Poco::Data::Session&) {
        // OR REPLACE together with bindNewFile means a file stored again loses its upload id and
        // is marked not completed.
        CDbStatement insert = statement(kInsertFile);
        bindNewFile(insert, file, parentGroupId, fileSize, lastModified).run();
    });
}

bool CFilesDbInfo::selectAll(std::vector<FileInfo>& files)
{
    return selectRecords<FileRow>("SELECT " + std::string(kFileColumns) + " FROM FilesDictionary ORDER BY rowid", files,
                                  [](const FileRow& row) {
                                      FileInfo file;
                                      file.FileUid = row.get<0>();
                                      file.FileLocalUri = utf8ToWide(row.get<1>());
                                      file.ParentGroupId = row.get<2>();
                                      file.UploadId = row.get<3>();
                                      file.Completed = row.get<4>();
                                      file.LastModified = row.get<5>();
                                      file.FileSize = row.get<6>();
                                      return file;
                                  });
}

bool CFilesDbInfo::removeByFileUid(const std::string& fileUid)
{
    return removeRowsOfFile(fileUid);
}

bool CFilesDbInfo::removeByFileUids(const std::set<std::string>& fileUids)
{
    return removeRowsOfFiles(fileUids);
}

bool CFilesDbInfo::removeByFileUidsOfGroup(const std::set<std::string>& fileUids, std::int32_t groupId)
{
    return removeRowsOfFilesInGroup(fileUids, "ParentGroupId", groupId);
}

bool CFilesDbInfo::removeOrphansByFileUids(const std::set<std::string>& fileUids)
{
    // Orphans here are rows whose ParentGroupId matches no GroupId of GroupsDictionary.
    return removeOrphanRowsOfFiles(fileUids, "ParentGroupId", "GroupsDictionary", "GroupId");
}

bool CFilesDbInfo::updateUploadId(const std::string& fileUid, const std::string& uploadId)
{
    return run("update", [&](Poco::Data::Session&) {
        statement("UPDATE FilesDictionary SET UploadId=? WHERE FileUid=?").bind(1, uploadId).bind(2, fileUid).run();
    });
}

bool CFilesDbInfo::setCompleted(const std::string& fileUid)
{
    return run("update", [&](Poco::Data::Session&) {
        // Completed is only ever set to 1 here; insert, through bindNewFile, is what writes it
        // back to 0.
        statement("UPDATE FilesDictionary SET Completed=1 WHERE FileUid=?").bind(1, fileUid).run();
    });
}

bool CFilesDbInfo::updateLastModified(const std::string& fileUid, std::int64_t lastModified)
{
    return run("update", [&](Poco::Data::Session&) {
        statement("UPDATE FilesDictionary SET LastModified=? WHERE FileUid=?")
            .bind(1, lastModified)
            .bind(2, fileUid)
            .run();
    });
}

bool CFilesDbInfo::updateSizeAndLastModified(const std::string& fileUid, std::int64_t fileSize,
                                             std::int64_t lastModified)
{
    // This reports false when no row has that FileUid, unlike updateLastModified, which succeeds
    // either way.
    return updateMatched([&](Poco::Data::Session&) {
        statement("UPDATE FilesDictionary SET FileSize=?, LastModified=? WHERE FileUid=?")
            .bind(1, fileSize)
            .bind(2, lastModified)
            .bind(3, fileUid)
            .run();
    });
}

bool CFilesDbInfo::getLastModified(const std::string& fileUid, std::int64_t& lastModified)
{
    std::int64_t found = 0;
    if (!run("select from", [&](Poco::Data::Session&) {
            CDbStatement query = statement("SELECT LastModified FROM FilesDictionary WHERE FileUid=?");
            // A missing row yields 0, the same as a stored 0; exists tells the two apart.
            found = query.bind(1, fileUid).step() ? query.integerAt(0) : 0;
        }))
        return false;
    // The value is written only after the body succeeded, so a failed read leaves the caller's
    // value unchanged.
    lastModified = found;
    return true;
}

bool CFilesDbInfo::exists(const std::string& fileUid, bool& present)
{
    bool found = false;
    if (!run("select from", [&](Poco::Data::Session&) {
            // step is true only when a row came back; the row itself is never read.
            found = statement("SELECT 1 FROM FilesDictionary WHERE FileUid=?").bind(1, fileUid).step();
        }))
        return false;
    present = found;
    return true;
}

bool CFilesDbInfo::insertIfAbsent(const UploadFileDesc& file, std::int32_t parentGroupId, std::int64_t fileSize,
                                  std::int64_t lastModified, bool& inserted)
{
    bool added = false;
    if (!run("insert into", [&](Poco::Data::Session&) {
            CDbStatement insert = statement(kInsertNewFile);
            bindNewFile(insert, file, parentGroupId, fileSize, lastModified).run();
            // changes() counts the last finished INSERT on this connection: 1 when the row was
            // added, 0 when OR IGNORE kept the stored one. For example, two calls for one uid give
            // true and then false.
            added = insert.changes() == 1;
        }))
        return false;
    // As in the lookups, the output is set only on success.
    inserted = added;
    return true;
}

} // namespace fv_transfers
