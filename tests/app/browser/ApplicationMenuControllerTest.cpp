/*
 * Tests ApplicationMenuController's handling of menu items, using fakes for each window, dialog
 * and outside service. Every fake appends to one Script journal as it acts, so a test compares the
 * whole sequence, and the clear-data and confirm fakes take their answers from lists in the same
 * Script. The fixture builds the controller from Parts factories that create these fakes, gives it
 * the recording application, the main window and a navigator lookup, and sends both loggers to a
 * temporary folder. Restarts the controller asks for are read back from the shared AppExitFlags as
 * argument lists.
 */
#include "app/shell/DataFolder.h"
#include "app/shell/FixedBundleInfo.h"
#include "app/shell/LogFileTestSupport.h"
#include "app/shell/ModalDialogFake.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include "browser/ApplicationMenuController.h"
#include "browser/WebAppNavigator.h"
#include "shell/AppExitFlags.h"
#include "shell/ApplicationControllerCallback.h"
#include "shell/FerrovanLogger.h"

#include "core/log/FvTransfersLogger.h"

#include <Poco/Any.h>
#include <Poco/Logger.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace fv_test;
using ferrovan::AppExitFlags;
using ferrovan::ApplicationMenuController;
using ferrovan::CFerrovanLogger;
using ferrovan::IClearAppDataWindow;
using ferrovan::INativeUiDataHolder;

namespace {

using Journal = std::vector<std::string>;
using Arguments = std::vector<std::string>;

class MainWindow : public INativeUiDataHolder {
public:
    // Its own address is its handle, so Script::nameOf can tell the main window apart from other
    // parents.
    void* getNativeWindow() override { return this; }
};

// What the fakes saw, in order, and how they answer.
struct Script {
    Journal journal;
    MainWindow mainWindow;
    // Set only while the clear-data window's modal loop runs, so a dialog opened over it during
    // that time is named after it.
    INativeUiDataHolder* clearDataWindow = nullptr;
    // The clear-data window's OKs, one per try, until the controller lets it close.
    std::vector<int> choices;
    // Answers for confirmations, taken from the front; running out fails the test.
    std::vector<bool> confirmAnswers;
    // Run inside the clear-data window's modal loop, before its choices.
    std::function<void()> whileClearDataShown;

