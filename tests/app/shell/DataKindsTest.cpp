#include "shell/DataKinds.h"

#include "app/shell/DataFolder.h"

#include "core/base/StringConversion.h"
#include "core/log/FvTransfersLogger.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ferrovan::DataKindFiles;
using ferrovan::DataKinds;
using fv_test::DataFolder;

const std::size_t kKiB = 1024;
const std::size_t kMiB = 1024 * kKiB;

DataKindFiles list(DataFolder& data, int kind)
{
    return DataKinds(data.globals, &data.log).listFiles(kind);
}

// A report takes each log list up to the file that reaches 1 MiB; a reset takes them all.
TEST(DataKinds, ReportCutsEachLogListAtOneMebibyte)
{
    DataFolder data;
    for (const char* name :
         {"fv_transfers.log", "fv_transfers.log.1", "fv_transfers.log.2", "fv_app.log", "fv_app.log.0", "fv_app.log.1"})
        data.writeLog(name, 600 * kKiB);

    const DataKindFiles report = list(data, ferrovan::kLogsForReport);
    const DataKindFiles expected = {{data.path("fv_transfers.log"), true},
                                    {data.path("fv_transfers.log.1"), true},
                                    {data.path("fv_app.log"), true},
                                    {data.path("fv_app.log.0"), true}};
    EXPECT_EQ(report, expected);
    EXPECT_EQ(list(data, ferrovan::kLogs).size(), 6u);
}

// A report reads the library's log with every line logged before it, also a lower line that the
// library otherwise writes a few milliseconds later.
TEST(DataKinds, ReportHoldsTheLibrarysLinesLoggedJustBeforeIt)
{
    DataFolder data;
    data.globals.transfersConfig->setAppFilesPath(
        fv_transfers::utf8ToWide(data.globals.environment->getAppDataDirectory()));
    const std::string line = "a line just before the report " + std::to_string(::getpid());
    FV_LOG_INFO(line);

    const DataKindFiles report = list(data, ferrovan::kLogsForReport);

    ASSERT_EQ(1u, report.count(data.path("fv_transfers.log")));
    const std::string text = fv_test::readFile(data.path("fv_transfers.log"));
    fv_transfers::CFvTransfersLogger::destroyInstance();
    data.globals.transfersConfig->setAppFilesPath(L"");
    EXPECT_NE(std::string::npos, text.find(line));
}

std::string lastWholeLines(const std::string& text, std::size_t limit)
{
    const std::string tail = text.substr(text.size() - limit);
    if (text[text.size() - limit - 1] == '\n')
        return tail;
    return tail.substr(tail.find('\n') + 1);
}

struct BrowserLogCase {
    const char* name;
    std::size_t size;
    bool copied;
};

// A browser log up to 2 MiB is reported itself; a larger one as a temporary copy of its last
// whole lines within 2 MiB, while a reset always takes the log itself.
TEST(DataKinds, ReportTakesTheTailOfALargeBrowserLog)
{
    const BrowserLogCase cases[] = {
        {"small", 10 * kKiB, false},
        {"exactly 2 MiB", 2 * kMiB, false},
        {"2 MiB and 10 bytes", 2 * kMiB + 10, true},
        {"3 MiB", 3 * kMiB, true},
    };
    for (const auto& c : cases) {
        DataFolder data;
        data.writeLog("browser.log", c.size);
        const std::string original = fv_test::readFile(data.path("browser.log"));

        const DataKindFiles reset = list(data, ferrovan::kLogs);
        EXPECT_EQ(reset, (DataKindFiles{{data.path("browser.log"), true}})) << c.name;

        const DataKindFiles report = list(data, ferrovan::kLogsForReport);
        ASSERT_EQ(report.size(), 1u) << c.name;
        const std::string listed = report.begin()->first;
        EXPECT_TRUE(report.begin()->second) << c.name;
        if (!c.copied) {
            EXPECT_EQ(listed, data.path("browser.log")) << c.name;
            continue;
        }
        EXPECT_NE(listed, data.path("browser.log")) << c.name;
        EXPECT_EQ(Poco::Path(listed).getFileName(), "browser.log") << c.name;
        EXPECT_EQ(fv_test::readFile(listed), lastWholeLines(original, 2 * kMiB)) << c.name;
        EXPECT_EQ(fv_test::readFile(data.path("browser.log")), original) << c.name;
    }
}

