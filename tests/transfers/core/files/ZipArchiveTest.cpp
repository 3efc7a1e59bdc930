/*
 * Checks createZipArchive by building files in a temporary folder, archiving them and reading the
 * archive back with Poco's zip reader. unzipFile maps each entry name to its content, and along
 * the way it checks that every entry is deflated and that no name appears twice. The cases cover
 * entries named by file name alone, an empty list, the numbering of clashing names, and failures.
 * A failure must return dt_general_error, leave no archive and, for a missing input, log the
 * cause.
 */
#include "core/files/ZipArchive.h"
#include "core/log/FvTransfersLogger.h"
#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <list>
#include <map>
#include <sstream>
#include <string>

using fv_transfers::createZipArchive;
using fv_transfers::dt_general_error;
using fv_transfers::dt_success;

namespace {

// Entry name -> unpacked content.
std::map<std::string, std::string> unzipFile(const std::string& archivePath)
{
    std::map<std::string, std::string> entries;
    Poco::FileInputStream in(archivePath);
    const Poco::Zip::ZipArchive archive(in);
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
        // Every entry must use deflate compression, not be stored as it is.
        EXPECT_EQ(Poco::Zip::ZipCommon::CM_DEFLATE, it->second.getCompressionMethod()) << it->first;
        Poco::Zip::ZipInputStream entry(in, it->second);
        std::string content;
        Poco::StreamCopier::copyToString(entry, content);
        // emplace returns false when the name is already in the map, so an entry written twice
        // fails the test instead of overwriting the first.
        EXPECT_TRUE(entries.emplace(it->first, content).second) << "entry twice: " << it->first;
    }
    return entries;
}

} // namespace

TEST(ZipArchive, StoresEachFileUnderItsName)
{
    fv_test::TempDir dir;
    Poco::File(dir.file("logs")).createDirectories();
    // The 10000 repeated bytes compress well, and the "end" tail shows that the whole stream came
    // back and not just its start.
    fv_test::writeFile(dir.file("logs/fv_transfers.log"), std::string(10000, 'a') + "end");
    fv_test::writeFile(dir.file("app.log"), "app");
    const std::string archive = dir.file("report.zip");
    ASSERT_EQ(dt_success, createZipArchive(archive, {dir.file("logs/fv_transfers.log"), dir.file("app.log")}));
    // Entries carry only the file name: "logs/fv_transfers.log" is stored as "fv_transfers.log".
    const std::map<std::string, std::string> expected = {{"fv_transfers.log", std::string(10000, 'a') + "end"},
                                                         {"app.log", "app"}};
    EXPECT_EQ(expected, unzipFile(archive));
}

TEST(ZipArchive, EmptyListGivesAnEmptyArchive)
{
    fv_test::TempDir dir;
    const std::string archive = dir.file("empty.zip");
    // An empty list still succeeds and must produce an archive file that holds no entries.
    ASSERT_EQ(dt_success, createZipArchive(archive, {}));
    ASSERT_TRUE(Poco::File(archive).exists());
    EXPECT_TRUE(unzipFile(archive).empty());
}

TEST(ZipArchive, RepeatedNamesAreNumbered)
{
    fv_test::TempDir dir;
    std::list<std::string> files;
    // Each file's content is its own relative path, so the expected map shows which file ended up
    // under which numbered name.
    for (const char* path : {"one/app.log", "two/app.log", "three/APP.LOG", "four/app (2).log", "five/README"}) {
        const std::string full = dir.file(path);
        Poco::File(full.substr(0, full.rfind('/'))).createDirectories();
        fv_test::writeFile(full, path);
        files.push_back(full);
    }
    // The same README is listed a second time, so one file given twice yields two entries.
    files.push_back(dir.file("five/README"));
    const std::string archive = dir.file("report.zip");
    ASSERT_EQ(dt_success, createZipArchive(archive, files));
    // The second "app.log" becomes "app (2).log". "APP.LOG" clashes with it regardless of case and
    // becomes "APP (3).LOG", keeping its own case. "app (2).log" clashes with the name already
    // handed out and becomes "app (2) (2).log". The README without an extension gets " (2)"
    // appended at the end.
    const std::map<std::string, std::string> expected = {
        {"app.log", "one/app.log"},       {"app (2).log", "two/app.log"},
        {"APP (3).LOG", "three/APP.LOG"}, {"app (2) (2).log", "four/app (2).log"},
        {"README", "five/README"},        {"README (2)", "five/README"}};
    EXPECT_EQ(expected, unzipFile(archive));
}

TEST(ZipArchive, FailureLeavesNoArchive)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("present.log"), "x");
    const std::string archive = dir.file("report.zip");
    // An older archive already sits at the target path; a failed run must remove it rather than
    // leave stale content behind.
    fv_test::writeFile(archive, "an older report");
    const std::string missing = dir.file("missing.log");
    EXPECT_EQ(dt_general_error, createZipArchive(archive, {dir.file("present.log"), missing}));
    EXPECT_FALSE(Poco::File(archive).exists());
    // The log is flushed first so that the message is on disk before the log file is read.
    fv_transfers::flushLog();
    // The logged text is matched verbatim, with the missing path at the end.
    EXPECT_NE(std::string::npos, fv_test::readFile(fv_transfers::getLogFilePath())
                                     .find("Exception caught when creating zip archieve: File not found: " + missing));
}

TEST(ZipArchive, UnwritableArchivePathFailsAndTouchesNothing)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("a.log"), "x");
    // The parent folders do not exist, so the archive cannot be created there.
    EXPECT_EQ(dt_general_error, createZipArchive(dir.file("no/such/folder/report.zip"), {dir.file("a.log")}));
    Poco::File(dir.file("taken")).createDirectories();
    // The target path is an existing directory; the call must fail and must leave that directory
    // as it was.
    EXPECT_EQ(dt_general_error, createZipArchive(dir.file("taken"), {dir.file("a.log")}));
    EXPECT_TRUE(Poco::File(dir.file("taken")).isDirectory());
}
