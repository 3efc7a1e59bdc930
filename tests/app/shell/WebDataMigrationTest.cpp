#include "shell/WebDataMigration.h"

#include "app/shell/DataFolder.h"
#include "app/shell/LogFileTestSupport.h"
#include "support/fixtures/TestEnvironment.h"

#include "shell/CommandLineArguments.h"
#include "shell/CommandLineCommandsHandler.h"
#include "shell/DataKinds.h"

#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fv_test::DataFolder;
using Poco::Message;

// Path below the root -> "link to <target>", "folder" or the file's content; links not followed.
using Tree = std::map<std::string, std::string>;

void collect(const std::string& root, const std::string& relative, Tree& tree)
{
    const std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISLNK(status.st_mode)) {
        std::vector<char> target(4096);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        tree[relative] = "link to " + std::string(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    } else if (S_ISDIR(status.st_mode)) {
        tree[relative] = "folder";
        DIR* folder = ::opendir(path.c_str());
        if (folder == nullptr)
            return;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                collect(root, relative.empty() ? name : relative + "/" + name, tree);
        }
        ::closedir(folder);
    } else {
        tree[relative] = fv_test::readFile(path);
    }
}

// Everything at and below `root`; empty when nothing is there.
Tree treeAt(const std::string& root)
{
    Tree tree;
    collect(root, "", tree);
    return tree;
}

void write(const std::string& path, const std::string& content)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    fv_test::writeFile(path, content);
}

// The layout an older version left: cookies, site data and the browser's cache in one folder.
void seedOldLayout(const DataFolder& data)
{
    write(data.path("Cache/cookies.sqlite"), "old cookies");
    write(data.path("Cache/WebData/localstorage/https_app.example_0.localstorage"), "old local storage");
    write(data.path("Cache/WebData/databases/indexeddb/v1/store"), "old indexeddb");
    write(data.path("Cache/WebCache/WebKitCache/Version 16/Records/entry"), "old http cache");
}

std::string withoutSeparator(std::string path)
{
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

void migrate(DataFolder& data)
{
    ferrovan::WebDataMigration(*data.globals.environment, &data.log).run();
}

int moved(const DataFolder& data)
{
    return data.log.count(Message::PRIO_INFORMATION, "WebDataMigration: Moved ");
}

int warnings(const DataFolder& data)
{
    return data.log.count(Message::PRIO_WARNING, "");
}

// Cookies and site data land in the data folder, the cache in the cache folder, each logged; the
// old folder goes. A second start finds nothing to do, and clearing web data then takes both
// places, so the user is signed out.
TEST(WebDataMigration, MovesEachPartOnceAndClearingTakesBothPlaces)
{
    DataFolder data;
    seedOldLayout(data);
    write(data.path("fv_settings.json"), "{}");

    migrate(data);
    const Tree webData = treeAt(data.path("WebData"));
    EXPECT_EQ(webData.at("cookies.sqlite"), "old cookies");
    EXPECT_EQ(webData.at("localstorage/https_app.example_0.localstorage"), "old local storage");
    EXPECT_EQ(webData.at("databases/indexeddb/v1/store"), "old indexeddb");
    EXPECT_EQ(treeAt(data.cachePath("WebCache")).at("WebKitCache/Version 16/Records/entry"), "old http cache");
    EXPECT_FALSE(data.exists("Cache"));
    EXPECT_EQ(fv_test::modeOf(withoutSeparator(data.cachePath(""))), 0700u);
    EXPECT_EQ(moved(data), 3);
    EXPECT_EQ(warnings(data), 0);
    for (const char* what : {"Cache/WebData", "Cache/cookies.sqlite", "Cache/WebCache"})
        EXPECT_EQ(data.log.count(Message::PRIO_INFORMATION, data.path(what) + " to "), 1) << what;

    const Tree everything = treeAt(data.path(""));
    const Tree cache = treeAt(data.cachePath(""));
    const std::size_t lines = data.log.lines().size();
    migrate(data);
    EXPECT_EQ(treeAt(data.path("")), everything);
    EXPECT_EQ(treeAt(data.cachePath("")), cache);
    EXPECT_EQ(data.log.lines().size(), lines);

    ferrovan::CommandLineArguments arguments;
    arguments.dataKinds = {ferrovan::kWebDataAndCache};
    ferrovan::CommandLineCommandsHandler(arguments, data.globals).runCommands();
    EXPECT_FALSE(data.exists("WebData"));
    EXPECT_FALSE(Poco::File(data.cachePath("WebCache")).exists());
    EXPECT_TRUE(data.exists("fv_settings.json"));
}

// What the new places already hold was written by this version and is kept; the old copies go.
TEST(WebDataMigration, KeepsWhatTheNewPlacesAlreadyHold)
{
    struct Case {
        const char* name;
        std::string newFile; // relative to the data folder, or to the cache folder with "cache:"
        int moves;
    };
    const Case cases[] = {
        {"cookies", "WebData/cookies.sqlite", 1},
        {"site data", "WebData/localstorage/https_app.example_0.localstorage", 2},
        {"cache", "cache:WebCache/WebKitCache/Version 16/Records/entry", 2},
    };
    for (const auto& c : cases) {
        DataFolder data;
        seedOldLayout(data);
        const bool inCache = c.newFile.rfind("cache:", 0) == 0;
        const std::string newPath = inCache ? data.cachePath(c.newFile.substr(6)) : data.path(c.newFile);
        write(newPath, "new");

        migrate(data);
        EXPECT_EQ(fv_test::readFile(newPath), "new") << c.name;
        EXPECT_TRUE(data.exists("WebData/cookies.sqlite")) << c.name;
        EXPECT_FALSE(data.exists("Cache")) << c.name;
        EXPECT_EQ(moved(data), c.moves) << c.name;
        EXPECT_EQ(warnings(data), 0) << c.name;
    }
}

// Every step is a rename, so a crash leaves one of these states; the next start finishes the move
// without losing the cookies or their journal.
TEST(WebDataMigration, FinishesAMoveAnInterruptionLeftHalfDone)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // path in the data folder, content
        bool journal;
    };
    const Case cases[] = {
        {"site data moved",
         {{"WebData/localstorage/a", "site"}, {"Cache/cookies.sqlite", "cookies"}, {"Cache/WebCache/x", "cache"}},
         false},
        {"journal moved",
         {{"WebData/localstorage/a", "site"},
          {"WebData/cookies.sqlite-journal", "journal"},
          {"Cache/cookies.sqlite", "cookies"}},
         true},
        {"journal not yet moved",
         {{"WebData/localstorage/a", "site"},
          {"Cache/cookies.sqlite-journal", "journal"},
          {"Cache/cookies.sqlite", "cookies"}},
         true},
        {"all moved, old folder left",
         {{"WebData/localstorage/a", "site"},
          {"WebData/cookies.sqlite", "cookies"},
          {"WebData/cookies.sqlite-journal", "journal"},
          {"Cache/WebData/leftover", "x"}},
         true},
    };
    for (const auto& c : cases) {
        DataFolder data;
        for (const auto& [path, content] : c.files)
            write(data.path(path), content);

        migrate(data);
        EXPECT_EQ(fv_test::readFile(data.path("WebData/cookies.sqlite")), "cookies") << c.name;
        EXPECT_EQ(fv_test::readFile(data.path("WebData/localstorage/a")), "site") << c.name;
        if (c.journal) {
            EXPECT_EQ(fv_test::readFile(data.path("WebData/cookies.sqlite-journal")), "journal") << c.name;
        }
        EXPECT_FALSE(data.exists("Cache")) << c.name;
        EXPECT_EQ(warnings(data), 0) << c.name;
    }
}

