#include "app/shell/FerrovanProgram.h"
#include "support/fixtures/Watchdog.h"

#include "FvVersion.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

const char* const kStarting = kStartingBanner;
const char* const kExiting = kExitingBanner;

class FerrovanProgramTest : public FerrovanProgram {
protected:
    // Started, then stopped as a desktop session stops it (or as `stop` asks): the whole shutdown
    // runs.
    void runAndStop(const std::string& what, int stop = SIGTERM)
    {
        // A banner of the last run says nothing of this one.
        if (Poco::File(file("fv_app.log")).exists())
            Poco::File(file("fv_app.log")).remove();
        auto program = start({});
        ASSERT_TRUE(waitForLog(kStarting)) << what;
        program->signal(stop);
        EXPECT_EQ(0, program->waitExit(60s)) << what;
        EXPECT_NE(std::string::npos, log().find(kExiting)) << what;
    }
    // As start, through a shell that sends the program's stderr to `errorPath`: its stdout goes to
    // `outputPath` alone.
    std::unique_ptr<ChildProcess> startApart(std::vector<std::string> arguments, ChildProcess::Environment environment,
                                             const std::string& outputPath, const std::string& errorPath)
    {
        std::vector<std::string> viaShell{"-c", "error=$1; shift; exec \"$0\" \"$@\" 2>\"$error\"", FV_PROGRAM,
                                          errorPath};
        viaShell.insert(viaShell.end(), arguments.begin(), arguments.end());
        return start(std::move(viaShell), std::move(environment), outputPath, "/bin/sh");
    }
};

// Every file and folder below `folder`, itself left out.
std::vector<std::string> entriesBelow(const std::string& folder)
{
    std::vector<std::string> found;
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        found.push_back(path);
        if (Poco::File(path).isDirectory() && !Poco::File(path).isLink()) {
            const std::vector<std::string> deeper = entriesBelow(path);
            found.insert(found.end(), deeper.begin(), deeper.end());
        }
    }
    return found;
}

} // namespace

// A restart that clears data waits for the program it replaces, and only then removes what
// was asked: the database with its side files and every log, but nothing else.
TEST_F(FerrovanProgramTest, ARestartThatClearsDataWaitsForTheRunningProgramFirst)
{
    Watchdog watchdog("restart clearing data", 110s);
    const std::vector<std::string> removed{
        "fv_transfers_v8.db", "fv_transfers_v8.db-wal", "fv_transfers_v8.db-shm", "fv_app.log.0",
        "browser.log",        "fv_transfers.log"};
    const auto oldContent = [](const std::string& name) {
        return name == "browser.log" ? std::string(3 * 1024 * 1024, 'b') : name;
    };
    for (const std::string& name : removed)
        writeFile(file(name), oldContent(name));
    writeFile(file("fv_app.log"), "an older run\n");
    writeFile(file("fv_settings.json"), "{\"autoUpdatesEnabled\": false}");
    Poco::File(file("WebData")).createDirectories();
    writeFile(file("WebData/x"), "x");

    auto first = start({});
    ASSERT_TRUE(waitForLog(kStarting));
    auto second = start({"--reset-logs", "--reset-local-db", "--wait-for-pid", std::to_string(first->pid())});
    std::this_thread::sleep_for(1s);
    for (const std::string& name : removed)
        EXPECT_TRUE(Poco::File(file(name)).exists()) << name << " went while its program ran";
    EXPECT_FALSE(second->waitExit(0ms));

    first->signal(SIGTERM);
    ASSERT_EQ(0, first->waitExit(60s));
    // One read for the whole condition: between reads the old log may go.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string text = log();
            return text.find(kStarting) != std::string::npos && text.find("an older run") == std::string::npos &&
                   text.find(kExiting) == std::string::npos;
        },
        60000));
    // The running program may already have made its own database and logs in their place.
    for (const std::string& name : removed)
        EXPECT_FALSE(Poco::File(file(name)).exists() && readFile(file(name)) == oldContent(name)) << name;
    EXPECT_TRUE(Poco::File(file("fv_settings.json")).exists());
    EXPECT_TRUE(Poco::File(file("WebData/x")).exists());
    const std::string text = log();
    const std::size_t replayed = text.find("[DELAYED] ");
    ASSERT_NE(std::string::npos, replayed);
    EXPECT_NE(std::string::npos, text.find("Removing file: " + file("browser.log"))) << text;
    EXPECT_LT(replayed, text.find(kStarting));

    second->signal(SIGTERM);
    EXPECT_EQ(0, second->waitExit(60s));
}

// An older version's web data is in its new places once the program has run: the cookies and
// site data in the data folder, the cache in the cache folder, each move in the log.
TEST_F(FerrovanProgramTest, AnOlderVersionsWebDataIsMovedAtTheFirstStart)
{
    Watchdog watchdog("web data of an older version", 110s);
    Poco::File(file("Cache/WebData/localstorage")).createDirectories();
    writeFile(file("Cache/WebData/localstorage/marker"), "site data");
    // An empty file is an empty SQLite database.
    writeFile(file("Cache/cookies.sqlite"), "");
    Poco::File(file("Cache/WebCache")).createDirectories();
    writeFile(file("Cache/WebCache/marker"), "cache");

    runAndStop("web data of an older version");
    EXPECT_EQ(readFile(file("WebData/localstorage/marker")), "site data");
    EXPECT_TRUE(Poco::File(file("WebData/cookies.sqlite")).exists());
    EXPECT_EQ(readFile(dataHome() + "/cache/Ferrovan/WebCache/marker"), "cache");
    EXPECT_FALSE(Poco::File(file("Cache")).exists());
    EXPECT_EQ(countInLog("WebDataMigration: Moved "), 3) << log();
}

