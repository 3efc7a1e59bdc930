/*
 * Tests how the table classes reuse their prepared statements and how a CDbConnection::Batch
 * groups writes. Each test builds Tables on the fixture's shared connection `db`. It drives calls
 * through those table objects, then reads the rows back with freshRows, which does not go through
 * the kept statements. The first test's cases run in order over one database, and each relies on
 * the rows earlier cases left behind. The later tests check recovery after a failed call, closing
 * with statements still kept, nested and failing batches, and a batch cut short by closing.
 */
#include "db/ChannelsDbInfo.h"
#include "db/DbConnection.h"
#include "db/DownloadChannelsDbInfo.h"
#include "db/DownloadFilesDbInfo.h"
#include "db/FilesDbInfo.h"
#include "transfers/db/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using fv_transfers::CChannelsDbInfo;
using fv_transfers::CDbConnection;
using fv_transfers::CDownloadChannelsDbInfo;
using fv_transfers::CDownloadFilesDbInfo;
using fv_transfers::CFilesDbInfo;

using KeptStatements = fv_test::DbFileTest;
using DbBatch = fv_test::DbFileTest;

namespace {

// Bundles the four table objects on one shared connection, so their statements and any batch
// opened on that connection run in the same transaction.
struct Tables {
    explicit Tables(const std::shared_ptr<CDbConnection>& db)
        : files(db), channels(db), downloadFiles(db), downloadChannels(db)
    {
    }
    CFilesDbInfo files;
    CChannelsDbInfo channels;
    CDownloadFilesDbInfo downloadFiles;
    CDownloadChannelsDbInfo downloadChannels;
};

fv_transfers::UploadFileDesc uploadFile(const std::string& uid)
{
    fv_transfers::UploadFileDesc desc;
    desc.fileUid = uid;
    desc.fileUrl = L"file:///tmp/" + fv_transfers::utf8ToWide(uid);
    return desc;
}

// Modified time and URL expiry are offset by `size`, so each round stores different numbers; for
// example, size 6442450944 gives modified 4102444800000 + 6442450944.
fv_transfers::FileDownloadDetails downloadFile(const std::string& uid, std::uint64_t size)
{
    fv_transfers::FileDownloadDetails details;
    details.id = uid;
    details.path = L"/home/u/" + fv_transfers::utf8ToWide(uid);
    details.size = size;
    details.modified = 4102444800000ull + size;
    details.md5Digest = "md5-" + uid;
    details.downloadDetails.url = "https://storage.example/" + uid;
    details.downloadDetails.expires = 4102444900000ull + size;
    return details;
}

// One column of every row `sql` returns, each as text, read through a fresh statement.
std::vector<std::string> freshRows(CDbConnection& db, const std::string& sql)
{
    return fv_test::queryColumn<std::string>(db, sql);
}

std::vector<std::string> storedUploadFiles(CDbConnection& db)
{
    return freshRows(db, "SELECT FileUid FROM FilesDictionary ORDER BY FileUid");
}

} // namespace