// Links in the old folder move or go as links: nothing they point to is moved, emptied or
// removed, and the new places are real folders. An old folder that is itself a link is left alone.
TEST(WebDataMigration, NeverFollowsALinkOutOfTheOldFolder)
{
    DataFolder data;
    fv_test::TempDir outside;
    write(outside.file("folder/precious"), "precious");
    write(outside.file("cookies.sqlite"), "someone else's");
    Poco::File(data.path("Cache")).createDirectories();
    for (const char* name : {"WebData", "WebCache", "other"})
        ASSERT_EQ(0, ::symlink(outside.file("folder").c_str(), data.path(std::string("Cache/") + name).c_str()));
    ASSERT_EQ(0, ::symlink(outside.file("cookies.sqlite").c_str(), data.path("Cache/cookies.sqlite").c_str()));
    const Tree before = treeAt(outside.path());

    migrate(data);
    EXPECT_EQ(treeAt(outside.path()), before);
    EXPECT_FALSE(data.exists("Cache"));
    EXPECT_EQ(treeAt(data.path("WebData")), (Tree{{"", "folder"}}));
    EXPECT_TRUE(treeAt(data.cachePath("WebCache")).empty());
    EXPECT_EQ(moved(data), 0);

    DataFolder linked;
    ASSERT_EQ(0, ::symlink(outside.file("folder").c_str(), linked.path("Cache").c_str()));
    migrate(linked);
    EXPECT_EQ(treeAt(outside.path()), before);
    EXPECT_TRUE(linked.log.lines().empty());
}

// Cookies that cannot reach the new place keep the old folder for the next start; a cache that
// cannot is dropped, being disposable.
TEST(WebDataMigration, KeepsCookiesThatCannotMoveAndDropsACacheThatCannot)
{
    DataFolder blockedData;
    seedOldLayout(blockedData);
    // Site data moved already, then a file put where the cookies' folder should be.
    Poco::File(blockedData.path("Cache/WebData")).remove(true);
    write(blockedData.path("WebData"), "not a folder");
    migrate(blockedData);
    EXPECT_EQ(fv_test::readFile(blockedData.path("Cache/cookies.sqlite")), "old cookies");
    EXPECT_EQ(blockedData.log.count(Message::PRIO_WARNING, "Kept " + blockedData.path("Cache")), 1);

    DataFolder blockedCache;
    seedOldLayout(blockedCache);
    write(withoutSeparator(blockedCache.cachePath("")), "not a folder");
    migrate(blockedCache);
    EXPECT_EQ(fv_test::readFile(blockedCache.path("WebData/cookies.sqlite")), "old cookies");
    EXPECT_FALSE(blockedCache.exists("Cache"));
    EXPECT_EQ(blockedCache.log.count(Message::PRIO_WARNING, "Cannot make " + blockedCache.cachePath("")), 1);
}

} // namespace
