/*
 * Tests the file-handle chooser bridge, which answers the page's selectFiles, selectFolder and
 * handleDrop queries with JSON listings of files and grants each listed file's path. A fixture
 * builds a real tree with hidden items, links that loop, lead out or dangle, a file dated before
 * 1970 and a name that is not UTF-8. A fake chooser desktop plays the user's choices in order, and
 * a page helper drives queries whose answers arrive later from the handler's worker. Drags reach
 * the handler through its drag interface: a files drag followed by a drop is kept for one
 * handleDrop query, while filesDropped pushes listings into the page as scripts.
 */
#include "FakeChooserDesktop.h"
#include "FakeDownloadDesktop.h"
#include "FileListing.h"
#include "FakeBrowser.h"
#include "FakeFrame.h"
#include "support/fixtures/JsonText.h"
#include "PageOnUiThread.h"
#include "QueryRouterStub.h"
#include "bridge/DownloadDestination.h"
#include "bridge/FileEntryJson.h"
#include "bridge/IDragHandler.h"
#include "bridge/QueryHandlerFileHandleChooser.h"
#include "bridge/QueryHandlerRegistration.h"
#include "bridge/QueryHandlerRegistry.h"
#include "bridge/UserGrantedPaths.h"
#include "shell/FerrovanLogger.h"
#include "shell/FileUrl.h"
#include "shell/PathComponents.h"

#include "support/fixtures/HoldGate.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace {

using ferrovan::CQueryHandlerFileHandleChooser;
using fv_test::askOnce;
using fv_test::bridgeRequest;
using fv_test::FakeChooserDesktop;
using fv_test::fileListing;
using fv_test::makeFolder;
using fv_test::makeLink;
using fv_test::parseJson;
using fv_test::QueryAnswer;

// The text of a null answer: the JSON null followed by the line feed that ends every answer.
const std::string kNull = "null\n";
// A name made of multi-byte UTF-8 characters, used to check that such names are listed, converted
// to URLs and granted like ASCII ones.
const std::string kNonAscii = "\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E.txt";
// Before 1970, with a part of a millisecond that truncates toward zero.
constexpr std::int64_t kOldSeconds = -1000;
constexpr long kOldNanoseconds = 500600000;
// -1000 s plus 0.5006 s is -999.4994 s, or -999499.4 ms. Truncating toward zero gives -999499,
// where flooring would give -999500.
constexpr std::int64_t kOldMs = -999499;

// Converts a path to the file URL the fake chooser hands back. A failed conversion fails the
// calling test but still returns the empty URL.
std::string urlOf(const std::string& path)
{
    std::string url;
    EXPECT_TRUE(ferrovan::pathToFileUrl(path, url)) << path;
    return url;
}

// The chooser bridge over a tree of real files:
//   root/one.txt, two.txt, <non-ASCII>.txt, bad<not UTF-8>.txt, old.txt (dated before 1970),
//        linked.txt -> one.txt, out.txt -> other/five.txt,
//        .hidden.txt, .hiddenDir/inner.txt, x/three.txt, x/y/four.txt, loop -> root, dangling -> nowhere
//   other/five.txt
//   .secret/six.txt, .secret/.deeper/seven.txt
class FileHandleChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log file is set before anything runs, so tests can search fv_app.log for the
        // handler's messages.
        ferrovan::CFerrovanLogger::setLogFilePath(m_log.file("fv_app.log"));
        makeFolder(root());
        for (const char* name : {"one.txt", "two.txt", ".hidden.txt"})
            fv_test::writeFile(in(name), name);
        fv_test::writeFile(in(kNonAscii), "non-ASCII");
        fv_test::writeFile(in("bad\xff.txt"), "a name no URL for the page can carry");
        fv_test::writeFile(in("old.txt"), "old");
        // Both the access time and the modification time are set to the same pre-1970 instant, so
        // a birth time the file system lacks cannot fall back to a newer value.
        const struct timespec times[2] = {{kOldSeconds, kOldNanoseconds}, {kOldSeconds, kOldNanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, in("old.txt").c_str(), times, 0), 0);
        makeLink(in("one.txt"), in("linked.txt"));
        makeFolder(in(".hiddenDir"));
        fv_test::writeFile(in(".hiddenDir/inner.txt"), "inner");
        makeFolder(in("x"));
        fv_test::writeFile(in("x/three.txt"), "three");
        makeFolder(in("x/y"));
        fv_test::writeFile(in("x/y/four.txt"), "four");
        // loop points back at root, so a walk that followed linked folders would never end.
        // dangling points at a name that is never created.
        makeLink(root(), in("loop"));
        makeLink(in("nowhere"), in("dangling"));
        makeFolder(m_dir.file("other"));
        fv_test::writeFile(m_dir.file("other/five.txt"), "five");
        makeLink(m_dir.file("other/five.txt"), in("out.txt"));
        makeFolder(m_dir.file(".secret"));
        fv_test::writeFile(m_dir.file(".secret/six.txt"), "six");
        makeFolder(m_dir.file(".secret/.deeper"));
        fv_test::writeFile(m_dir.file(".secret/.deeper/seven.txt"), "seven");
    }
    // The logger instance is destroyed after each test, because its file lives in this test's
    // temporary folder.
    void TearDown() override { ferrovan::CFerrovanLogger::destroyInstance(); }

    std::string root() const { return m_dir.file("root"); }
    std::string in(const std::string& name) const { return root() + "/" + name; }
    std::string logText() const { return fv_test::readFile(m_log.file("fv_app.log")); }

    // Answered once, maybe later: a folder or a drop is listed on the handler's worker.
    QueryAnswer ask(CQueryHandlerFileHandleChooser& handler, const std::string& method,
                    const std::string& parameters = "")
    {
        // A fresh router stub per query. askOnce keeps running m_page until the single answer
        // arrives, since folder and drop listings finish on the handler's worker.
        fv_test::QueryRouterStub router(handler);
        return askOnce(m_page, router, bridgeRequest(method, parameters));
    }
    Json::Value reply(CQueryHandlerFileHandleChooser& handler, const std::string& method,
                      const std::string& parameters = "")
    {
        // A failed answer is reported with its text, and that text is still parsed so the rest of
        // the test can go on.
        const QueryAnswer answer = ask(handler, method, parameters);
        EXPECT_TRUE(answer.success) << method << ": " << answer.text;
        return parseJson(answer.text);
    }

    static ferrovan::IDragHandler& drag(CQueryHandlerFileHandleChooser& handler)
    {
        // getInterface returns a Poco::Any. AnyCast to the exact pointer type works because the
        // first test checks that the Any holds an IDragHandler*.
        return *Poco::AnyCast<ferrovan::IDragHandler*>(handler.getInterface(ferrovan::kDragHandlerInterface));
    }
    static ferrovan::DragRecord filesRecord(const std::vector<std::string>& paths)
    {
        ferrovan::DragRecord record;
        record.kind = ferrovan::DragKind::Files;
        // A files drag carries its paths as a vector of Poco::Path.
        record.payload = std::vector<Poco::Path>(paths.begin(), paths.end());
        return record;
    }
    // The user drags the files over the window and lets go there.
    static bool dropFiles(CQueryHandlerFileHandleChooser& handler, const std::vector<std::string>& paths)
    {
        // The same record goes to both calls. If filesDragged refuses it, no drop is made and
        // false comes back, so the callers' ASSERT_TRUE stops the test.
        const ferrovan::DragRecord record = filesRecord(paths);
        if (!drag(handler).filesDragged(record))
            return false;
        drag(handler).dragDropped(record);
        return true;
    }

    fv_test::TempDir m_dir;
    fv_test::TempDir m_log;
    FakeChooserDesktop m_desktop;
    // Shared with the handler. Tests read it to see exactly which paths the handler granted.
    ferrovan::UserGrantedPaths m_grants;
    // Outlives the handler, whose listings end on it.
    fv_test::PageOnUiThread m_page;
    // Built from the fake desktop and the grants. Both are declared above it, so they are
    // constructed before the handler and destroyed after it.
    CQueryHandlerFileHandleChooser m_handler{m_desktop.desktop(), m_grants};
    fv_test::Watchdog m_watchdog{"a chooser bridge test", std::chrono::seconds(100)};
};