// Each call runs several times with other values: every use of a kept statement binds its own
// values and finds what a statement prepared afresh finds.
TEST_F(KeptStatements, RepeatedCallsStoreAndReadWhatFreshStatementsSee)
{
    Tables t(db);
    struct Case {
        const char* name;
        std::function<bool(Tables&, int)> call;
        const char* query;                 // read afresh after each round
        std::vector<std::string> expected; // one per round, rows joined by '|'
    };
    // Rows accumulate across cases. In "size and time" round 0, u0 becomes 7/9 while u1 still
    // holds size 101 and time 201 from the first case's round 1 (100+1, 200+1), giving
    // "7/9|101/201". In "download checkpoint", round 0 writes 3 to d0 at offset 4 and round 1
    // writes 4 to d1 at offset 4, giving "0|3|0|4".
    const Case cases[] = {
        {"upload file insert",
         [](Tables& tables, int round) {
             return tables.files.insert(uploadFile("u" + std::to_string(round)), round, 100 + round, 200 + round);
         },
         "SELECT FileUid || ',' || FileLocalUri || ',' || ParentGroupId || ',' || UploadId || ',' || Completed || ',' "
         "|| LastModified || ',' || FileSize FROM FilesDictionary ORDER BY rowid",
         {"u0,file:///tmp/u0,0,,0,200,100", "u0,file:///tmp/u0,0,,0,200,100|u1,file:///tmp/u1,1,,0,201,101"}},
        {"upload id",
         [](Tables& tables, int round) {
             return tables.files.updateUploadId("u" + std::to_string(round), "id" + std::to_string(round));
         },
         "SELECT UploadId FROM FilesDictionary ORDER BY rowid",
         {"id0|", "id0|id1"}},
        {"size and time",
         [](Tables& tables, int round) {
             return tables.files.updateSizeAndLastModified("u" + std::to_string(round), 7 + round, 9 + round);
         },
         "SELECT FileSize || '/' || LastModified FROM FilesDictionary ORDER BY rowid",
         {"7/9|101/201", "7/9|8/10"}},
        {"completed",
         [](Tables& tables, int round) { return tables.files.setCompleted("u" + std::to_string(round)); },
         "SELECT Completed FROM FilesDictionary ORDER BY rowid",
         {"1|0", "1|1"}},
        {"upload channel",
         [](Tables& tables, int round) {
             return tables.channels.insert(
                 fv_test::channel("u0", static_cast<std::uint64_t>(round) * 10, {{"H" + std::to_string(round), "v"}}));
         },
         "SELECT LocalOffset || ':' || HttpHeaderName FROM ChannelsDictionary ORDER BY rowid",
         {"0:H0", "0:H0|10:H1"}},
        {"upload channel state",
         [](Tables& tables, int round) {
             return tables.channels.updateState("u0", static_cast<std::uint64_t>(round) * 10, 5 + round);
         },
         "SELECT State FROM ChannelsDictionary ORDER BY rowid",
         {"5|1", "5|6"}},
        {"download file insert",
         [](Tables& tables, int round) {
             return tables.downloadFiles.insert(downloadFile("d" + std::to_string(round), 6442450944ull + round), round,
                                                L"/tmp/d" + std::to_wstring(round) + L".part");
         },
         "SELECT FileUid || ',' || FilePath || ',' || FileSize || ',' || MD5digest || ',' || TmpFileName || ',' || "
         "DirectUrl FROM DownloadFilesDictionary ORDER BY rowid",
         {"d0,/home/u/d0,6442450944,md5-d0,/tmp/d0.part,https://storage.example/d0",
          "d0,/home/u/d0,6442450944,md5-d0,/tmp/d0.part,https://storage.example/d0|"
          "d1,/home/u/d1,6442450945,md5-d1,/tmp/d1.part,https://storage.example/d1"}},
        {"download plan",
         [](Tables& tables, int round) {
             const std::string uid = "d" + std::to_string(round);
             return tables.downloadChannels.insertPlan(uid, {{uid, 0, 4, 0, "m0", 0}, {uid, 4, 4, 0, "m1", 0}});
         },
         "SELECT FileUid || '@' || Offset || '=' || Md5 FROM DownloadChannelsDictionary ORDER BY rowid",
         {"d0@0=m0|d0@4=m1", "d0@0=m0|d0@4=m1|d1@0=m0|d1@4=m1"}},
        {"download checkpoint",
         [](Tables& tables, int round) {
             return tables.downloadChannels.updateCheckpoint("d" + std::to_string(round), 4, 3 + round);
         },
         "SELECT BytesWritten FROM DownloadChannelsDictionary ORDER BY rowid",
         {"0|3|0|0", "0|3|0|4"}},
        {"upload file removal",
         [](Tables& tables, int round) { return tables.files.removeByFileUid("u" + std::to_string(round)); },
         "SELECT FileUid FROM FilesDictionary ORDER BY rowid",
         {"u1", ""}},
    };
    // The number of expected strings sets the rounds, so every case here runs twice and reuses the
    // same kept statement on its second call.
    for (const Case& c : cases) {
        for (int round = 0; round < static_cast<int>(c.expected.size()); ++round) {
            ASSERT_TRUE(c.call(t, round)) << c.name << " round " << round;
            // A '|' goes only between rows, so a query that returns nothing joins to "", as the
            // last removal round expects.
            std::string joined;
            for (const std::string& row : freshRows(*db, c.query))
                joined += (joined.empty() ? "" : "|") + row;
            EXPECT_EQ(c.expected[static_cast<std::size_t>(round)], joined) << c.name << " round " << round;
        }
    }

    std::int64_t modified = 0;
    ASSERT_TRUE(t.files.insert(uploadFile("q"), 1, 2, 3));
    ASSERT_TRUE(t.files.getLastModified("q", modified));
    EXPECT_EQ(3, modified);
    // A uid that is not stored still counts as success, and the earlier 3 is overwritten with 0
    // rather than kept.
    ASSERT_TRUE(t.files.getLastModified("missing", modified));
    EXPECT_EQ(0, modified);
    bool present = false;
    ASSERT_TRUE(t.files.exists("q", present));
    EXPECT_TRUE(present);
    // Reusing `present` while it is still true shows that a miss actively sets it to false.
    ASSERT_TRUE(t.files.exists("missing", present));
    EXPECT_FALSE(present);
}

