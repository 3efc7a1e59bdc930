/*
 * Drives FerrovanApplicationBase's start-up and shutdown through a subclass whose overridden
 * hooks, and the recording runtime it creates, all append their names to one shared `steps`
 * vector, so each test can compare the exact order of a run. The fixture points XDG_DATA_HOME at a
 * fresh temporary folder, so the data folder and its fv_app.log are the test's own; tests read
 * that log and check the position of banners and failures. Public fields on the application steer
 * the instance guard, the hand-over and what happens inside the message loop, and must be set
 * before run(). Restart tests use FV_RECORD_ARGS as the executable and read back the argument
 * files the restarted program leaves in FV_RECORD_ARGS_DIR.
 */
#include "app/shell/FixedBundleInfo.h"
#include "app/shell/LogFileTestSupport.h"
#include "app/shell/RecordingAppRuntime.h"
#include "app/shell/ScopedVariable.h"
#include "support/fixtures/ChildProcess.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include "browser/ApplicationMenuController.h"
#include "shell/AlertDialog.h"
#include "shell/AppBundleInfo.h"
#include "shell/AppEnvironment.h"
#include "shell/AppExitFlags.h"
#include "shell/AppRuntime.h"
#include "shell/ClearAppDataWindow.h"
#include "shell/CommandLineParser.h"
#include "shell/ConfirmDialog.h"
#include "shell/FerrovanApplicationBase.h"
#include "shell/FileDescriptor.h"
#include "shell/Logger.h"

#include <Poco/File.h>
#include <Poco/Glob.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace fv_test;
using ferrovan::AppExitFlags;
using ferrovan::CommandLineArguments;
using ferrovan::FerrovanApplicationBase;
using ferrovan::IAppBundleInfo;
using ferrovan::IAppRuntime;

namespace {

using Steps = std::vector<std::string>;

// Each hook records a step rather than doing its real work; with `starts` false the runtime's
// initialize reports failure, which the no-display test uses.
class RecordingApplication : public FerrovanApplicationBase {
public:
    RecordingApplication(const CommandLineArguments& arguments, const std::string& executablePath, bool starts = true)
        : FerrovanApplicationBase(arguments, executablePath), m_starts(starts)
    {
    }
    Steps steps;
    // Runs inside the message loop with this application, so a test can queue exit flags or drive
    // the menu from within a run; left empty, nothing happens there.
    std::function<void(RecordingApplication&)> inLoop;
    // What acquireInstanceGuard reports; false sends the run to handOverToRunningInstance instead
    // of starting.
    bool guardHeld = true;
    // Returned by the hand-over; the tests expect run() to return it unchanged.
    int handOverExit = 0;
    std::string handOverLine; // logged by the hand-over; empty: none
    using FerrovanApplicationBase::environment;
    using FerrovanApplicationBase::exitFlags;

protected:
    std::unique_ptr<IAppBundleInfo> createBundleInfo() override
    {
        steps.push_back("bundle");
        return std::make_unique<FixedBundleInfo>();
    }
    std::unique_ptr<IAppRuntime> createRuntime() override
    {
        // The runtime appends its "runtime.*" steps to this same vector, which is how one list
        // shows the application's and the runtime's calls interleaved.
        auto runtime = std::make_unique<RecordingAppRuntime>(steps);
        runtime->initializeResult = m_starts;
        // inLoop is read when the loop runs, not here, so tests may assign it after construction.
        runtime->duringLoop = [this] {
            if (inLoop)
                inLoop(*this);
        };
        return runtime;
    }
    bool acquireInstanceGuard() override
    {
        steps.push_back("guard");
        return guardHeld;
    }
    int handOverToRunningInstance() override
    {
        steps.push_back("handOver");
        // Goes through the delayed logger so the test can see where delayed lines end up when the
        // run hands over and never opens the log.
        if (!handOverLine.empty())
            ferrovan::logLine(&delayedLogger(), Poco::Message::PRIO_ERROR, handOverLine);
        return handOverExit;
    }
    void showStartMessage(const std::string& text, int alertType) override
    {
        // The alert type and text are recorded instead of showing a box, so a test can match the
        // whole message.
        steps.push_back("startMessage " + std::to_string(alertType) + ": " + text);
    }
    void afterCommandLineCommands() override { steps.push_back("afterCommandLineCommands"); }
    void createMenuController() override { steps.push_back("menu"); }
    void createCefApp() override { steps.push_back("cefApp"); }
    bool beforeMessageLoop() override
    {
        steps.push_back("beforeMessageLoop");
        return true;
    }
    void afterMessageLoop() override { steps.push_back("afterMessageLoop"); }

private:
    bool m_starts;
};

// m_home is declared before m_dataHome because the latter's initializer reads m_home.path();
// member order decides the order of construction.
class FerrovanApplicationTest : public ::testing::Test {
protected:
    // Assumes the data folder is "Ferrovan" under XDG_DATA_HOME, as the fixture sets it.
    std::string dataFile(const std::string& name) const { return m_home.path() + "/Ferrovan/" + name; }
    std::vector<std::string> logLines() const { return linesOf(readFile(dataFile("fv_app.log"))); }
    // The index of the only line holding `text`; -1 when none or more than one does.
    long onlyLine(const std::string& text) const
    {
        // The log is read again on each call, so a check sees what the run has written so far.
        const std::vector<std::string> lines = logLines();
        long found = -1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) == std::string::npos)
                continue;
            // A second match returns -1 at once: with lines "a", "x b", "x c" and text "x", found
            // becomes 1 and the third line returns -1. A check for >= 0 therefore also proves the
            // line was logged only once.
            if (found >= 0)
                return -1;
            found = static_cast<long>(i);
        }
        return found;
    }

    TempDir m_home;
    ScopedVariable m_dataHome{"XDG_DATA_HOME", m_home.path().c_str()};
    ScopedVariable m_testMode{"FV_TEST_MODE", nullptr};
    TempDir m_records;
    CommandLineArguments m_arguments;
};