TEST_F(FileHandleChooserTest, OffersItsMethodsAndTheDragInterface)
{
    // The four method names come in alphabetical order, and like every answer the text ends with a
    // line feed.
    EXPECT_EQ(ask(m_handler, "supportedMethods").text,
              R"(["handleDrop","selectFiles","selectFolder","supportedMethods"])"
              "\n");
    EXPECT_TRUE(m_handler.getInterface(ferrovan::kDragHandlerInterface).type() == typeid(ferrovan::IDragHandler*));
    // Interface ids other than the drag interface's yield an empty Any.
    for (int other : {0, 2, 4, 8})
        EXPECT_TRUE(m_handler.getInterface(other).empty()) << other;

    // The registry is a singleton, so it is cleared before and after. This test then neither sees
    // nor leaves other tests' handlers.
    auto& registry = ferrovan::QueryHandlerRegistry::getInstance();
    registry.clear();
    ferrovan::registerQueryHandlers(true);
    bool found = false;
    // found stays true once any entry matches, so the check passes only if this concrete type is
    // registered under "fileHandleChooserBridge_IPC".
    for (const auto& entry : registry)
        found = found || (entry.first == "fileHandleChooserBridge_IPC" &&
                          dynamic_cast<const CQueryHandlerFileHandleChooser*>(entry.second.get()) != nullptr);
    registry.clear();
    EXPECT_TRUE(found);
}

// A chosen folder lists its files below it at every depth; hidden items, linked folders (here
// one that loops back), links that lead out of it, broken links and names that are not UTF-8 stay
// out; a linked file inside it is listed. What is left out is not granted either.
TEST_F(FileHandleChooserTest, AChosenFolderListsEveryVisibleFileWithItsPlaceBelowIt)
{
    // choices is consumed one entry per chooser opening. Here the one opening returns the root
    // folder's URL.
    m_desktop.choices = {std::vector<std::string>{urlOf(root())}};

    const Json::Value folder = reply(m_handler, "selectFolder");

    // The expected strings are in byte order, so "x/y|four.txt" precedes "x|three.txt" because '/'
    // sorts before '|'. Top-level entries show "-" where their path is null.
    EXPECT_EQ(fileListing(folder["files"]),
              (std::vector<std::string>{"-|linked.txt", "-|old.txt", "-|one.txt", "-|two.txt", "-|" + kNonAscii,
                                        "x/y|four.txt", "x|three.txt"}));
    // directoryPath is the full path, while directoryName and summary are only the folder's last
    // component.
    EXPECT_EQ(folder["directoryPath"].asString(), root());
    EXPECT_EQ(folder["directoryName"], "root");
    EXPECT_EQ(folder["summary"], "root");
    EXPECT_EQ(m_desktop.chooserTitles, std::vector<std::string>{"Choose folder"});
    EXPECT_EQ(m_desktop.folderChooser, std::vector<bool>{true});
    for (const Json::Value& file : folder["files"]) {
        // path is relative to the chosen folder and null at its top level. Rebuilding the full
        // path lets fileURL and size be checked against the real file.
        const std::string path =
            root() + "/" + (file["path"].isNull() ? "" : file["path"].asString() + "/") + file["name"].asString();
        EXPECT_EQ(file["fileURL"].asString(), urlOf(path));
        EXPECT_EQ(file["size"].asUInt64(), fv_test::readFile(path).size()) << path;
        EXPECT_TRUE(file["created"].isInt64() && file["modified"].isInt64()) << path;
    }
    EXPECT_TRUE(m_grants.isGranted(in("x/y/four.txt")));
    // The linked file is granted under its own name inside the folder. Its target, one.txt, is
    // granted because it is listed itself.
    EXPECT_TRUE(m_grants.isGranted(in("linked.txt")));
    for (const char* left : {"out.txt", ".hidden.txt", ".hiddenDir/inner.txt", "loop/one.txt", "dangling"})
        EXPECT_FALSE(m_grants.isGranted(in(left))) << left;
    // out.txt leads here, but neither the link nor its target outside the folder is granted.
    EXPECT_FALSE(m_grants.isGranted(m_dir.file("other/five.txt")));
}