TEST_F(KeptStatements, AFailedUseLeavesTheStatementReadyForTheNext)
{
    Tables t(db);
    // No stored file: the plan's statements fail half-way and are rolled back.
    EXPECT_FALSE(t.channels.replaceFilePlan("u", "id", {fv_test::channel("u", 0, {})}));
    // Unlike getLastModified, updating a uid that is not stored reports failure.
    EXPECT_FALSE(t.files.updateSizeAndLastModified("u", 1, 2));
    ASSERT_TRUE(t.files.insert(uploadFile("u"), 1, 0, 0));
    EXPECT_TRUE(t.channels.replaceFilePlan("u", "id", {fv_test::channel("u", 0, {}), fv_test::channel("u", 8, {})}));
    EXPECT_TRUE(t.files.updateSizeAndLastModified("u", 1, 2));
    EXPECT_EQ(std::vector<std::string>({"0", "8"}),
              freshRows(*db, "SELECT LocalOffset FROM ChannelsDictionary ORDER BY rowid"));

    // A constraint failure in the middle of the insert statement's use.
    ASSERT_TRUE(fv_test::execSql(*db, "CREATE TRIGGER refuse_x BEFORE INSERT ON FilesDictionary "
                                      "WHEN NEW.FileUid = 'x' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The trigger aborts only the row 'x'. The following insert of 'y' goes through the same kept
    // statement and succeeds, so the abort left that statement usable.
    EXPECT_FALSE(t.files.insert(uploadFile("x"), 1, 0, 0));
    EXPECT_TRUE(t.files.insert(uploadFile("y"), 1, 0, 0));
    EXPECT_EQ(std::vector<std::string>({"u", "y"}), storedUploadFiles(*db));
}

TEST_F(KeptStatements, ClosingFinalisesThemAndClosesTheFileCleanly)
{
    const std::string path = dir.file("t.db");
    fv_test::DbLogCapture log(dir);
    {
        Tables t(db);
        ASSERT_TRUE(t.files.insert(uploadFile("u"), 1, 0, 0));
        bool present = false;
        ASSERT_TRUE(t.files.exists("u", present));
        ASSERT_TRUE(t.downloadChannels.insertPlan("d", {{"d", 0, 4, 0, "m", 0}}));
        // The -wal exists while the connection is open, so its absence after close comes from the
        // close itself.
        ASSERT_EQ(0, ::access((path + "-wal").c_str(), F_OK));
        // The connection is closed while the table objects still hold their statements, which is
        // the case this test exercises.
        db->close();
        // After close, a call on a kept statement fails instead of writing.
        EXPECT_FALSE(t.files.insert(uploadFile("v"), 1, 0, 0));
    }
    // SQLite checkpoints and deletes the log only when it closes the file for good, which
    // a statement left unfinalised prevents.
    EXPECT_NE(0, ::access((path + "-wal").c_str(), F_OK));
    // SQLite's close refuses with "unable to close" while any statement is still unfinalised, so
    // an empty count means every kept statement was finalised.
    EXPECT_EQ(0u, log.count("unable to close"));
    auto reopened = fv_test::openTestDb(path);
    EXPECT_EQ(std::vector<std::string>({"u"}), storedUploadFiles(*reopened));
}

TEST_F(DbBatch, ItsRowsAreCommittedTogetherAtItsEnd)
{
    Tables t(db);
    // A second connection to the same file sees only committed rows, which shows when the batch
    // commits.
    auto other = fv_test::openTestDb(dir.file("t.db"));
    {
        CDbConnection::Batch batch(*db, "insert into", "FilesDictionary");
        for (const char* uid : {"a", "b", "c"}) {
            bool present = true;
            ASSERT_TRUE(t.files.exists(uid, present));
            ASSERT_FALSE(present);
            ASSERT_TRUE(t.files.insert(uploadFile(uid), 1, 0, 0));
        }
        // A batch within the batch joins it.
        CDbConnection::Batch inner(*db, "insert into", "FilesDictionary");
        ASSERT_TRUE(t.channels.insert(fv_test::channel("a", 0, {{"H", "v"}})));
        // The batch's own connection already sees its uncommitted rows, while the other connection
        // sees none until the outer batch's scope ends.
        EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), storedUploadFiles(*db));
        EXPECT_TRUE(storedUploadFiles(*other).empty());
    }
    // Ending the outer scope commits everything at once, including the channel written under the
    // inner batch.
    EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), storedUploadFiles(*other));
    EXPECT_EQ(1, fv_test::countRows(*other, "ChannelsDictionary"));
}