// The run's steps up to the toolkit's start, then `rest`.
Steps startSteps(const Steps& rest)
{
    // The steps every start records when it gets as far as the toolkit: bundle info, the guard,
    // command-line commands, menu, browser app, then the runtime's process check and initialize.
    Steps steps{"bundle",
                "guard",
                "afterCommandLineCommands",
                "menu",
                "cefApp",
                "runtime.executeProcess",
                "runtime.initialize"};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// The arguments of the one program started with its records in `records` (its path first), once
// it has ended; empty when none was started.
std::vector<std::string> argumentsRecordedIn(const TempDir& records)
{
    std::set<std::string> started;
    const bool recorded = waitUntil(
        [&] {
            // Cleared before each glob because glob adds to the set, and a name from an earlier
            // poll must not stay.
            started.clear();
            Poco::Glob::glob(records.path() + "/args.*", started);
            // A name holding ".part" is a file still being written; the set is sorted, so only the
            // first name is checked.
            return !started.empty() && started.begin()->find(".part") == std::string::npos;
        },
        60000);
    if (!recorded)
        return {};
    // More than one file would mean the program was started more than once.
    EXPECT_EQ(1u, started.size());
    const std::string& file = *started.begin();
    // The pid is the name's last dotted part, for example "args.4711" gives 4711; the child must
    // exit with 0 within 20 s.
    EXPECT_EQ(std::optional<int>(0),
              waitForChild(std::stoi(file.substr(file.rfind('.') + 1)), std::chrono::seconds(20)));
    return linesOf(readFile(file));
}

// Answers yes at once, and ask calls back synchronously, so a clear started from the menu goes on
// within the same loop callback.
class AgreeingConfirmDialog : public ferrovan::IConfirmDialog {
public:
    bool confirm(const std::string&, int) override { return true; }
    void ask(const std::string&, int, std::function<void(bool)> answered) override { answered(true); }
};

const char* const kStarting = "******************* Starting Ferrovan *******************";
const char* const kExiting = "******************* Exiting Ferrovan *******************";

} // namespace