TEST_F(FerrovanProgramTest, AnyUnusableSettingsFileLeavesTheProgramRunning)
{
    Watchdog watchdog("bad settings files", 110s);
    const std::pair<const char*, std::string> files[] = {
        {"an array", "[]"},
        {"cut short", "{\"window\": {\"top\": 1"},
        {"too large", std::string(10 * 1024 * 1024 + 1, ' ')},
    };
    for (const auto& [what, content] : files) {
        writeFile(file("fv_settings.json"), content);
        runAndStop(what);
    }
}

// Whoever started it reads why it ended, and what it skipped, on stderr as in the log.
TEST_F(FerrovanProgramTest, WithoutADisplayTheProgramEndsWithAnErrorInsteadOfCrashing)
{
    Watchdog watchdog("no display");
    const std::string error = m_outputs.file("stderr.txt");
    auto program = startApart({"--frobnicate"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                              m_outputs.file("stdout.txt"), error);
    EXPECT_EQ(2, program->waitExit(60s));
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("[Error] ")) << text;
    EXPECT_NE(std::string::npos, text.find("Unable to start the user interface")) << text;
    EXPECT_NE(std::string::npos, text.find(kExiting));
    const std::string skipped = "Ignoring unknown argument \"--frobnicate\"";
    EXPECT_NE(std::string::npos, text.find(skipped)) << text;
    const std::string told = readFile(error);
    EXPECT_NE(std::string::npos, told.find("Ferrovan: Unable to start the user interface (is there a display?)\n"))
        << told;
    EXPECT_NE(std::string::npos, told.find(skipped)) << told;
}

// The help and the version need nothing of a session: no display, no bus, no folder of the
// user's, and they make none.
TEST_F(FerrovanProgramTest, HelpAndVersionArePrintedBeforeAnythingStarts)
{
    Watchdog watchdog("help and version", 110s);
    const struct {
        const char* option;
        const char* printed;
    } cases[] = {
        {"--help", "  --wait-for-pid PID"},
        {"-h", "Usage: Ferrovan [OPTION...]\n"},
        {"--version", "Ferrovan " FV_VERSION_STRING "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        TempDir home;
        const std::string output = m_outputs.file("stdout.txt");
        const std::string error = m_outputs.file("stderr.txt");
        const ChildProcess::Environment empty{{"HOME", home.path()},
                                              {"XDG_DATA_HOME", home.file("data")},
                                              {"XDG_CONFIG_HOME", home.file("config")},
                                              {"XDG_CACHE_HOME", home.file("cache")},
                                              {"XDG_RUNTIME_DIR", home.file("runtime")},
                                              {"DISPLAY", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt},
                                              {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
        const std::vector<std::string> arguments{"-c", "exec \"$0\" \"$1\" 2>\"$2\"", FV_PROGRAM, c.option, error};
        ChildProcess program("/bin/sh", arguments, empty, output);

        EXPECT_EQ(0, program.waitExit(60s));
        const std::string printed = readFile(output);
        EXPECT_NE(std::string::npos, printed.find(c.printed)) << printed;
        EXPECT_EQ("", readFile(error));
        EXPECT_EQ(std::vector<std::string>(), entriesBelow(home.path()));
    }
}

// The terminal it was started from closed (SIGHUP): the program stops as the session stops it,
// through the whole shutdown, also when the signal comes before the toolkit watches it.
TEST_F(FerrovanProgramTest, AHangUpEndsTheProgramThroughItsShutdown)
{
    Watchdog watchdog("hang-up", 110s);
    runAndStop("SIGHUP", SIGHUP);
}

// The web application's cache is the user's alone, as the data folder is: 0700 before the page
// writes into it, also where an older version left it open to all.
TEST_F(FerrovanProgramTest, TheCacheFoldersAreTheUsersAlone)
{
    Watchdog watchdog("cache folders", 200s);
    const std::string cache = dataHome() + "/cache/Ferrovan";
    for (const bool leftOpen : {true, false}) {
        const std::string what = leftOpen ? "left 0755 by an older version" : "made afresh";
        if (leftOpen) {
            Poco::File(cache + "/WebCache").createDirectories();
            writeFile(cache + "/WebCache/answer", "x");
            for (const std::string& folder : {cache, cache + "/WebCache"})
                ASSERT_EQ(0, ::chmod(folder.c_str(), 0755));
        } else if (Poco::File(cache).exists()) {
            Poco::File(cache).remove(true);
        }
        runAndStop(what);
        for (const std::string& folder : {cache, cache + "/WebCache"}) {
            struct stat info {};
            ASSERT_EQ(0, ::stat(folder.c_str(), &info)) << what << ": " << folder;
            EXPECT_EQ(0700u, info.st_mode & 07777) << what << ": " << folder;
        }
    }
}

// A help or version that cannot be written (a full disk) fails, and says why on stderr.
TEST_F(FerrovanProgramTest, HelpAndVersionThatCannotBeWrittenFail)
{
    Watchdog watchdog("help and version to a full disk", 110s);
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const std::string error = m_outputs.file("stderr.txt");
        const std::vector<std::string> arguments{"-c", "exec \"$0\" \"$1\" >/dev/full 2>\"$2\"", FV_PROGRAM, option,
                                                 error};
        ChildProcess program("/bin/sh", arguments, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});

        EXPECT_EQ(1, program.waitExit(60s));
        const std::string told = readFile(error);
        EXPECT_NE(std::string::npos, told.find("Ferrovan: cannot write the ")) << told;
        EXPECT_NE(std::string::npos, told.find("No space left on device")) << told;
    }
}