TEST_F(DbBatch, ACallThatFailsInsideUndoesOnlyItsOwnStatements)
{
    Tables t(db);
    {
        CDbConnection::Batch batch(*db, "insert into", "FilesDictionary");
        ASSERT_TRUE(t.files.insert(uploadFile("a"), 1, 0, 0));
        // Deletes the file's channels and inserts new ones, then finds no file row: all undone.
        ASSERT_TRUE(t.channels.insert(fv_test::channel("b", 0, {})));
        // The failing plan's delete of b's offset-0 channel and its insert at offset 8 are both
        // undone, while a and c, written inside the same batch, survive.
        EXPECT_FALSE(t.channels.replaceFilePlan("b", "id", {fv_test::channel("b", 8, {})}));
        ASSERT_TRUE(t.files.insert(uploadFile("c"), 1, 0, 0));
    }
    // A fresh connection reads only what reached the file, so this checks the batch's commit
    // rather than state held in the writing connection.
    auto reopened = fv_test::openTestDb(dir.file("t.db"));
    EXPECT_EQ(std::vector<std::string>({"a", "c"}), storedUploadFiles(*reopened));
    EXPECT_EQ(std::vector<std::string>({"0"}),
              freshRows(*reopened, "SELECT LocalOffset FROM ChannelsDictionary WHERE FileUid='b'"));
}

// A process that ends before the batch does leaves none of its rows.
TEST_F(DbBatch, ABatchCutShortLeavesNoneOfItsRows)
{
    Tables t(db);
    // This row is committed before the batch, so it must survive the cut.
    ASSERT_TRUE(t.files.insert(uploadFile("before"), 1, 0, 0));
    {
        CDbConnection::Batch batch(*db, "insert into", "FilesDictionary");
        for (const char* uid : {"a", "b"})
            ASSERT_TRUE(t.files.insert(uploadFile(uid), 1, 0, 0));
        // The connection is closed while the batch is still open, as when a process ends
        // mid-batch. The batch then ends on a closed connection and commits nothing.
        db->closeLeavingFiles();
    }
    auto reopened = fv_test::openTestDb(dir.file("t.db"));
    // Only the row written before the batch remains, so none of the batch's inserts were
    // committed.
    EXPECT_EQ(std::vector<std::string>({"before"}), storedUploadFiles(*reopened));
}