TEST_F(FerrovanApplicationTest, RunsItsStepsInOrderAndLogsEachBannerOnce)
{
    Watchdog watchdog("application run");
    // A reset command gives the delayed log a line to replay.
    Poco::File(m_home.path() + "/Ferrovan").createDirectories();
    // A settings file for reset kind 4 to remove, whose absence the test checks afterwards.
    writeFile(dataFile("fv_settings.json"), "{}");
    m_arguments.dataKinds = {4};
    RecordingApplication application(m_arguments, "/nonexistent/Ferrovan");

    EXPECT_EQ(0, application.run());

    const Steps expected =
        startSteps({"beforeMessageLoop", "runtime.runMessageLoop", "afterMessageLoop", "runtime.shutdown"});
    EXPECT_EQ(expected, application.steps);
    EXPECT_FALSE(Poco::File(dataFile("fv_settings.json")).exists());
    // The removal runs before the log opens, so it is replayed with the "[DELAYED] " prefix, and
    // must come before the start banner.
    const long removed = onlyLine("[DELAYED] ");
    const long starting = onlyLine(kStarting);
    const long initializing = onlyLine("Initializing fv-transfers!");
    const long exiting = onlyLine(kExiting);
    ASSERT_GE(removed, 0);
    EXPECT_NE(std::string::npos, logLines()[static_cast<std::size_t>(removed)].find("Removing file: "));
    // The chain removed < starting < initializing < exiting pins the order of the run's banners in
    // one log.
    EXPECT_LT(removed, starting);
    EXPECT_LT(starting, initializing);
    EXPECT_LT(initializing, exiting);
}

TEST_F(FerrovanApplicationTest, WithoutAToolkitNoLoopRunsButTheShutdownHalfDoes)
{
    Watchdog watchdog("application without a display");
    // false makes the runtime's initialize fail, as it would without a display.
    RecordingApplication application(m_arguments, "/nonexistent/Ferrovan", false);

    EXPECT_EQ(FerrovanApplicationBase::kExitNoDisplay, application.run());

    // Neither beforeMessageLoop nor the loop runs, yet runtime.shutdown still does and the exiting
    // banner is still logged.
    const Steps expected = startSteps({"runtime.shutdown"});
    EXPECT_EQ(expected, application.steps);
    EXPECT_GE(onlyLine("Unable to start the user interface"), 0);
    EXPECT_GE(onlyLine(kExiting), 0);
}

// The data and the log are the running instance's: a start that finds it touches neither.
TEST_F(FerrovanApplicationTest, AStartThatFindsAnotherInstanceOnlyHandsOver)
{
    Watchdog watchdog("application handing over");
    Poco::File(m_home.path() + "/Ferrovan").createDirectories();
    writeFile(dataFile("fv_settings.json"), "{}");
    m_arguments.dataKinds = {4};
    RecordingApplication application(m_arguments, "/nonexistent/Ferrovan");
    application.guardHeld = false;
    application.handOverExit = FerrovanApplicationBase::kExitInstanceUnreachable;

    EXPECT_EQ(FerrovanApplicationBase::kExitInstanceUnreachable, application.run());

    // The run stops right after the hand-over: the reset command never runs, the settings survive
    // and no log file is made.
    EXPECT_EQ(Steps({"bundle", "guard", "handOver"}), application.steps);
    EXPECT_TRUE(Poco::File(dataFile("fv_settings.json")).exists());
    EXPECT_FALSE(Poco::File(dataFile("fv_app.log")).exists());
}