TEST_F(FileHandleChooserTest, TimesAreWholeMillisecondsAlsoBefore1970)
{
    Json::Value entry;
    // Builds the entry for one file. With both extra arguments empty, the entry's path is null, as
    // checked below.
    ASSERT_TRUE(ferrovan::makeFileJson(entry, in("old.txt"), "", ""));

    EXPECT_EQ(entry["modified"].asInt64(), kOldMs);
    // The birth time where the file system keeps one (this file was born now), else the same.
    EXPECT_TRUE(entry["created"].asInt64() == kOldMs || entry["created"].asInt64() > 0) << entry["created"];
    EXPECT_TRUE(entry["path"].isNull());

    Json::Value untouched("kept");
    // For a missing file, or a link to nothing, makeFileJson returns false and leaves the value as
    // it was.
    EXPECT_FALSE(ferrovan::makeFileJson(untouched, in("gone.txt"), "", ""));
    EXPECT_FALSE(ferrovan::makeFileJson(untouched, in("dangling"), "", ""));
    EXPECT_EQ(untouched, "kept");
}

// filesListed says whether the answer has a files member at all. files is the expected listing
// when it has one.
struct FolderCase {
    const char* name;
    std::string parameters;
    std::string folder; // below the test's folder
    bool filesListed;
    std::vector<std::string> files;
};

TEST_F(FileHandleChooserTest, SelectFolderListsFilesUnlessAskedNotTo)
{
    // Choosing the hidden .secret lists six.txt but not the hidden .deeper below it. Only a JSON
    // false for returnFiles leaves the list out; the text "false" still lists.
    const FolderCase cases[] = {
        {"a hidden folder chosen is listed, its hidden levels are not", "", ".secret", true, {"-|six.txt"}},
        {"returnFiles false", R"({"returnFiles":false})", "other", false, {}},
        {"returnFiles as text still lists", R"({"returnFiles":"false"})", "other", true, {"-|five.txt"}},
        {"returnFiles true", R"({"returnFiles":true})", "other", true, {"-|five.txt"}},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop.choices = {std::vector<std::string>{urlOf(m_dir.file(c.folder))}};

        const Json::Value folder = reply(m_handler, "selectFolder", c.parameters);

        EXPECT_EQ(folder.isMember("files"), c.filesListed);
        EXPECT_EQ(fileListing(folder["files"]), c.files);
        EXPECT_EQ(folder["directoryPath"].asString(), m_dir.file(c.folder));
        EXPECT_EQ(folder["summary"].asString(), c.folder);
    }
    // The left-out listing is logged under the method's full name.
    EXPECT_NE(logText().find("ferrovan::CQueryHandlerFileHandleChooser::selectFolder: files array is not returned, "
                             "since returnFiles param is set"),
              std::string::npos);
}

struct FilesCase {
    const char* name;
    std::vector<std::string> chosen; // paths
    std::vector<std::string> names;  // the entries' names, in order
    // null where the chosen files share no folder, or where nothing was chosen.
    Json::Value summary;
};