    std::string nameOf(INativeUiDataHolder* window) const
    {
        if (window == &mainWindow)
            return "main window";
        // The null check keeps a null parent from being named the clear-data window when none is
        // shown.
        if (window != nullptr && window == clearDataWindow)
            return "clear-data window";
        return window == nullptr ? "nothing" : "another window";
    }
};

class FakeClearDataWindow : public ModalDialogFake<IClearAppDataWindow> {
public:
    FakeClearDataWindow(ICallback* callback, INativeUiDataHolder* parent, Script& script)
        : m_callback(callback), m_script(script)
    {
        // Recorded when the controller creates the window, before it is shown.
        m_script.journal.push_back("clear-data window over " + script.nameOf(parent));
    }

protected:
    // Offers each scripted choice in turn until the controller's callback lets the window close.
    // The journal line follows the callback, so anything the callback does, such as a confirmation
    // or closing the application, comes first. With choices {6, 4}, 6 keeps the window open and 4
    // closes it; once the choices run out, the window reports that it was not closed.
    bool runModal() override
    {
        m_script.clearDataWindow = this;
        if (m_script.whileClearDataShown)
            m_script.whileClearDataShown();
        bool closes = false;
        for (std::size_t i = 0; i < m_script.choices.size() && !closes; ++i) {
            closes = m_callback->onClearAppData(m_script.choices[i]);
            m_script.journal.push_back("chose " + std::to_string(m_script.choices[i]) +
                                       (closes ? ", window closes" : ", window stays"));
        }
        // Cleared so a later dialog is no longer named after this window.
        m_script.clearDataWindow = nullptr;
        return closes;
    }

private:
    ICallback* m_callback;
    Script& m_script;
};

class FakeConfirm : public ferrovan::IConfirmDialog {
public:
    FakeConfirm(INativeUiDataHolder* parent, Script& script) : m_parent(parent), m_script(script) {}
    bool confirm(const std::string& text, int type) override
    {
        if (m_script.confirmAnswers.empty()) {
            ADD_FAILURE() << "an unexpected confirmation";
            return false;
        }
        const bool yes = m_script.confirmAnswers.front();
        m_script.confirmAnswers.erase(m_script.confirmAnswers.begin());
        // Every confirmation here must be the clear-web-data question, asked with type 1.
        EXPECT_EQ(ApplicationMenuController::kClearWebDataQuestion, text);
        EXPECT_EQ(1, type);
        m_script.journal.push_back("confirm over " + m_script.nameOf(m_parent) + (yes ? ": yes" : ": no"));
        return yes;
    }
    void ask(const std::string& text, int type, std::function<void(bool)> answered) override
    {
        // Answered at once, so the asynchronous path shows in the journal in the same order as the
        // blocking one.
        answered(confirm(text, type));
    }

private:
    INativeUiDataHolder* m_parent;
    Script& m_script;
};

class FakeExplorer : public ferrovan::IOsFileExplorer {
public:
    explicit FakeExplorer(Script& script) : m_script(script) {}
    bool showInFolder(const std::string& path) override
    {
        m_script.journal.push_back("show in folder " + path);
        return true;
    }
    bool open(const std::string& url) override
    {
        m_script.journal.push_back("open " + url);
        return true;
    }

private:
    Script& m_script;
};

class FakeAbout : public ModalDialogFake<ferrovan::IAboutDialog> {
public:
    FakeAbout(INativeUiDataHolder* parent, const std::string& resources, const std::string& version, Script& script)
        : m_script(script)
    {
        m_script.journal.push_back("about over " + script.nameOf(parent) + ": " + resources + ", " + version);
    }

protected:
    bool runModal() override
    {
        m_script.journal.push_back("about shown");
        return true;
    }

private:
    Script& m_script;
};

// Shown and closed at once, as if the user cancelled the report.
class FakeReportDialog : public ModalDialogFake<ferrovan::IReportIssueDialog> {
public:
    FakeReportDialog(INativeUiDataHolder* parent, Script& script)
    {
        script.journal.push_back("report dialog over " + script.nameOf(parent));
    }

protected:
    bool runModal() override { return false; }
};

class RecordingApplication : public ferrovan::IApplicationControllerCallback {
public:
    explicit RecordingApplication(Script& script) : m_script(script) {}
    void checkForUpdates() override { m_script.journal.push_back("check for updates"); }
    void closeApplication() override { m_script.journal.push_back("close application"); }

private:
    Script& m_script;
};

class RecordingNavigator : public ferrovan::IWebAppNavigator {
public:
    explicit RecordingNavigator(Script& script) : m_script(script) {}
    void navigateToNewMessage() override { m_script.journal.push_back("navigate to new message"); }
    void navigateToNewShare() override { m_script.journal.push_back("navigate to new share"); }

private:
    Script& m_script;
};

class ApplicationMenuControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's and the library's logs share the fixture's folder; the controller is
        // created only after both are set up.
        CFerrovanLogger::setLogFilePath(m_logDir.file("fv_app.log"));
        fv_transfers::setLogFolder(m_logDir.path());
        m_data.globals.environment = new ferrovan::AppEnvironment(new FixedBundleInfo, "/nonexistent/Ferrovan", {});
        m_controller = std::make_unique<ApplicationMenuController>(m_exitFlags, m_data.globals, parts());
        m_controller->setApplication(&m_application);
        m_controller->setNativeUiHolder(&m_script.mainWindow);
        m_controller->setWebAppLookup([this] { return &m_navigator; });
    }
    void TearDown() override
    {
        // Destroying the controller first means it is gone before the loggers are destroyed.
        m_controller.reset();
        CFerrovanLogger::destroyInstance();
        fv_transfers::CFvTransfersLogger::destroyInstance();
        // Clears the library's log folder so it no longer points into the temporary folder.
        fv_transfers::setLogFolder("");
    }

    // Each factory makes a new fake bound to the fixture's Script, so every window, dialog and
    // explorer records into the same journal.
    ApplicationMenuController::Parts parts()
    {
        ApplicationMenuController::Parts parts;
        parts.clearDataWindow = [this](IClearAppDataWindow::ICallback* callback, INativeUiDataHolder* parent) {
            return std::make_unique<FakeClearDataWindow>(callback, parent, m_script);
        };
        parts.confirmDialog = [this](INativeUiDataHolder* parent) {
            return std::make_unique<FakeConfirm>(parent, m_script);
        };
        parts.fileExplorer = [this] { return std::make_unique<FakeExplorer>(m_script); };
        parts.aboutDialog = [this](INativeUiDataHolder* parent, const std::string& resources,
                                   const std::string& version) {
            return std::make_unique<FakeAbout>(parent, resources, version, m_script);
        };
        parts.reportIssue.reportDialog = [this](ferrovan::IReportIssueDialog::ICallback*, INativeUiDataHolder* parent) {
            return std::make_unique<FakeReportDialog>(parent, m_script);
        };
        return parts;
    }

    // The restart arguments queued, one list per flag; a flag that is no restart fails.
    std::vector<Arguments> queuedRestarts()
    {
        std::vector<Arguments> restarts;
        // Drains every queued flag, so each case starts with none; Poco::AnyCast throws if a
        // payload is not an argument list.
        while (m_exitFlags->peekFlag() != AppExitFlags::kNone) {
            const auto flag = m_exitFlags->popFlagWithPayload();
            EXPECT_EQ(AppExitFlags::kRestart, flag.first);
            restarts.push_back(Poco::AnyCast<Arguments>(flag.second));
        }
        return restarts;
    }

    std::string logText() const { return readFile(m_logDir.file("fv_app.log")); }

    // Each restart ends with --wait-for-pid and this process's id.
    static std::string pid() { return std::to_string(Poco::Process::id()); }

    TempDir m_logDir;
    DataFolder m_data;
    Script m_script;
    RecordingApplication m_application{m_script};
    RecordingNavigator m_navigator{m_script};
    // Shared with the controller, which queues its restarts here.
    Poco::SharedPtr<AppExitFlags> m_exitFlags = new AppExitFlags();
    std::unique_ptr<ApplicationMenuController> m_controller;
    Watchdog m_watchdog{"menu controller test", std::chrono::seconds(90)};
};

