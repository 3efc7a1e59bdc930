/*
 * Checks the groups, files and channels upload tables through CGroupsDbInfo, CFilesDbInfo and
 * CChannelsDbInfo on the connection the DbFileTest fixture opens as db. Each test builds a
 * wrapper, writes through its methods and reads back with selectAll. Where the stored form
 * matters, it also queries the table directly through the fv_test SQL helpers. Older table layouts
 * are created with raw SQL before the wrapper is constructed, because construction is what adds
 * the missing columns. Failures are caused by closing the connection or by triggers that abort a
 * chosen row, to show which calls report false and which changes stay all-or-nothing.
 */
#include "db/ChannelsDbInfo.h"
#include "db/FilesDbInfo.h"
#include "db/GroupsDbInfo.h"
#include "transfers/db/DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using fv_transfers::CChannelsDbInfo;
using fv_transfers::CFilesDbInfo;
using fv_transfers::CGroupsDbInfo;
using fv_transfers::UploadFileDesc;

using UploadGroupsTable = fv_test::DbFileTest;
using UploadFilesTable = fv_test::DbFileTest;
using UploadChannelsTable = fv_test::DbFileTest;

namespace {

// "/home/ü/ファイル 😀.txt": two-byte, three-byte and a four-byte (outside the BMP) character.
const std::wstring kWideUrl = L"file:///home/\u00fc/\u30d5\u30a1\u30a4\u30eb \U0001F600.txt";
// The bytes FilesDictionary must hold for kWideUrl. The files test compares the raw stored column
// with this string, so the table keeps UTF-8 text rather than wide characters.
const std::string kUtf8Path =
    "file:///home/\xc3\xbc/\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab \xf0\x9f\x98\x80.txt";

// Sets only the uid and URL and leaves the rest at UploadFileDesc's defaults. The URL defaults to
// a fixed ASCII path, so tests that care only about ids need not give one.
UploadFileDesc tableFileDesc(const std::string& uid, const std::wstring& url = L"file:///tmp/a")
{
    UploadFileDesc desc;
    desc.fileUid = uid;
    desc.fileUrl = url;
    return desc;
}

// Collects the stored FileUid values into a set, so comparisons ignore the row order of selectAll
// and any duplicate ids collapse.
std::set<std::string> storedFileUids(CFilesDbInfo& files)
{
    std::vector<CFilesDbInfo::FileInfo> rows;
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. A failed read
    // is reported, and the caller then compares against whatever rows came back.
    EXPECT_TRUE(files.selectAll(rows));
    std::set<std::string> ids;
    for (const auto& row : rows)
        ids.insert(row.FileUid);
    return ids;
}

using fv_test::channel;

} // namespace

// The two groups differ in GroupId, Paused, Marked and RetryCount, so a swap of the two boolean
// columns or of the two rows shows up as a mismatch.
TEST_F(UploadGroupsTable, RoundTripsEveryColumnInTableOrder)
{
    CGroupsDbInfo groups(db);

    CGroupsDbInfo::GroupInfo first;
    first.BucketUid = "bucket-1";
    first.BucketToken = "token-1";
    first.BucketType = "message";
    // Needs more than 32 bits, so any narrowing of ExpirationDate on the way in or out fails the
    // round trip.
    first.ExpirationDate = 0xFFFFFFFFFFull;
    first.GroupId = 7;
    first.Paused = true;
    first.Marked = false;
    // Above the largest signed 32-bit int, so RetryCount must be kept unsigned or wider.
    first.RetryCount = 4000000000u;
    CGroupsDbInfo::GroupInfo second = first;
    second.GroupId = 8;
    second.Paused = false;
    second.Marked = true;
    second.RetryCount = 3;
    ASSERT_TRUE(groups.insert(first));
    ASSERT_TRUE(groups.insert(second));

    std::vector<CGroupsDbInfo::GroupInfo> rows;
    ASSERT_TRUE(groups.selectAll(rows));
    ASSERT_EQ(2u, rows.size());
    // Maps the first expected group to rows[0] and the second to rows[1], which relies on
    // selectAll returning groups in insertion order.
    for (const auto* expected : {&first, &second}) {
        const auto& got = rows[expected == &first ? 0 : 1];
        EXPECT_EQ(expected->BucketUid, got.BucketUid);
        EXPECT_EQ(expected->BucketToken, got.BucketToken);
        EXPECT_EQ(expected->BucketType, got.BucketType);
        EXPECT_EQ(expected->ExpirationDate, got.ExpirationDate);
        EXPECT_EQ(expected->GroupId, got.GroupId);
        EXPECT_EQ(expected->Paused, got.Paused);
        EXPECT_EQ(expected->Marked, got.Marked);
        EXPECT_EQ(expected->RetryCount, got.RetryCount);
    }
    // Marked is the seventh column and RetryCount the eighth, whatever the field order; the
    // queueing count was added after them.
    EXPECT_EQ(std::vector<std::string>({"BucketUid", "BucketToken", "BucketType", "ExpirationDate", "GroupId", "Paused",
                                        "Marked", "RetryCount", "QueueingFiles"}),
              fv_test::queryColumn<std::string>(*db, "SELECT name FROM pragma_table_info('GroupsDictionary') "
                                                     "ORDER BY cid"));
    // Reads the raw values of group 8. UNION ALL keeps the two results in query order, so Marked
    // must be stored as integer 1 and RetryCount as 3, each in its own named column.
    EXPECT_EQ(std::vector<Poco::Int64>({1, 3}),
              fv_test::queryColumn<Poco::Int64>(*db, "SELECT Marked FROM GroupsDictionary WHERE GroupId=8 UNION ALL "
                                                     "SELECT RetryCount FROM GroupsDictionary WHERE GroupId=8"));
}