TEST(DataKinds, TailStartsAtTheLogsOwnLineBoundary)
{
    DataFolder data;
    // The byte before the last 2 MiB ends a line, so the whole tail is kept.
    const std::string head = std::string(99, 'h') + "\n";
    const std::string tail = DataFolder::logText(2 * kMiB);
    fv_test::writeFile(data.path("browser.log"), head + tail);
    const DataKindFiles report = list(data, ferrovan::kLogsForReport);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(fv_test::readFile(report.begin()->first), tail);
}

// Only what exists is listed: an empty data folder lists nothing for any kind.
TEST(DataKinds, ListsOnlyWhatExists)
{
    DataFolder data;
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_TRUE(list(data, kind).empty()) << kind;
    EXPECT_THROW(list(data, 5), std::invalid_argument);
}

// Web data is three folders, each taken whole when it exists: the cookies and site data, the
// browser's caches, and the folder older versions kept both in (left, its cookies would come back
// at the next start). Settings are one file.
TEST(DataKinds, WebDataIsItsFoldersInBothPlacesAndSettingsOneFile)
{
    struct Case {
        const char* name;
        bool webData;
        bool webCache;
        bool oldFolder;
    };
    const Case cases[] = {
        {"all three", true, true, true},
        {"only the new places", true, true, false},
        {"only the old folder", false, false, true},
        {"only the cache", false, true, false},
    };
    for (const auto& c : cases) {
        DataFolder data;
        const std::string webCache = data.cachePath("WebCache");
        DataKindFiles expected;
        if (c.webData) {
            Poco::File(data.path("WebData/localstorage")).createDirectories();
            expected[data.path("WebData")] = false;
        }
        if (c.webCache) {
            Poco::File(webCache + "/http").createDirectories();
            expected[webCache] = false;
        }
        if (c.oldFolder) {
            Poco::File(data.path("Cache/web")).createDirectories();
            expected[data.path("Cache")] = false;
        }
        EXPECT_EQ(list(data, ferrovan::kWebDataAndCache), expected) << c.name;
    }
    DataFolder data;
    fv_test::writeFile(data.path("fv_settings.json"), "{}");
    EXPECT_EQ(list(data, ferrovan::kSettings), (DataKindFiles{{data.path("fv_settings.json"), true}}));
}

// A cache home that puts the web cache around the data folder: clearing web data must not take
// the database and settings with it.
TEST(DataKinds, WebDataNeverTakesTheDataFolderWithIt)
{
    fv_test::TempDir base;
    const std::string dataHome = base.file("Ferrovan/WebCache/data");
    fv_test::ScopedVariable cacheHomeVariable("XDG_CACHE_HOME", base.path().c_str());
    fv_test::ScopedVariable dataHomeVariable("XDG_DATA_HOME", dataHome.c_str());
    fv_test::RecordingLogger log;
    ferrovan::AppGlobalObjects globals;
    globals.environment = new ferrovan::AppEnvironment(nullptr, "/nonexistent/Ferrovan", {});
    const std::string webData = globals.environment->getWebDataDirectory();
    Poco::File(webData).createDirectories();
    EXPECT_EQ(DataKinds(globals, &log).listFiles(ferrovan::kWebDataAndCache), (DataKindFiles{{webData, false}}));
}

// Kinds that name the library's files need its configuration; every kind needs the environment.
TEST(DataKinds, MissingGlobalObjectsThrow)
{
    DataFolder data;
    data.globals.transfersConfig = nullptr;
    for (int kind : {0, 2, 3})
        EXPECT_THROW(list(data, kind), ferrovan::IncompleteGlobalObjects) << kind;
    for (int kind : {1, 4})
        EXPECT_NO_THROW(list(data, kind)) << kind;
    data.globals.environment = nullptr;
    EXPECT_THROW(DataKinds(data.globals, &data.log), ferrovan::IncompleteGlobalObjects);
}

} // namespace