struct KindCase {
    const char* name;
    int kind;
    Journal expected;
};

// Kinds 0 to 5, 7 and 8 each lead to one action, recorded once, while -1 and 9 lie outside the
// kinds and do nothing. With no choices scripted, clear app data opens its window and nothing
// more. The about dialog gets the resources folder and the version "4.0.0".
TEST_F(ApplicationMenuControllerTest, EachKindReachesItsOneActionAndAnUnknownKindNone)
{
    // Open logs shows the app data folder itself.
    const std::string dataFolder = m_data.globals.environment->getAppDataDirectory();
    const std::string resources = m_data.globals.environment->getResourcesDirectory();
    const KindCase cases[] = {
        {"exit", 0, {"close application"}},
        {"send files", 1, {"navigate to new message"}},
        {"share files", 2, {"navigate to new share"}},
        {"check for updates", 3, {"check for updates"}},
        {"clear app data, nothing chosen", 4, {"clear-data window over main window"}},
        {"open logs", 5, {"show in folder " + dataFolder}},
        {"submit app logs", 7, {"report dialog over main window"}},
        {"about", 8, {"about over main window: " + resources + ", 4.0.0", "about shown"}},
        {"below the kinds", -1, {}},
        {"above the kinds", 9, {}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_script.journal.clear();
        m_controller->onMenuItem(c.kind, Poco::Any());
        EXPECT_EQ(c.expected, m_script.journal);
    }
    // None of these items, clear app data included, queued a restart.
    EXPECT_TRUE(queuedRestarts().empty());
}

struct ClearCase {
    const char* name;
    std::vector<int> choices;
    std::vector<bool> confirmAnswers;
    Journal expected;
    std::vector<Arguments> restarts;
};

// Choices are bit sets: 1 resets the local database, 2 the web cache, 4 the logs and 8 the
// settings, and the restart arguments follow that bit order. Only bit 2 asks for confirmation; a
// no keeps the window open and clears nothing, not even the other bits, so {6, 4} restarts for the
// logs alone. A confirmed choice closes the application before the window reports closing, and 0
// closes the window with no restart.
TEST_F(ApplicationMenuControllerTest, ChosenDataIsClearedByARestartAndWebDataOnlyOnceConfirmed)
{
    const ClearCase cases[] = {
        {"logs and settings, no question",
         {4 | 8},
         {},
         {"clear-data window over main window", "close application", "chose 12, window closes"},
         {{"--reset-logs", "--reset-settings", "--wait-for-pid", pid()}}},
        {"web data, no",
         {2},
         {false},
         {"clear-data window over main window", "confirm over clear-data window: no", "chose 2, window stays"},
         {}},
        {"web data, yes",
         {2},
         {true},
         {"clear-data window over main window", "confirm over clear-data window: yes", "close application",
          "chose 2, window closes"},
         {{"--reset-web-cache", "--wait-for-pid", pid()}}},
        {"web data refused, then logs alone",
         {2 | 4, 4},
         {false},
         {"clear-data window over main window", "confirm over clear-data window: no", "chose 6, window stays",
          "close application", "chose 4, window closes"},
         {{"--reset-logs", "--wait-for-pid", pid()}}},
        {"everything, in the order of the bits",
         {15},
         {true},
         {"clear-data window over main window", "confirm over clear-data window: yes", "close application",
          "chose 15, window closes"},
         {{"--reset-local-db", "--reset-web-cache", "--reset-logs", "--reset-settings", "--wait-for-pid", pid()}}},
        {"nothing chosen", {0}, {}, {"clear-data window over main window", "chose 0, window closes"}, {}},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_script.journal.clear();
        m_script.choices = c.choices;
        m_script.confirmAnswers = c.confirmAnswers;
        m_controller->onMenuItem(ferrovan::kClearAppDataItem, Poco::Any());
        EXPECT_EQ(c.expected, m_script.journal);
        // Compared after each case; queuedRestarts also empties the flags for the next one.
        EXPECT_EQ(c.restarts, queuedRestarts());
    }
}

// The menu cannot replace the window while the window's own loop runs in it.
TEST_F(ApplicationMenuControllerTest, ClearAppDataWhileItsWindowIsShownOpensNoSecondWindow)
{
    // One choice, logs only, for the outer window.
    m_script.choices = {4};
    // Reset before the nested call so that a second window, if one opened, would not recurse.
    m_script.whileClearDataShown = [this] {
        m_script.whileClearDataShown = nullptr;
        m_controller->onMenuItem(ferrovan::kClearAppDataItem, Poco::Any());
    };
    // The nested call from inside the modal loop adds nothing to the journal, and only the outer
    // window's choice is acted on.
    m_controller->onMenuItem(ferrovan::kClearAppDataItem, Poco::Any());
    EXPECT_EQ((Journal{"clear-data window over main window", "close application", "chose 4, window closes"}),
              m_script.journal);
    EXPECT_EQ((std::vector<Arguments>{{"--reset-logs", "--wait-for-pid", pid()}}), queuedRestarts());
}

// A bool payload sets both named loggers to trace when true and to information when false. Each
// change is logged, with enabling before disabling.
TEST_F(ApplicationMenuControllerTest, VerboseLoggingSwitchesTheProgramsAndTheLibrarysLogBothWays)
{
    // The library's logger must exist before its level is read.
    ASSERT_NE(nullptr, fv_transfers::CFvTransfersLogger::getInstance());
    Poco::Logger& program = Poco::Logger::get("FerrovanLogger");
    Poco::Logger& library = Poco::Logger::get(fv_transfers::CFvTransfersLogger::kLoggerName);

    m_controller->onMenuItem(ferrovan::kVerboseLoggingItem, Poco::Any(true));
    EXPECT_EQ(Poco::Message::PRIO_TRACE, program.getLevel());
    EXPECT_EQ(Poco::Message::PRIO_TRACE, library.getLevel());

    m_controller->onMenuItem(ferrovan::kVerboseLoggingItem, Poco::Any(false));
    EXPECT_EQ(Poco::Message::PRIO_INFORMATION, program.getLevel());
    EXPECT_EQ(Poco::Message::PRIO_INFORMATION, library.getLevel());

    const std::string log = logText();
    const auto enabled = log.find("ferrovan::ApplicationMenuController::onMenuItem: Verbose logging enabled");
    const auto disabled = log.find("ferrovan::ApplicationMenuController::onMenuItem: Verbose logging disabled");
    ASSERT_NE(std::string::npos, enabled);
    ASSERT_NE(std::string::npos, disabled);
    EXPECT_LT(enabled, disabled);
}

// A payload of the wrong type and an empty payload both throw inside onMenuItem. Each is caught
// and logged as one line carrying Poco's cast message, and the exit item after them still runs.
// Neither failure reaches the verbose logging lines.
TEST_F(ApplicationMenuControllerTest, AFailingCommandIsLoggedAndTheNextStillRuns)
{
    m_controller->onMenuItem(ferrovan::kVerboseLoggingItem, Poco::Any(std::string("yes")));
    m_controller->onMenuItem(ferrovan::kVerboseLoggingItem, Poco::Any());
    m_controller->onMenuItem(ferrovan::kExitItem, Poco::Any());
    EXPECT_EQ((Journal{"close application"}), m_script.journal);
    const std::string log = logText();
    int failures = 0;
    // Matches the logged prefix exactly as written, "caughts" included.
    for (const std::string& line : linesOf(log))
        if (line.find("ferrovan::ApplicationMenuController::onMenuItem: Exception caughts when handling main menu "
                      "item: ") != std::string::npos &&
            line.find("Failed to convert between Any types") != std::string::npos)
            ++failures;
    EXPECT_EQ(2, failures) << log;
    EXPECT_EQ(std::string::npos, log.find("Verbose logging"));
}

// A second controller starts with no application and, at first, no navigator lookup, so exit, send
// files, share files and check for updates record nothing. A lookup that returns no navigator only
// logs that there is no web application.
TEST_F(ApplicationMenuControllerTest, WithoutABrowserHostOrApplicationTheirItemsDoNothing)
{
    ApplicationMenuController bare(m_exitFlags, m_data.globals, parts());
    for (int kind :
         {ferrovan::kExitItem, ferrovan::kSendFilesItem, ferrovan::kShareFilesItem, ferrovan::kCheckForUpdatesItem})
        bare.onMenuItem(kind, Poco::Any());
    bare.setWebAppLookup([]() -> ferrovan::IWebAppNavigator* { return nullptr; });
    bare.onMenuItem(ferrovan::kSendFilesItem, Poco::Any());
    EXPECT_TRUE(m_script.journal.empty());
    EXPECT_NE(std::string::npos,
              logText().find("ferrovan::ApplicationMenuController::onMenuItem: No web application to navigate"));
}

} // namespace