// A second insert with a stored GroupId returns false and the first row's BucketUid stays. Group
// inserts do not replace on conflict, unlike file inserts further down.
TEST_F(UploadGroupsTable, DuplicateGroupIdFailsAndKeepsStoredRow)
{
    CGroupsDbInfo groups(db);
    CGroupsDbInfo::GroupInfo group;
    group.GroupId = 1;
    group.BucketUid = "kept";
    ASSERT_TRUE(groups.insert(group));
    group.BucketUid = "other";
    // Same GroupId 1 with a changed BucketUid, so the only difference is a conflicting key.
    EXPECT_FALSE(groups.insert(group));

    std::vector<CGroupsDbInfo::GroupInfo> rows;
    ASSERT_TRUE(groups.selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("kept", rows[0].BucketUid);
}

// Three groups start at default flags. The updates name group 2, the removal names group 3, and
// group 1 must come out exactly as inserted.
TEST_F(UploadGroupsTable, UpdatesAndRemovalTouchOnlyTheNamedGroup)
{
    CGroupsDbInfo groups(db);
    for (int id : {1, 2, 3}) {
        CGroupsDbInfo::GroupInfo group;
        group.GroupId = id;
        ASSERT_TRUE(groups.insert(group));
    }
    EXPECT_TRUE(groups.updatePaused(2, true));
    EXPECT_TRUE(groups.updateMarked(2, true));
    EXPECT_TRUE(groups.updateRetryCount(2, 9));
    EXPECT_TRUE(groups.removeByGroupId(3));
    EXPECT_TRUE(groups.updatePaused(42, true)); // no such group: nothing changes, no failure

    std::vector<CGroupsDbInfo::GroupInfo> rows;
    ASSERT_TRUE(groups.selectAll(rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(1, rows[0].GroupId);
    // Group 1 must keep Paused and Marked false and RetryCount 0 despite the updates aimed at
    // group 2.
    EXPECT_FALSE(rows[0].Paused || rows[0].Marked || rows[0].RetryCount != 0);
    EXPECT_EQ(2, rows[1].GroupId);
    EXPECT_TRUE(rows[1].Paused && rows[1].Marked && rows[1].RetryCount == 9);
}

// A fresh file row reads back with the given parent group, an empty UploadId, not completed and
// LastModified 0, whatever the URL holds.
TEST_F(UploadFilesTable, RoundTripsNonAsciiPathsAndStoresUtf8)
{
    CFilesDbInfo files(db);
    ASSERT_TRUE(files.insert(tableFileDesc("f1", kWideUrl), 3));

    std::vector<CFilesDbInfo::FileInfo> rows;
    ASSERT_TRUE(files.selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("f1", rows[0].FileUid);
    // The wide URL with characters outside the BMP must come back equal after conversion to and
    // from the stored UTF-8.
    EXPECT_EQ(kWideUrl, rows[0].FileLocalUri);
    EXPECT_EQ(3, rows[0].ParentGroupId);
    EXPECT_EQ("", rows[0].UploadId);
    EXPECT_FALSE(rows[0].Completed);
    EXPECT_EQ(0, rows[0].LastModified);
    EXPECT_EQ(std::vector<std::string>({kUtf8Path}),
              fv_test::queryColumn<std::string>(*db, "SELECT FileLocalUri FROM FilesDictionary"));

    // Upload id and completion are changed by uid after the insert. The second selectAll reads
    // them through the same row vector.
    ASSERT_TRUE(files.updateUploadId("f1", "multipart-9"));
    ASSERT_TRUE(files.setCompleted("f1"));
    ASSERT_TRUE(files.selectAll(rows));
    EXPECT_EQ("multipart-9", rows[0].UploadId);
    EXPECT_TRUE(rows[0].Completed);
}

// A file queued again finds its row: one statement stores a new file's row or leaves a stored one
// (its upload id above all) as it is, and says which.
TEST_F(UploadFilesTable, InsertIfAbsentStoresANewRowAndLeavesAStoredOne)
{
    CFilesDbInfo files(db);
    bool inserted = false;
    // First call for f1 stores group 3, size 100 and time 7, and reports inserted true.
    ASSERT_TRUE(files.insertIfAbsent(tableFileDesc("f1", kWideUrl), 3, 100, 7, inserted));
    EXPECT_TRUE(inserted);
    ASSERT_TRUE(files.updateUploadId("f1", "multipart-9"));
    // Same uid with another URL, group, size and time. The call still succeeds but reports
    // inserted false, and the row keeps every first value and the upload id set in between.
    ASSERT_TRUE(files.insertIfAbsent(tableFileDesc("f1", L"file:///tmp/other"), 4, 200, 8, inserted));
    EXPECT_FALSE(inserted);

    std::vector<CFilesDbInfo::FileInfo> rows;
    ASSERT_TRUE(files.selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(kWideUrl, rows[0].FileLocalUri);
    EXPECT_EQ(3, rows[0].ParentGroupId);
    EXPECT_EQ("multipart-9", rows[0].UploadId);
    EXPECT_EQ(100, rows[0].FileSize);
    EXPECT_EQ(7, rows[0].LastModified);
}

// Each value is written once and read back by both getLastModified and selectAll, so both read
// paths must carry a full signed 64-bit value, negatives included.
TEST_F(UploadFilesTable, LastModifiedKeepsSixtyFourBits)
{
    CFilesDbInfo files(db);
    ASSERT_TRUE(files.insert(tableFileDesc("f"), 1));
    // Up to 2038, just after it (2^31), far beyond (2^33), and before 1970.
    for (std::int64_t value : {std::int64_t(0), std::int64_t(2147483647), std::int64_t(2147483648),
                               std::int64_t(8589934592), std::int64_t(-1)}) {
        ASSERT_TRUE(files.updateLastModified("f", value));
        // Seeded with a value outside the list, so a call that returns true without writing its
        // output fails the comparison.
        std::int64_t read = 12345;
        ASSERT_TRUE(files.getLastModified("f", read));
        EXPECT_EQ(value, read);
        std::vector<CFilesDbInfo::FileInfo> rows;
        ASSERT_TRUE(files.selectAll(rows));
        EXPECT_EQ(value, rows.at(0).LastModified);
    }
}

// An absent uid is a successful query: exists gives true with present false, and getLastModified
// gives true with 0. After db->close() every call returns false, and getLastModified leaves its
// output at 5.
TEST_F(UploadFilesTable, MissingRowAndFailedReadAreDistinguishable)
{
    CFilesDbInfo files(db);
    ASSERT_TRUE(files.insert(tableFileDesc("present"), 1));
    ASSERT_TRUE(files.updateLastModified("present", 77));

    bool present = true;
    std::int64_t lastModified = 5;
    EXPECT_TRUE(files.exists("absent", present));
    EXPECT_FALSE(present);
    EXPECT_TRUE(files.getLastModified("absent", lastModified));
    EXPECT_EQ(0, lastModified);
    EXPECT_TRUE(files.exists("present", present));
    EXPECT_TRUE(present);

    // Closes the connection the wrapper still holds, so every later statement fails while the
    // CFilesDbInfo object stays usable.
    db->close();
    present = true;
    lastModified = 5;
    EXPECT_FALSE(files.exists("present", present));
    EXPECT_FALSE(files.getLastModified("present", lastModified));
    EXPECT_EQ(5, lastModified);
    // Pre-sized to one element, so the check below shows that selectAll clears its output when it
    // fails.
    std::vector<CFilesDbInfo::FileInfo> rows(1);
    EXPECT_FALSE(files.selectAll(rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(files.insert(tableFileDesc("new"), 1, 10, 20));
    EXPECT_FALSE(files.updateLastModified("present", 1));
    EXPECT_FALSE(files.updateSizeAndLastModified("present", 1, 1));
}

// Each case stores the same size and time two ways: as insert arguments on inserted, and by
// updateSizeAndLastModified on updated after a plain insert. Both rows must then agree. Because
// insert replaces a stored uid, each pass still sees exactly two rows.
TEST_F(UploadFilesTable, SizeAndModificationTimeRoundTrip)
{
    struct Case {
        std::int64_t size;
        std::int64_t lastModified;
    };
    // Empty, one byte, above 4 GiB and unknown sizes; times before 1970 and after 2038.
    const Case cases[] = {{0, 1700000000}, {1, -1}, {6442450944, 8589934592}, {CFilesDbInfo::kUnknownFileSize, 0}};
    CFilesDbInfo files(db);
    for (const Case& c : cases) {
        ASSERT_TRUE(files.insert(tableFileDesc("inserted"), 1, c.size, c.lastModified));
        // The plain insert also resets updated from the previous pass before the update sets its
        // values.
        ASSERT_TRUE(files.insert(tableFileDesc("updated"), 1));
        ASSERT_TRUE(files.updateSizeAndLastModified("updated", c.size, c.lastModified));

        std::vector<CFilesDbInfo::FileInfo> rows;
        ASSERT_TRUE(files.selectAll(rows));
        ASSERT_EQ(2u, rows.size());
        for (const auto& row : rows) {
            EXPECT_EQ(c.size, row.FileSize) << row.FileUid;
            EXPECT_EQ(c.lastModified, row.LastModified) << row.FileUid;
        }
        std::int64_t lastModified = 0;
        ASSERT_TRUE(files.getLastModified("inserted", lastModified));
        EXPECT_EQ(c.lastModified, lastModified);
    }
}

// Updating a uid with no row returns false, unlike group updates on an unknown id, and adds no
// row. The stored file keeps size 10 and time 20.
TEST_F(UploadFilesTable, SizeUpdateOfAMissingFileFailsAndAddsNoRow)
{
    CFilesDbInfo files(db);
    ASSERT_TRUE(files.insert(tableFileDesc("f"), 1, 10, 20));
    EXPECT_FALSE(files.updateSizeAndLastModified("missing", 1, 2));
    // An id holding a quote and SQL text must be matched as a literal value and so matches no row.
    EXPECT_FALSE(files.updateSizeAndLastModified("f\" OR 1=1 --", 1, 2));

    std::vector<CFilesDbInfo::FileInfo> rows;
    ASSERT_TRUE(files.selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(10, rows[0].FileSize);
    EXPECT_EQ(20, rows[0].LastModified);
}

// Builds the FilesDictionary layout without FileSize and two rows, then constructs the wrapper.
// The wrapper must add the column, read every old field unchanged and report kUnknownFileSize for
// both rows.
TEST_F(UploadFilesTable, RowsOfTheLayoutWithoutSizeGainItReadingUnknown)
{
    // The layout files written before sizes were stored hold.
    ASSERT_TRUE(fv_test::execSql(*db, "CREATE TABLE FilesDictionary (FileUid VARCHAR(40) PRIMARY KEY, "
                                      "FileLocalUri VARCHAR, ParentGroupId INTEGER, UploadId VARCHAR, "
                                      "Completed BOOLEAN, LastModified INTEGER)"));
    ASSERT_TRUE(fv_test::execSql(*db, "INSERT INTO FilesDictionary VALUES "
                                      "('a', 'file:///a', 3, 'up-1', 0, 1700000000), ('b', 'file:///b', 4, '', 1, 0)"));

    CFilesDbInfo files(db);
    // The column is present right after construction, before any other call.
    EXPECT_TRUE(fv_test::tableHasColumn(*db, "FilesDictionary", "FileSize"));
    std::vector<CFilesDbInfo::FileInfo> rows;
    ASSERT_TRUE(files.selectAll(rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(L"file:///a", rows[0].FileLocalUri);
    EXPECT_EQ(3, rows[0].ParentGroupId);
    EXPECT_EQ("up-1", rows[0].UploadId);
    EXPECT_EQ(1700000000, rows[0].LastModified); // still seconds
    EXPECT_TRUE(rows[1].Completed);
    for (const auto& row : rows)
        EXPECT_EQ(CFilesDbInfo::kUnknownFileSize, row.FileSize) << row.FileUid;

    // Opening the table again leaves the converted layout as it is.
    CFilesDbInfo again(db);
    // A second wrapper on the converted table must update the size and keep the old upload id, so
    // constructing it again neither converts twice nor drops data.
    EXPECT_TRUE(again.updateSizeAndLastModified("a", 5, 1700000001));
    // rows is reused, and the size check shows that selectAll replaces its contents rather than
    // appending.
    ASSERT_TRUE(again.selectAll(rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(5, rows[0].FileSize);
    EXPECT_EQ("up-1", rows[0].UploadId);
}

// Inserting a stored uid replaces the whole row: the new URL and group are kept and the upload id
// set on the old row reads back empty.
TEST_F(UploadFilesTable, InsertingAStoredFileReplacesItsRow)
{
    CFilesDbInfo files(db);
    ASSERT_TRUE(files.insert(tableFileDesc("f", L"file:///old"), 1));
    ASSERT_TRUE(files.updateUploadId("f", "stale-upload"));
    ASSERT_TRUE(files.insert(tableFileDesc("f", L"file:///new"), 2));

    std::vector<CFilesDbInfo::FileInfo> rows;
    ASSERT_TRUE(files.selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(2, rows[0].ParentGroupId);
    EXPECT_EQ(L"file:///new", rows[0].FileLocalUri);
    EXPECT_EQ("", rows[0].UploadId);
}

// Each pass inserts all eight ids again, restoring any removed earlier, then removes one set. An
// empty set must succeed and remove nothing. The id equal to the column name and the ids holding
// quote, apostrophe, parenthesis or semicolon must match only themselves. An id that is not stored
// is ignored without failing.
TEST_F(UploadFilesTable, RemovalByIdsDeletesOnlyTheNamedRows)
{
    // Ids come from the web application and the service: none may be read as SQL.
    const std::vector<std::string> all = {"plain",      "with\"quote", "with'apostrophe", "close)paren",
                                          "semi;colon", "FileUid",     "x\") OR 1=1 --",  "keep"};
    struct Case {
        std::set<std::string> remove;
    };
    const Case cases[] = {
        {{}},
        {{"plain"}},
        {{"FileUid"}},
        {{"with\"quote", "with'apostrophe", "close)paren", "semi;colon"}},
        {{"x\") OR 1=1 --", "not-stored"}},
    };
    for (const Case& c : cases) {
        // A fresh wrapper per pass on the same connection; the table and its rows persist between
        // passes.
        CFilesDbInfo files(db);
        for (const auto& id : all)
            ASSERT_TRUE(files.insert(tableFileDesc(id), 1));

        EXPECT_TRUE(files.removeByFileUids(c.remove));
        std::set<std::string> expected(all.begin(), all.end());
        for (const auto& id : c.remove)
            expected.erase(id);
        // The expected set is all ids minus the removed ones; the size in the message identifies
        // the case.
        EXPECT_EQ(expected, storedFileUids(files)) << "removing " << c.remove.size() << " ids";
    }
}

// A trigger aborts the delete of b. Removing a and b must then fail and also leave a in place, so
// removal by ids is all-or-nothing.
TEST_F(UploadFilesTable, RemovalByIdsIsAllOrNothing)
{
    CFilesDbInfo files(db);
    for (const char* id : {"a", "b", "c"})
        ASSERT_TRUE(files.insert(tableFileDesc(id), 1));
    ASSERT_TRUE(fv_test::execSql(*db, "CREATE TRIGGER refuse BEFORE DELETE ON FilesDictionary WHEN OLD.FileUid='b' "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    EXPECT_FALSE(files.removeByFileUids({"a", "b"}));
    EXPECT_EQ(std::set<std::string>({"a", "b", "c"}), storedFileUids(files));
}

// Channels are stored one row per header, and a channel without headers still takes one row: 1 + 1
// + 3 + 3 + 1 = 9. Headers come back in insertion order rather than sorted by name.
TEST_F(UploadChannelsTable, RoundTripsChannelsWithTheirHeadersInOrder)
{
    CChannelsDbInfo channels(db);
    std::vector<CChannelsDbInfo::ChannelInfo> stored = {
        channel("f1", 0, {}),
        channel("f1", 5242880, {{"Content-MD5", "abc"}}),
        channel("f2", 0, {{"x-store-meta-b", "2"}, {"Authorization", "secret"}, {"x-store-meta-a", "1"}}),
        // A repeated name keeps both values, in order.
        channel("f3", 0, {{"X-Tag", "one"}, {"Content-Type", "a/b"}, {"X-Tag", "two"}}),
        channel("f4", 0, {}),
    };
    // The last channel carries kUnknownUrlExpiry to show that this marker survives the round trip.
    // The others keep the expiry channel() gives them.
    stored.back().UrlExpires = CChannelsDbInfo::kUnknownUrlExpiry;
    for (const auto& c : stored)
        ASSERT_TRUE(channels.insert(c));

    std::vector<CChannelsDbInfo::ChannelInfo> rows;
    ASSERT_TRUE(channels.selectAll(rows));
    ASSERT_EQ(stored.size(), rows.size());
    // Compared by index, so selectAll must return channels in the order they were inserted.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].FileUid, rows[i].FileUid);
        EXPECT_EQ(stored[i].Url, rows[i].Url);
        EXPECT_EQ(stored[i].LocalOffset, rows[i].LocalOffset);
        EXPECT_EQ(stored[i].BytesToUpload, rows[i].BytesToUpload);
        EXPECT_EQ(stored[i].State, rows[i].State);
        EXPECT_EQ(stored[i].headers, rows[i].headers) << "channel " << i;
        EXPECT_EQ(stored[i].UrlExpires, rows[i].UrlExpires) << "channel " << i;
    }
    EXPECT_EQ(9, fv_test::countRows(*db, "ChannelsDictionary"));
}

// A header with an empty name is written as its own row, so two rows are counted, but selectAll
// does not return it. An empty name is also how a header-less row reads back in the older layout
// below.
TEST_F(UploadChannelsTable, HeaderWithoutNameIsStoredButNotReturned)
{
    CChannelsDbInfo channels(db);
    ASSERT_TRUE(channels.insert(channel("f", 0, {{"", "orphan value"}, {"A", "1"}})));

    std::vector<CChannelsDbInfo::ChannelInfo> rows;
    ASSERT_TRUE(channels.selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"A", "1"}}), rows[0].headers);
    EXPECT_EQ(2, fv_test::countRows(*db, "ChannelsDictionary"));
}

// A channel is keyed by FileUid and LocalOffset. updateState on f at 0 must set all three of its
// header rows and leave f at 100 and g at state 1. An unknown channel still returns true.
TEST_F(UploadChannelsTable, UpdateStateChangesEveryRowOfThatChannelOnly)
{
    CChannelsDbInfo channels(db);
    ASSERT_TRUE(channels.insert(channel("f", 0, {{"A", "1"}, {"B", "2"}, {"C", "3"}})));
    ASSERT_TRUE(channels.insert(channel("f", 100, {{"A", "1"}})));
    ASSERT_TRUE(channels.insert(channel("g", 0, {{"A", "1"}})));

    ASSERT_TRUE(channels.updateState("f", 0, 4));
    EXPECT_TRUE(channels.updateState("missing", 0, 4));
    // Ordered by FileUid, LocalOffset and HeaderIndex: the three rows of f at 0, then f at 100,
    // then g.
    EXPECT_EQ(std::vector<Poco::Int64>({4, 4, 4, 1, 1}),
              fv_test::queryColumn<Poco::Int64>(*db, "SELECT State FROM ChannelsDictionary "
                                                     "ORDER BY FileUid, LocalOffset, HeaderIndex"));
}

// After close, insert, updateState and selectAll all return false, and the pre-sized output of
// selectAll is cleared.
TEST_F(UploadChannelsTable, ClosedDatabaseFailsEveryCall)
{
    CChannelsDbInfo channels(db);
    ASSERT_TRUE(channels.insert(channel("f", 0, {{"A", "1"}})));
    db->close();

    EXPECT_FALSE(channels.insert(channel("g", 0, {})));
    EXPECT_FALSE(channels.updateState("f", 0, 3));
    std::vector<CChannelsDbInfo::ChannelInfo> rows(1);
    EXPECT_FALSE(channels.selectAll(rows));
    EXPECT_TRUE(rows.empty());
}

// The trigger aborts any row with HeaderIndex 1, which is each channel's second header row.
TEST_F(UploadChannelsTable, ChannelIsStoredWholeOrNotAtAll)
{
    CChannelsDbInfo channels(db);
    ASSERT_TRUE(channels.insert(channel("f", 0, {{"Old", "1"}})));
    // The second row of any channel fails, as a full disk or a crash half-way would.
    ASSERT_TRUE(fv_test::execSql(*db, "CREATE TRIGGER second_row_fails BEFORE INSERT ON ChannelsDictionary "
                                      "WHEN NEW.HeaderIndex = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    // Storing f at 0 again with three headers fails, and the stored one-header version must stay.
    EXPECT_FALSE(channels.insert(channel("f", 0, {{"A", "1"}, {"B", "2"}, {"C", "3"}})));
    // A new channel with two headers fails at its second row and must leave none of its rows
    // behind.
    EXPECT_FALSE(channels.insert(channel("g", 0, {{"A", "1"}, {"B", "2"}})));

    std::vector<CChannelsDbInfo::ChannelInfo> rows;
    ASSERT_TRUE(channels.selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("f", rows[0].FileUid);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Old", "1"}}), rows[0].headers);
}

// replaceFilePlan swaps a file's channels and sets its upload id together. It succeeds only when
// the file row exists. When a row of the new plan fails, the old channel at offset 0 and the empty
// upload id stay. The channel of other is never touched.
TEST_F(UploadChannelsTable, FilePlanReplacesChannelsAndUploadIdTogetherOrNotAtAll)
{
    struct Case {
        std::string name;
        bool fileStored;     // the plan of a file without its row is refused
        bool secondRowFails; // as a full disk half-way would
        bool expectStored;
    };
    const Case cases[] = {
        {"stored whole", true, false, true},
        {"no file row", false, false, false},
        {"a row refused", true, true, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own directory and database, so triggers and rows do not carry over
        // between cases.
        fv_test::TempDir caseDir;
        auto connection = fv_test::openTestDb(caseDir.file("t.db"));
        CFilesDbInfo files(connection);
        CChannelsDbInfo channels(connection);
        if (c.fileStored) {
            // File row in group 1 with size 30, which gives replaceFilePlan a row whose upload id
            // it can set.
            ASSERT_TRUE(files.insert(tableFileDesc("f"), 1, 30)) << c.name;
        }
        ASSERT_TRUE(channels.insert(channel("f", 0, {{"Old", "1"}}))) << c.name;
        ASSERT_TRUE(channels.insert(channel("other", 0, {}))) << c.name;
        // Refuses the plan's second channel, at LocalOffset 20, after the one at 10 has been
        // written.
        if (c.secondRowFails) {
            ASSERT_TRUE(fv_test::execSql(*connection, "CREATE TRIGGER second_row_fails BEFORE INSERT ON "
                                                      "ChannelsDictionary WHEN NEW.LocalOffset = 20 BEGIN SELECT "
                                                      "RAISE(ABORT, 'refused'); END"))
                << c.name;
        }

        EXPECT_EQ(c.expectStored,
                  channels.replaceFilePlan("f", "upload-9", {channel("f", 10, {{"A", "1"}}), channel("f", 20, {})}))
            << c.name;

        std::vector<CChannelsDbInfo::ChannelInfo> rows;
        ASSERT_TRUE(channels.selectAll(rows)) << c.name;
        std::vector<std::uint64_t> offsetsOfF;
        for (const auto& row : rows)
            if (row.FileUid == "f")
                offsetsOfF.push_back(row.LocalOffset);
        // On success f holds exactly the plan's offsets 10 and 20; otherwise only its original
        // channel at 0.
        const std::vector<std::uint64_t> expectedOffsets =
            c.expectStored ? std::vector<std::uint64_t>{10, 20} : std::vector<std::uint64_t>{0};
        EXPECT_EQ(expectedOffsets, offsetsOfF) << c.name;
        // Exactly one returned channel belongs to other, whatever happened to f.
        EXPECT_EQ(rows.size(), offsetsOfF.size() + 1) << c.name << ": another file's channels stay";
        std::vector<CFilesDbInfo::FileInfo> fileRows;
        ASSERT_TRUE(files.selectAll(fileRows)) << c.name;
        // Without a file row there is no upload id to check; selectAll on files must still
        // succeed.
        if (c.fileStored) {
            ASSERT_EQ(1u, fileRows.size()) << c.name;
            EXPECT_EQ(c.expectStored ? "upload-9" : "", fileRows[0].UploadId) << c.name;
        }
    }
}

// Each id gets two channels: one at 0 with two header rows and one at 10 with none. Removal by uid
// or by a set of uids drops both channels and every header row. An empty set succeeds, and ids
// equal to the column name or holding a quote match only themselves.
TEST_F(UploadChannelsTable, RemovalByFileRemovesAllItsChannels)
{
    CChannelsDbInfo channels(db);
    for (const char* id : {"a", "FileUid", "q\"uote", "keep"}) {
        ASSERT_TRUE(channels.insert(channel(id, 0, {{"A", "1"}, {"B", "2"}})));
        ASSERT_TRUE(channels.insert(channel(id, 10, {})));
    }
    EXPECT_TRUE(channels.removeByFileUid("a"));
    EXPECT_TRUE(channels.removeByFileUids({"FileUid", "q\"uote"}));
    EXPECT_TRUE(channels.removeByFileUids({}));

    std::vector<CChannelsDbInfo::ChannelInfo> rows;
    ASSERT_TRUE(channels.selectAll(rows));
    // Two channels of keep out of three stored rows: selectAll folds header rows into their
    // channel.
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("keep", rows[0].FileUid);
    EXPECT_EQ("keep", rows[1].FileUid);
}

// Builds the layout keyed by header name with three rows. The wrapper must fold f's two rows into
// one channel with headers in insertion order (Z before A). The empty-named row must give g no
// headers, and both channels must read kUnknownUrlExpiry.
TEST_F(UploadChannelsTable, RowsOfTheOlderLayoutStayReadable)
{
    // The layout keyed by header name, as files written before the header index hold it.
    ASSERT_TRUE(fv_test::execSql(*db, "CREATE TABLE ChannelsDictionary (FileUid VARCHAR(40), Url VARCHAR, "
                                      "LocalOffset UINTEGER64, BytesToUpload UINTEGER64, State INTEGER8, "
                                      "HttpHeaderName VARCHAR, HttpHeaderValue VARCHAR, "
                                      "PRIMARY KEY(FileUid, LocalOffset, HttpHeaderName))"));
    ASSERT_TRUE(fv_test::execSql(*db, "INSERT INTO ChannelsDictionary VALUES"
                                      "('f', 'u', 0, 10, 4, 'Z', 'z'), ('f', 'u', 0, 10, 4, 'A', 'a'), "
                                      "('g', 'v', 8, 2, 1, '', '')"));

    CChannelsDbInfo channels(db);
    std::vector<CChannelsDbInfo::ChannelInfo> rows;
    ASSERT_TRUE(channels.selectAll(rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("f", rows[0].FileUid);
    EXPECT_EQ(4u, rows[0].State);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Z", "z"}, {"A", "a"}}), rows[0].headers);
    EXPECT_EQ("g", rows[1].FileUid);
    EXPECT_TRUE(rows[1].headers.empty());
    for (const auto& row : rows)
        EXPECT_EQ(CChannelsDbInfo::kUnknownUrlExpiry, row.UrlExpires) << row.FileUid;

    // Two headers named X in one channel would break the old key of FileUid, LocalOffset and
    // HttpHeaderName, so success shows the table was converted.
    ASSERT_TRUE(channels.insert(channel("h", 0, {{"X", "1"}, {"X", "2"}})));
    ASSERT_TRUE(channels.selectAll(rows));
    EXPECT_EQ(3u, rows.size());
}

// The old layout with one row, next to an unrelated ChannelsDictionaryUnindexed holding two rows
// of its own. Construction must still convert, keep the old row and accept new channels.
TEST_F(UploadChannelsTable, ALeftoverOfTheConversionsOwnTableDoesNotBlockIt)
{
    // A file holding a table under the name the conversion moves the old rows to, with rows and
    // a layout of its own: the conversion must not fail on it at every start.
    ASSERT_TRUE(fv_test::execSql(*db, "CREATE TABLE ChannelsDictionary (FileUid VARCHAR(40), Url VARCHAR, "
                                      "LocalOffset UINTEGER64, BytesToUpload UINTEGER64, State INTEGER8, "
                                      "HttpHeaderName VARCHAR, HttpHeaderValue VARCHAR, "
                                      "PRIMARY KEY(FileUid, LocalOffset, HttpHeaderName))"));
    ASSERT_TRUE(fv_test::execSql(*db, "INSERT INTO ChannelsDictionary VALUES ('f', 'u', 0, 10, 4, 'A', 'a')"));
    ASSERT_TRUE(fv_test::execSql(*db, "CREATE TABLE ChannelsDictionaryUnindexed (Other INTEGER)"));
    ASSERT_TRUE(fv_test::execSql(*db, "INSERT INTO ChannelsDictionaryUnindexed VALUES (1), (2)"));

    CChannelsDbInfo channels(db);
    // HeaderIndex present right after construction shows the conversion ran despite the existing
    // table.
    EXPECT_TRUE(fv_test::tableHasColumn(*db, "ChannelsDictionary", "HeaderIndex"));
    std::vector<CChannelsDbInfo::ChannelInfo> rows;
    ASSERT_TRUE(channels.selectAll(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"A", "a"}}), rows[0].headers);
    ASSERT_TRUE(channels.insert(channel("h", 0, {{"X", "1"}})));
    // The old row plus h's single header row; none of the other table's rows end up in
    // ChannelsDictionary.
    EXPECT_EQ(2, fv_test::countRows(*db, "ChannelsDictionary"));
}

// Layout with HeaderIndex but no UrlExpires. Construction must add the column, and old rows must
// read kUnknownUrlExpiry with headers ordered by HeaderIndex (B at 0 before A at 1).
TEST_F(UploadChannelsTable, RowsOfTheLayoutWithoutUrlExpiryGainItReadingUnknown)
{
    // The layout files written before URL expiries were stored hold.
    ASSERT_TRUE(fv_test::execSql(*db, "CREATE TABLE ChannelsDictionary (FileUid VARCHAR(40), Url VARCHAR, "
                                      "LocalOffset UINTEGER64, BytesToUpload UINTEGER64, State INTEGER8, "
                                      "HttpHeaderName VARCHAR, HttpHeaderValue VARCHAR, "
                                      "HeaderIndex INTEGER NOT NULL DEFAULT 0, "
                                      "PRIMARY KEY(FileUid, LocalOffset, HeaderIndex))"));
    ASSERT_TRUE(fv_test::execSql(*db, "INSERT INTO ChannelsDictionary VALUES "
                                      "('f', 'u0', 0, 10, 3, 'B', 'b', 0), ('f', 'u0', 0, 10, 3, 'A', 'a', 1), "
                                      "('f', 'u1', 10, 6442450944, 1, '', '', 0)"));

    CChannelsDbInfo channels(db);
    EXPECT_TRUE(fv_test::tableHasColumn(*db, "ChannelsDictionary", "UrlExpires"));
    std::vector<CChannelsDbInfo::ChannelInfo> rows;
    ASSERT_TRUE(channels.selectAll(rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("u0", rows[0].Url);
    EXPECT_EQ(3u, rows[0].State);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"B", "b"}, {"A", "a"}}), rows[0].headers);
    // A BytesToUpload above 32 bits must survive the conversion unchanged.
    EXPECT_EQ(6442450944u, rows[1].BytesToUpload);
    for (const auto& row : rows)
        EXPECT_EQ(CChannelsDbInfo::kUnknownUrlExpiry, row.UrlExpires) << row.Url;

    // Opening the table again leaves the converted layout as it is.
    CChannelsDbInfo again(db);
    // A second wrapper does not convert again. A new channel reads back the Url and UrlExpires
    // that channel() gives it, so the added column stores new values, not only its default.
    EXPECT_TRUE(again.insert(channel("g", 0, {})));
    ASSERT_TRUE(again.selectAll(rows));
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(channel("g", 0, {}).Url, rows[2].Url);
    EXPECT_EQ(channel("g", 0, {}).UrlExpires, rows[2].UrlExpires);
}