TEST_F(FileHandleChooserTest, SelectFilesAnswersEachFileInOrderWithASharedFolderAsSummary)
{
    // Summary rules: one file gives its own name, several files of one folder give that folder's
    // name, and files of two folders or none give null. In "one of them vanished", the two
    // remaining files still give "root".
    const FilesCase cases[] = {
        {"nothing chosen", {}, {}, Json::Value()},
        {"one file", {in("two.txt")}, {"two.txt"}, "two.txt"},
        {"three files of one folder",
         {in("two.txt"), in("one.txt"), in(kNonAscii)},
         {"two.txt", "one.txt", kNonAscii},
         "root"},
        {"files of two folders", {in("one.txt"), in("x/three.txt")}, {"one.txt", "three.txt"}, Json::Value()},
        {"one of them vanished", {in("one.txt"), in("vanishing.txt"), in("two.txt")}, {"one.txt", "two.txt"}, "root"},
        {"one file of another folder", {m_dir.file("other/five.txt")}, {"five.txt"}, "five.txt"},
    };
    fv_test::writeFile(in("vanishing.txt"), "soon gone");
    // The fake desktop is told to make vanishing.txt disappear after its check. That file is then
    // chosen yet expected neither in the answer nor among the grants.
    m_desktop.vanishAfterCheck = {in("vanishing.txt")};
    for (const FilesCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> urls;
        for (const std::string& path : c.chosen)
            urls.push_back(urlOf(path));
        m_desktop.choices = {urls};

        const Json::Value files = reply(m_handler, "selectFiles");

        std::vector<std::string> names;
        for (const Json::Value& file : files["files"]) {
            names.push_back(file["name"].asString());
            // Chosen files never carry a path, not even two from different folders.
            EXPECT_TRUE(file["path"].isNull());
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(files["summary"], c.summary);
        for (const std::string& path : c.chosen)
            EXPECT_EQ(m_grants.isGranted(path), path.find("vanishing") == std::string::npos) << path;
    }
    // The last opening shows that selectFiles opens a file chooser, not a folder chooser, titled
    // "Choose files".
    EXPECT_EQ(m_desktop.chooserTitles.back(), "Choose files");
    EXPECT_EQ(m_desktop.folderChooser.back(), false);
}

TEST_F(FileHandleChooserTest, NoChooserOrACancelAnswersNull)
{
    for (const char* method : {"selectFiles", "selectFolder"}) {
        SCOPED_TRACE(method);
        // std::nullopt plays the user's Cancel. An empty list plays a folder chooser that returns
        // nothing. choosersExist false means no chooser at all. Each of these answers null, and
        // none is a failure.
        m_desktop.choices = {std::nullopt};
        EXPECT_EQ(ask(m_handler, method).text, kNull);
        if (std::string(method) == "selectFolder") {
            m_desktop.choices = {std::vector<std::string>{}};
            EXPECT_EQ(ask(m_handler, method).text, kNull) << "a folder chooser that returns nothing";
        }
        m_desktop.choosersExist = false;
        EXPECT_EQ(ask(m_handler, method).text, kNull);
        m_desktop.choosersExist = true;
    }
    // Parameters given as an array fail with a message naming the method and "parameters".
    const QueryAnswer bad = ask(m_handler, "selectFolder", "[true]");
    EXPECT_FALSE(bad.success);
    EXPECT_EQ(bad.text, "Exception caught when executing query handler: Json arg is missing or has wrong format. "
                        "Func: ferrovan::CQueryHandlerFileHandleChooser::selectFolder,  param: parameters");
}

// A chooser is a modal loop in which the page's queries still run: while one is open, another
// request that needs one fails with its reason (the chooser bridge's; the download's folder is
// not chosen either), unlike the user's Cancel; once it has closed, the next opens as usual.
TEST_F(FileHandleChooserTest, WhileAChooserIsOpenNoSecondOneOpens)
{
    fv_test::FakeDownloadDesktop downloadDesktop;
    // A download destination over its own fake desktop. Its folder chooser is also refused while
    // the bridge's chooser is open.
    ferrovan::DownloadDestination destination(downloadDesktop.desktop(), nullptr);
    // Per method, the log gains 5 lines: two bridge refusals logged twice each, plus one download
    // refusal logged once. The two passes give the 10 counted after the loop.
    for (const char* method : {"selectFiles", "selectFolder"}) {
        SCOPED_TRACE(method);
        const std::size_t opened = m_desktop.chooserTitles.size();
        m_desktop.choices = {
            std::vector<std::string>{urlOf(std::string(method) == "selectFiles" ? in("one.txt") : root())}};
        bool askedMeanwhile = false;
        // whileOpen runs while the chooser is open, so these queries run nested inside its modal
        // loop.
        m_desktop.whileOpen = [&] {
            for (const char* other : {"selectFiles", "selectFolder"}) {
                const QueryAnswer refused = ask(m_handler, other);
                EXPECT_FALSE(refused.success) << other;
                // A refusal fails with code -1 and a fixed text, unlike a Cancel, which succeeds
                // with null.
                EXPECT_EQ(refused.code, -1) << other;
                EXPECT_EQ(refused.text, "A chooser is already open") << other;
            }
            std::string folder;
            EXPECT_FALSE(destination.askUserForDownloadDirectory(folder));
            askedMeanwhile = true;
        };

        const Json::Value chosen = reply(m_handler, method);

        EXPECT_TRUE(askedMeanwhile);
        // The nested refusals leave the open chooser's own answer intact.
        EXPECT_FALSE(chosen["files"].empty()) << "the open chooser still answers";
        EXPECT_EQ(m_desktop.chooserTitles.size(), opened + 1);
        EXPECT_TRUE(downloadDesktop.chooserTitles.empty());
    }
    // Each refusal is logged by the slot, the chooser bridge's by the query too.
    EXPECT_EQ(fv_test::occurrences(logText(), "A chooser is already open"), 10);

    // Once the chooser has closed, the next one opens as usual. The download's chooser opens too
    // (its title is recorded) and answers false on Cancel.
    m_desktop.choices = {std::vector<std::string>{urlOf(in("two.txt"))}};
    EXPECT_EQ(fileListing(reply(m_handler, "selectFiles")["files"]), std::vector<std::string>{"-|two.txt"});
    downloadDesktop.choices = {std::nullopt};
    std::string folder;
    EXPECT_FALSE(destination.askUserForDownloadDirectory(folder));
    EXPECT_EQ(downloadDesktop.chooserTitles.size(), 1u) << "the download's chooser opens again too";
}

// Each item the user may not read is refused with an alert, and the chooser opens again until
// every item is readable or the user gives up.
TEST_F(FileHandleChooserTest, UnreadableItemsAreRefusedAndTheChooserOpensAgain)
{
    m_desktop.unreadable = {in("one.txt"), in("two.txt")};
    // Round one has two unreadable items, so two alerts and a reopening. Round two has one.txt
    // again, so one alert, and three.txt from that round is discarded too. Round three is
    // readable, giving three openings and three alerts.
    m_desktop.choices = {std::vector<std::string>{urlOf(in("one.txt")), urlOf(in("two.txt"))},
                         std::vector<std::string>{urlOf(in("one.txt")), urlOf(in("x/three.txt"))},
                         std::vector<std::string>{urlOf(in("x/three.txt"))}};

    const Json::Value files = reply(m_handler, "selectFiles");

    EXPECT_EQ(fileListing(files["files"]), std::vector<std::string>{"-|three.txt"});
    EXPECT_EQ(m_desktop.chooserTitles.size(), 3u);
    EXPECT_EQ(m_desktop.alerts,
              (std::vector<std::string>{
                  "Ferrovan does not have read permissions to " + in("one.txt") + ". Please select another item.",
                  "Ferrovan does not have read permissions to " + in("two.txt") + ". Please select another item.",
                  "Ferrovan does not have read permissions to " + in("one.txt") + ". Please select another item."}));
    // one.txt was offered twice, yet it is never granted.
    EXPECT_FALSE(m_grants.isGranted(in("one.txt")));

    m_desktop.unreadable = {root()};
    // The unreadable root folder raises a fourth alert. The reopened chooser is cancelled, so the
    // answer is null.
    m_desktop.choices = {std::vector<std::string>{urlOf(root())}, std::nullopt};
    EXPECT_EQ(ask(m_handler, "selectFolder").text, kNull);
    EXPECT_EQ(m_desktop.alerts.size(), 4u);
}

struct DropCase {
    const char* name;
    std::vector<std::string> dropped; // below the test's folder
    std::vector<std::string> files;   // fileListing()
    // null means the member must be missing, since get() falls back to null.
    Json::Value directoryName;        // null: left out
    Json::Value summary;              // null: left out
    std::vector<std::string> warned;  // child warnings, below the test's folder
};

// The drops, over the same tree plus drops/a/{b,bc}/*.txt.
TEST_F(FileHandleChooserTest, ADropListsEachFileOnceWithNamesForTheTransfer)
{
    makeFolder(m_dir.file("drops"));
    makeFolder(m_dir.file("drops/a"));
    makeFolder(m_dir.file("drops/a/b"));
    makeFolder(m_dir.file("drops/a/bc"));
    fv_test::writeFile(m_dir.file("drops/a/b/in-b.txt"), "b");
    fv_test::writeFile(m_dir.file("drops/a/bc/in-bc.txt"), "bc");
    const std::vector<std::string> rootFiles{"-|linked.txt",   "-|old.txt",    "-|one.txt",  "-|two.txt",
                                             "-|" + kNonAscii, "x/y|four.txt", "x|three.txt"};
    // A file inside a dropped folder is listed once and warned as a child. "b" and "bc" are
    // separate, since insideness goes by component. A dropped folder's entries use its name as
    // path. Only a single folder gets directoryName. The summary is the sole item's name or the
    // shared parent's name, else null. A missing item is skipped and logged.
    const DropCase cases[] = {
        {"a folder and a file inside it",
         {"root/one.txt", "root"},
         rootFiles,
         Json::Value(),
         Json::Value(),
         {"root/one.txt"}},
        {"one folder", {"root/x"}, {"-|three.txt", "y|four.txt"}, "x", "x", {}},
        {"one file", {"root/two.txt"}, {"-|two.txt"}, Json::Value(), "two.txt", {}},
        {"files of one folder",
         {"root/two.txt", "root/one.txt"},
         {"-|one.txt", "-|two.txt"},
         Json::Value(),
         "root",
         {}},
        {"files of two folders",
         {"root/two.txt", "other/five.txt"},
         {"-|five.txt", "-|two.txt"},
         Json::Value(),
         Json::Value(),
         {}},
        {"two folders of one folder",
         {"drops/a/bc", "drops/a/b"},
         {"bc|in-bc.txt", "b|in-b.txt"},
         Json::Value(),
         "a",
         {}},
        {"a missing first item", {"gone", "root/two.txt"}, {"-|two.txt"}, Json::Value(), "two.txt", {}},
        {"a hidden file inside a dropped folder is its own item",
         {"root", "root/.hidden.txt"},
         [&] {
             // The hidden file, dropped as its own item, is listed, although hidden files found
             // inside the dropped folder are not.
             auto files = rootFiles;
             files.insert(files.begin(), "-|.hidden.txt");
             return files;
         }(),
         Json::Value(),
         Json::Value(),
         {}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the log written during this case is searched below.
        const std::string logBefore = logText();
        std::vector<std::string> paths;
        for (const std::string& item : c.dropped)
            paths.push_back(m_dir.file(item));
        ASSERT_TRUE(dropFiles(m_handler, paths));

        const Json::Value drop = reply(m_handler, "handleDrop");

        EXPECT_EQ(fileListing(drop["files"]), c.files);
        EXPECT_EQ(drop.get("directoryName", Json::Value()), c.directoryName);
        EXPECT_EQ(drop.get("summary", Json::Value()), c.summary);
        // A query's answer has no "complete" member; that member belongs to hand-overs.
        EXPECT_FALSE(drop.isMember("complete"));
        const std::string log = logText().substr(logBefore.size());
        for (const std::string& child : c.warned) {
            EXPECT_NE(log.find("Handling files drop: Item " + m_dir.file(child) + " is a child of another item."),
                      std::string::npos)
                << log;
        }
        // A child warning appears exactly when the case expects one.
        EXPECT_EQ(log.find("is a child of another item") != std::string::npos, !c.warned.empty()) << log;
        for (const Json::Value& file : drop["files"]) {
            std::string path;
            // Each listed file is checked as granted under the path its URL converts back to.
            ASSERT_TRUE(ferrovan::fileUrlToPath(file["fileURL"].asString(), path));
            EXPECT_TRUE(m_grants.isGranted(path)) << path;
        }
    }
    // The dropped item that did not exist is logged by its path.
    EXPECT_NE(logText().find("FileHandleChooser: handleDrop is not able to locate file " + m_dir.file("gone")),
              std::string::npos);
}

// Only a drop is the user's: a drag that enters and leaves (or is cancelled) hands nothing over and
// grants nothing. A drop is handed to the page once; another drag that only passes, or a page
// fragment dropped meanwhile, leaves it in place.
TEST_F(FileHandleChooserTest, OnlyADropIsHandedOverAndOnce)
{
    // Asking with nothing dropped answers null and logs that no files were dragged.
    EXPECT_EQ(ask(m_handler, "handleDrop").text, kNull);
    EXPECT_NE(logText().find("FileHandleChooser: handleDrop method called, but no files where previously dragged!"),
              std::string::npos);

    // A drag that is accepted but never dropped hands nothing over and grants nothing.
    const ferrovan::DragRecord passing = filesRecord({in("two.txt")});
    EXPECT_TRUE(drag(m_handler).filesDragged(passing)) << "it would be taken, were it dropped";
    EXPECT_EQ(ask(m_handler, "handleDrop").text, kNull);
    EXPECT_FALSE(m_grants.isGranted(in("two.txt")));

    ASSERT_TRUE(dropFiles(m_handler, {in("one.txt")}));
    EXPECT_TRUE(drag(m_handler).filesDragged(passing));
    // Fragment and Other drags are refused, and dropping them does not replace the pending files
    // drop.
    for (const ferrovan::DragKind kind : {ferrovan::DragKind::Fragment, ferrovan::DragKind::Other}) {
        EXPECT_FALSE(drag(m_handler).filesDragged(ferrovan::DragRecord{kind, Poco::Any()}));
        drag(m_handler).dragDropped(ferrovan::DragRecord{kind, Poco::Any()});
    }

    EXPECT_EQ(fileListing(reply(m_handler, "handleDrop")["files"]), std::vector<std::string>{"-|one.txt"});
    // A drop is handed over once; asking again answers null.
    EXPECT_EQ(ask(m_handler, "handleDrop").text, kNull);
    EXPECT_TRUE(m_grants.isGranted(in("one.txt")));
    EXPECT_FALSE(m_grants.isGranted(in("two.txt")));
}

// Files the shell hands over reach the page's drop function in a later turn, with the hand-over's
// flags, as long as there is a page.
TEST_F(FileHandleChooserTest, HandedOverFilesReachThePageWithTheirFlags)
{
    drag(m_handler).filesDropped({in("one.txt")}, false, true); // no browser yet: nothing happens

    const fvcef::CefRefPtr<fv_test::FakeFrame> frame(new fv_test::FakeFrame("http://127.0.0.1:8765/app"));
    const fvcef::CefRefPtr<fv_test::FakeBrowser> browser(new fv_test::FakeBrowser(frame));
    ferrovan::QueryHandlerContext context;
    context.browser = browser;
    m_handler.setContext(context);

    // The second argument comes out as "complete" and the third as "defer". The first call gives
    // complete true and defer false; the second gives the reverse.
    drag(m_handler).filesDropped({m_dir.file("other"), in("one.txt")}, true, false);
    // This hand-over lists the root folder, three.txt only once although it is inside root, skips
    // the missing gone, and lists .hidden.txt because it was given as its own item.
    drag(m_handler).filesDropped({root(), in("x/three.txt"), in("gone"), in(".hidden.txt")}, false, true);
    ASSERT_TRUE(m_page.runUntil([&] { return frame->scripts().size() >= 2; }));
    // drain runs whatever tasks are left, so a late third script would be counted.
    m_page.drain();

    // Each script wraps the page call in setTimeout with 0, so the page runs it in a later turn.
    const std::string prefix = "setTimeout(function() { window._fileHandleChooser_handleDropFiles(";
    const std::string suffix = ")}, 0);";
    ASSERT_EQ(frame->scripts().size(), 2u);
    std::vector<Json::Value> drops;
    for (const std::string& script : frame->scripts()) {
        ASSERT_EQ(script.compare(0, prefix.size(), prefix), 0) << script;
        ASSERT_EQ(script.compare(script.size() - suffix.size(), suffix.size(), suffix), 0) << script;
        const std::string text = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
        EXPECT_EQ(text.find('\n'), std::string::npos) << "compact: the page reads an object, not the text";
        drops.push_back(parseJson(text));
    }
    EXPECT_EQ(fileListing(drops[0]["files"]), (std::vector<std::string>{"-|five.txt", "-|one.txt"}));
    EXPECT_EQ(drops[0]["complete"], true);
    EXPECT_EQ(drops[0]["defer"], false);
    EXPECT_EQ(fileListing(drops[1]["files"]),
              (std::vector<std::string>{"-|.hidden.txt", "-|linked.txt", "-|old.txt", "-|one.txt", "-|two.txt",
                                        "-|" + kNonAscii, "x/y|four.txt", "x|three.txt"}));
    EXPECT_EQ(drops[1]["complete"], false);
    EXPECT_EQ(drops[1]["defer"], true);
    // Items of different folders give neither summary nor directoryName.
    EXPECT_FALSE(drops[1].isMember("summary"));
    EXPECT_FALSE(drops[1].isMember("directoryName"));
    EXPECT_EQ(ask(m_handler, "handleDrop").text, kNull) << "a hand-over leaves nothing for the page to ask";

    // A browser without a frame: this hand-over reaches no page, so the count of scripts stays 2.
    const fvcef::CefRefPtr<fv_test::FakeBrowser> gone(new fv_test::FakeBrowser(nullptr));
    context.browser = gone;
    m_handler.setContext(context);
    drag(m_handler).filesDropped({in("one.txt")}, false, true);
    // Listed in order: once a later drop is answered, the hand-over's listing has ended too.
    ASSERT_TRUE(dropFiles(m_handler, {in("two.txt")}));
    EXPECT_EQ(fileListing(reply(m_handler, "handleDrop")["files"]), std::vector<std::string>{"-|two.txt"});
    EXPECT_EQ(frame->scripts().size(), 2u);
}

// A listing of more files than a grant merges reaches the page as the text its query always
// received (compact JSON and a line feed), answered once, with every file granted beside what was
// granted before; a hand-over of the same folder reaches the page in compact turns. While a listing
// runs, the handler's other queries are answered.
TEST_F(FileHandleChooserTest, ALargeListingArrivesReadyWithEveryFileGranted)
{
    constexpr int kFiles = 5000;
    const std::string folder = m_dir.file("large");
    makeFolder(folder);
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(folder + "/f" + std::to_string(i) + ".txt");
        fv_test::writeFile(files.back(), "x");
    }
    // A file granted before the drop must still be granted after the large grant.
    m_desktop.choices = {std::vector<std::string>{urlOf(in("one.txt"))}};
    ASSERT_EQ(reply(m_handler, "selectFiles")["files"].size(), 1u);

    ASSERT_TRUE(dropFiles(m_handler, {folder}));
    const QueryAnswer dropped = ask(m_handler, "handleDrop");
    ASSERT_TRUE(dropped.success) << dropped.text;
    const Json::Value drop = parseJson(dropped.text);
    // The only line feed is the last character, so the JSON itself is compact.
    EXPECT_EQ(dropped.text.find('\n'), dropped.text.size() - 1) << "compact, then a line feed";
    EXPECT_EQ(drop["files"].size(), static_cast<Json::ArrayIndex>(kFiles));
    EXPECT_EQ(drop["directoryName"], "large");
    const auto allGranted = [&] {
        return std::all_of(files.begin(), files.end(),
                           [&](const std::string& file) { return m_grants.isGranted(file); });
    };
    EXPECT_TRUE(allGranted());
    EXPECT_TRUE(m_grants.isGranted(in("one.txt")));

    const fvcef::CefRefPtr<fv_test::FakeFrame> frame(new fv_test::FakeFrame("http://127.0.0.1:8765/app"));
    ferrovan::QueryHandlerContext context;
    context.browser = new fv_test::FakeBrowser(frame);
    m_handler.setContext(context);
    fv_test::HoldGate listing;
    // The listing hook blocks the hand-over's listing on entry until the gate opens. It is given
    // the listing's stop flag.
    m_desktop.listingEnters = [&](const std::string&, const std::atomic<bool>& stop) { listing.hold(&stop); };
    drag(m_handler).filesDropped({folder}, true, false);
    ASSERT_TRUE(m_page.runUntil([&] { return listing.held(); }));
    // A hand-over keeps nothing for handleDrop, so this null answer shows the handler still
    // answers while its listing is held.
    EXPECT_EQ(ask(m_handler, "handleDrop").text, kNull) << "answered while the listing is held";
    listing.open();
    ASSERT_TRUE(m_page.runUntil([&] { return !frame->scripts().empty(); }));
    m_page.drain();

    // In turns the page runs one by one, none of more than 1000 entries: the holder, the parts in
    // order, then the one call with them all.
    const std::vector<std::string>& scripts = frame->scripts();
    // 2 + (5000 + 999) / 1000 = 2 + 5 = 7 scripts: the holder, five parts of at most 1000 entries
    // each, and the final call.
    ASSERT_EQ(scripts.size(), 2u + (kFiles + 999) / 1000);
    Json::Value handedOver(Json::arrayValue);
    // The first and last scripts are skipped. Each part's array runs from the ", [" to the last
    // ");".
    for (std::size_t i = 1; i + 1 < scripts.size(); ++i) {
        const std::string& script = scripts[i];
        EXPECT_EQ(script.find('\n'), std::string::npos);
        const std::string::size_type begin = script.find(", [");
        ASSERT_NE(begin, std::string::npos) << script.substr(0, 200);
        const Json::Value part = parseJson(script.substr(begin + 2, script.rfind(");") - begin - 2));
        EXPECT_LE(part.size(), 1000u);
        for (const Json::Value& entry : part)
            handedOver.append(entry);
    }
    EXPECT_EQ(handedOver, drop["files"]);
    // Only the last script calls the page's drop function, and only once.
    for (std::size_t i = 0; i + 1 < scripts.size(); ++i)
        EXPECT_EQ(fv_test::occurrences(scripts[i], "handleDropFiles"), 0);
    EXPECT_EQ(fv_test::occurrences(scripts.back(), "handleDropFiles"), 1);
    EXPECT_NE(scripts.back().find("\"complete\":true"), std::string::npos);
    EXPECT_TRUE(allGranted());
}

// A hand-over takes what a drop would: regular files and folders, never the kernel's own items
// (a process's environment reads as a regular file), which are left out with their count.
TEST_F(FileHandleChooserTest, AHandOverTakesNoItemOfTheSystem)
{
    const fvcef::CefRefPtr<fv_test::FakeFrame> frame(new fv_test::FakeFrame("http://127.0.0.1:8765/app"));
    ferrovan::QueryHandlerContext context;
    context.browser = new fv_test::FakeBrowser(frame);
    m_handler.setContext(context);
    // Six items of the kernel: files, folders and a device, all of which must be left out.
    const std::vector<std::string> system{"/proc/self/environ", "/proc/self",  "/dev/null",
                                          "/dev/shm",           "/sys/kernel", "/dev"};

    std::list<std::string> handedOver(system.begin(), system.end());
    handedOver.push_back(in("one.txt"));
    drag(m_handler).filesDropped(handedOver, true, false);
    ASSERT_TRUE(m_page.runUntil([&] { return !frame->scripts().empty(); }));

    const std::string script = frame->scripts()[0];
    const std::string::size_type begin = script.find('(', script.find("handleDropFiles"));
    const Json::Value drop = parseJson(script.substr(begin + 1, script.rfind(")}") - begin - 1));
    EXPECT_EQ(fileListing(drop["files"]), std::vector<std::string>{"-|one.txt"});
    for (const std::string& path : system)
        EXPECT_FALSE(m_grants.isGranted(path)) << path;
    EXPECT_TRUE(m_grants.isGranted(in("one.txt")));
    // Six system items plus one.txt make the 7 dropped items, 6 of them left out.
    EXPECT_NE(logText().find("handleDrop: 6 of 7 dropped items left out"), std::string::npos) << logText();
}

// A dropped folder grants exactly the files its listing offered at the drop: not the folder, not
// what is not listed there (a pipe, a socket, a sub-folder, hidden items, links that lead out or
// loop), not what is created there afterwards.
TEST_F(FileHandleChooserTest, AFoldersGrantIsExactlyWhatItsListingOffered)
{
    ASSERT_EQ(::mkfifo(in("pipe").c_str(), 0600), 0);
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(unixSocket, 0);
    // Zero-initialised, so with the size check below, the copied path always keeps a terminating
    // zero byte.
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = in("socket");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The pipe and socket exist before the drop, yet the listing still holds only the 7 files seen
    // in the folder test.
    ASSERT_TRUE(dropFiles(m_handler, {root()}));
    const Json::Value drop = reply(m_handler, "handleDrop");
    ASSERT_EQ(drop["files"].size(), 7u);
    fv_test::writeFile(in("after.txt"), "created after the drop");
    makeFolder(in("x/later"));
    fv_test::writeFile(in("x/later/late.txt"), "created after the drop");

    // "" is the dropped folder itself. x and x/y are sub-folders. The name that is not UTF-8 is
    // left out of the listing, so it is not granted.
    const std::vector<std::pair<std::string, bool>> cases{
        {"one.txt", true},
        {"x/y/four.txt", true},
        {"linked.txt", true},
        {"after.txt", false},
        {"x/later/late.txt", false},
        {"pipe", false},
        {"socket", false},
        {"x", false},
        {"x/y", false},
        {"", false},
        {".hidden.txt", false},
        {".hiddenDir/inner.txt", false},
        {"loop/one.txt", false},
        {"out.txt", false},
        {"dangling", false},
        {"bad\xff.txt", false},
    };
    for (const auto& [name, granted] : cases)
        EXPECT_EQ(m_grants.isGranted(in(name)), granted) << name;
    EXPECT_FALSE(m_grants.isGranted(m_dir.file("other/five.txt")));
    ::close(unixSocket);
}

TEST(FileEntryPaths, InsideIsPerComponentAndNamesComeFromTheHoldingFolder)
{
    // Insideness goes by whole components and is case-sensitive. A folder is not inside itself, a
    // trailing slash on the folder is accepted, relative paths work, and an empty folder contains
    // nothing.
    const std::vector<std::tuple<std::string, std::string, bool>> inside{
        {"/a/b/c", "/a/b", true}, {"/a/b/c", "/a/b/", true}, {"/a/bc", "/a/b", false}, {"/a/b", "/a/b", false},
        {"/a/b/", "/a/b", false}, {"/a", "/", true},         {"/", "/", false},        {"/A/b/c", "/a/b", false},
        {"/a/b/c/d", "/a", true}, {"a/b", "a", true},        {"/x", "", false},
    };
    for (const auto& [path, folder, expected] : inside)
        EXPECT_EQ(ferrovan::isInsideFolder(path, folder), expected) << path << " in " << folder;

    // The name of the folder holding the last component. A file directly under root gives "/", and
    // a doubled slash counts as one.
    const std::vector<std::pair<std::string, std::string>> holders{
        {"/a/b/c.txt", "b"}, {"/a/b/", "a"}, {"/c.txt", "/"}, {"/a//b", "a"}};
    for (const auto& [path, name] : holders)
        EXPECT_EQ(ferrovan::containingFolderName(path), name) << path;

    // Counts components, ignoring repeated and trailing slashes; "/" has none.
    const std::vector<std::pair<std::string, std::size_t>> depths{{"/", 0}, {"/a", 1}, {"/a/b/", 2}, {"//a//b", 2}};
    for (const auto& [path, depth] : depths)
        EXPECT_EQ(ferrovan::pathDepth(path), depth) << path;
}

} // namespace