// Sends what std::cerr gets to a string for the scope.
class CapturedStderr {
public:
    // m_text is declared before m_old, so it exists when its buffer is handed to std::cerr here;
    // the destructor puts the old buffer back.
    CapturedStderr() : m_old(std::cerr.rdbuf(m_text.rdbuf())) {}
    ~CapturedStderr() { std::cerr.rdbuf(m_old); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

// The delayed lines of a start that hands over go to stderr, the log being the other instance's;
// the command line's warnings are there already, from the parse.
TEST_F(FerrovanApplicationTest, AHandOverRepeatsNoWarningOfTheCommandLineOnStderr)
{
    Watchdog watchdog("hand-over's stderr");
    const std::string warning = "ferrovan::CommandLineParser::parse: Ignoring unknown argument \"--x\"";
    m_arguments.warnings = {warning};
    RecordingApplication application(m_arguments, "/nonexistent/Ferrovan");
    application.guardHeld = false;
    application.handOverExit = FerrovanApplicationBase::kExitInstanceUnreachable;
    application.handOverLine = "Failed to reach the running instance: no bus";
    CapturedStderr captured;

    EXPECT_EQ(FerrovanApplicationBase::kExitInstanceUnreachable, application.run());

    // The warning is only set on the arguments here, so none may reach stderr, while the
    // hand-over's own delayed line must appear exactly once.
    EXPECT_EQ(0, occurrences(captured.text(), warning)) << captured.text();
    EXPECT_EQ(1, occurrences(captured.text(), application.handOverLine)) << captured.text();
}

// A window over a folder whose transfers another process runs could transfer nothing.
TEST_F(FerrovanApplicationTest, ADataFolderThatAnotherProcessRunsEndsTheStartBeforeAnyWindow)
{
    Watchdog watchdog("data folder in use");
    const std::string folder = m_home.path() + "/Ferrovan";
    Poco::File(folder).createDirectories();
    // Its own open file: to the kernel as good as another process's.
    ferrovan::FileDescriptor other(::open((folder + "/fv_transfers.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // LOCK_NB makes the test fail at once rather than block if the lock cannot be taken.
    ASSERT_EQ(0, ::flock(other.get(), LOCK_EX | LOCK_NB));
    RecordingApplication application(m_arguments, "/nonexistent/Ferrovan");

    EXPECT_EQ(FerrovanApplicationBase::kExitNoDataFolder, application.run());

    const std::string told =
        "Another Ferrovan process is using the data folder " + folder + ". Close it, then start Ferrovan again.";
    // The start ends after the command-line commands with an error alert; menu, browser app and
    // runtime never run.
    const Steps expected{"bundle", "guard", "afterCommandLineCommands",
                         "startMessage " + std::to_string(ferrovan::kErrorAlert) + ": " + told};
    EXPECT_EQ(expected, application.steps);
    const long starting = onlyLine(kStarting);
    ASSERT_GE(starting, 0);
    // The failure and the exiting banner are both logged after the start banner, so the log was
    // open when the folder was refused.
    EXPECT_LT(starting, onlyLine("Failed to initialize fv-transfers: " + told));
    EXPECT_LT(starting, onlyLine(kExiting));
}

// Each case holds for root too, who may write anywhere: the program's own test has those that
// rest on permissions (DataFolderProgramTest).
TEST_F(FerrovanApplicationTest, ADataFolderThatCannotBeUsedEndsTheStartBeforeAnyWindowAndSaysWhy)
{
    Watchdog watchdog("unusable data folder");
    const std::string home = m_home.path();
    const struct {
        const char* name;
        std::string dataHome;
        std::vector<std::string> folders; // below the test's home, as is the file
        const char* plainFile;            // null: none
        int error;
        Steps stepsBefore;
    } cases[] = {
        {"no folder can be made there", "/proc/fv-no-such-folder", {}, nullptr, ENOENT, {"bundle"}},
        {"a plain file in its place", home + "/plain", {"plain"}, "plain/Ferrovan", ENOTDIR, {"bundle"}},
        {"neither the log nor the database opens",
         home + "/parts",
         {"parts/Ferrovan/fv_app.log", "parts/Ferrovan/fv_transfers_v8.db"},
         nullptr,
         EISDIR,
         {"bundle", "guard", "afterCommandLineCommands"}},
    };
    // Every case builds its folders under the same m_home, each under its own name.
    for (const auto& c : cases) {
        for (const std::string& name : c.folders)
            Poco::File(home + "/" + name).createDirectories();
        if (c.plainFile != nullptr)
            writeFile(home + "/" + c.plainFile, "not a folder");
        ScopedVariable dataHome("XDG_DATA_HOME", c.dataHome.c_str());
        RecordingApplication application(m_arguments, "/nonexistent/Ferrovan");

        EXPECT_EQ(FerrovanApplicationBase::kExitNoDataFolder, application.run()) << c.name;

        const std::string told =
            "Ferrovan cannot use its data folder " + c.dataHome + "/Ferrovan: " + std::strerror(c.error) + ".";
        const std::string message = "startMessage " + std::to_string(ferrovan::kErrorAlert) + ": " + told;
        const Steps& steps = application.steps;
        // All steps but the last must match stepsBefore and the last must begin with the message.
        // The first two cases end after "bundle", before the guard; the third, where fv_app.log
        // and the database are folders (EISDIR), ends after the command-line commands.
        EXPECT_EQ(c.stepsBefore, Steps(steps.begin(), steps.end() - (steps.empty() ? 0 : 1))) << c.name;
        EXPECT_EQ(message, steps.empty() ? std::string() : steps.back().substr(0, message.size())) << c.name;
    }
}

// Queued restarts start the program once, after the library has ended and while the log
// still takes the outcome.
TEST_F(FerrovanApplicationTest, ARestartQueuedDuringTheRunStartsTheProgramOnceAfterShutdown)
{
    Watchdog watchdog("application restart", std::chrono::seconds(90));
    ScopedVariable recordsFolder("FV_RECORD_ARGS_DIR", m_records.path().c_str());
    // The restarted program is the recording executable, which writes its arguments into
    // FV_RECORD_ARGS_DIR.
    RecordingApplication application(m_arguments, FV_RECORD_ARGS);
    application.inLoop = [](RecordingApplication& self) {
        // Two restarts are queued in one loop callback; only one program may start.
        self.exitFlags()->pushFlag(AppExitFlags::kRestart, std::vector<std::string>{"--reset-logs"});
        self.exitFlags()->pushFlag(AppExitFlags::kRestart, std::vector<std::string>{"--reset-settings"});
    };

    EXPECT_EQ(0, application.run());

    std::set<std::string> started;
    ASSERT_TRUE(waitUntil(
        [&] {
            started.clear();
            Poco::Glob::glob(m_records.path() + "/args.*", started);
            return !started.empty() && started.begin()->find(".part") == std::string::npos;
        },
        60000));
    EXPECT_EQ(1u, started.size());
    const std::string arguments = readFile(*started.begin());
    // Both flags' arguments are merged into one start, followed by --wait-for-pid with this
    // process's pid, so the new program waits for this one to end.
    EXPECT_NE(std::string::npos,
              arguments.find("--reset-logs\n--reset-settings\n--wait-for-pid\n" + std::to_string(::getpid()) + "\n"))
        << arguments;
}

struct StartCase {
    const char* name;
    std::vector<const char*> argv; // argv[0] included
    std::vector<std::string> passedOn;
};

struct ClearCase {
    const char* name;
    int dataBits;
    std::vector<std::string> resets;
};

// Clearing data restarts the program as this run was started: the addresses and the update
// choice stay, while the run's own commands (resets, the wait, the browser log's removal) and
// whatever the parser skipped do not come back. An option given twice comes back as the run
// used it.
TEST_F(FerrovanApplicationTest, ClearingDataRestartsWithTheOptionsTheRunWasStartedWith)
{
    Watchdog watchdog("restart keeps the run's options", std::chrono::seconds(120));
    const StartCase starts[] = {
        {"plain", {"Ferrovan"}, {}},
        {"addresses and updates",
         {"Ferrovan", "--app-url", "http://127.0.0.1:9/app", "--rest-endpoint-url", "http://127.0.0.1:9/api",
          "--rest-path", "/rest", "--disable-autoupdate"},
         {"--app-url", "http://127.0.0.1:9/app", "--rest-endpoint-url", "http://127.0.0.1:9/api", "--rest-path",
          "/rest", "--disable-autoupdate"}},
        {"its own clearing commands",
         {"Ferrovan", "--reset-logs", "--app-url", "http://127.0.0.1:9/app", "--remove-cef-log", "--reset-data",
          "--disable-autoupdate", "no"},
         {"--app-url", "http://127.0.0.1:9/app", "--disable-autoupdate", "no"}},
        {"paths",
         {"Ferrovan", "/tmp/first.txt", "--rest-path", "/rest", "/tmp/second file.txt", "relative.txt"},
         {"--rest-path", "/rest"}},
        // No process has that id: the run does not wait.
        {"a wait of its own",
         {"Ferrovan", "--wait-for-pid", "4194305", "--rest-endpoint-url", "http://127.0.0.1:9/api"},
         {"--rest-endpoint-url", "http://127.0.0.1:9/api"}},
        {"an option given twice",
         {"Ferrovan", "--app-url", "http://127.0.0.1:9/first", "--rest-path", "/rest", "--app-url",
          "http://127.0.0.1:9/second"},
         {"--rest-path", "/rest", "--app-url", "http://127.0.0.1:9/second"}},
    };
    // The bits chosen in the clearing window, and the reset options each combination must add, in
    // the order they must appear.
    const ClearCase clears[] = {
        {"logs", ferrovan::IClearAppDataWindow::kLogFiles, {"--reset-logs"}},
        {"everything",
         ferrovan::IClearAppDataWindow::kLocalTransfersDatabase | ferrovan::IClearAppDataWindow::kWebDataAndCache |
             ferrovan::IClearAppDataWindow::kLogFiles | ferrovan::IClearAppDataWindow::kLocalSettings,
         {"--reset-local-db", "--reset-web-cache", "--reset-logs", "--reset-settings"}},
    };
    for (const StartCase& start : starts) {
        for (const ClearCase& clear : clears) {
            SCOPED_TRACE(std::string(start.name) + ", clearing " + clear.name);
            TempDir records;
            ScopedVariable recordsFolder("FV_RECORD_ARGS_DIR", records.path().c_str());
            CommandLineArguments arguments;
            // The real parser fills the arguments, so the test covers what it keeps and skips, not
            // a hand-built list.
            ferrovan::CommandLineParser::parse(static_cast<int>(start.argv.size()), start.argv.data(), arguments);
            RecordingApplication application(arguments, FV_RECORD_ARGS);
            application.inLoop = [&clear](RecordingApplication& self) {
                ferrovan::ApplicationMenuController::Parts parts;
                parts.confirmDialog = [](ferrovan::INativeUiDataHolder*) {
                    return std::make_unique<AgreeingConfirmDialog>();
                };
                // The menu is built inside the loop with this run's exit flags and environment;
                // with the agreeing dialog, onClearAppData queues the restart.
                ferrovan::ApplicationMenuController menu(self.exitFlags(), {self.environment()}, parts);
                menu.setApplication(&self);
                EXPECT_TRUE(menu.onClearAppData(clear.dataBits));
            };

            EXPECT_EQ(0, application.run());

            // Expected order: the executable, the run's kept options, the clearing's resets, then
            // the wait for this process.
            std::vector<std::string> expected{FV_RECORD_ARGS};
            expected.insert(expected.end(), start.passedOn.begin(), start.passedOn.end());
            expected.insert(expected.end(), clear.resets.begin(), clear.resets.end());
            expected.insert(expected.end(), {"--wait-for-pid", std::to_string(::getpid())});
            EXPECT_EQ(expected, argumentsRecordedIn(records));
        }
    }
}

TEST_F(FerrovanApplicationTest, AFailedRestartIsLoggedAndTheRunStillEndsWell)
{
    Watchdog watchdog("failed restart");
    // No program exists at this path, so the queued restart must fail.
    RecordingApplication application(m_arguments, m_home.path() + "/no-such-program");
    application.inLoop = [](RecordingApplication& self) {
        self.exitFlags()->pushFlag(AppExitFlags::kRestart, std::vector<std::string>{"--reset-logs"});
        // A payload of the wrong kind fails its flag alone.
        self.exitFlags()->pushFlag(AppExitFlags::kRestart, 42);
    };

    EXPECT_EQ(0, application.run());

    const long exiting = onlyLine(kExiting);
    const long failed = onlyLine("Failed to restart");
    const long badFlag = onlyLine("Exception caught when handling exit flag");
    ASSERT_GE(exiting, 0);
    // Both failures are logged after the exiting banner, and run() still returns 0, so a failing
    // flag ends neither the run nor the other flags.
    EXPECT_GT(failed, exiting);
    EXPECT_GT(badFlag, exiting);
}
