/*
 * Tests ReportIssueMenuController by building it from Parts factories that return fakes, all
 * writing into one shared Script, and comparing the Script's journal of what was shown, in order,
 * with an expected list. The fake sender either answers inside send or from a thread of its own
 * that waits to be released, and the progress dialog's onProgressShown hook can do that release.
 * The fake progress dialog iterates the main context until close is called, so a result posted
 * from the sender's thread can reach the controller while the progress is up. Further cases check
 * which files a report lists, their order and duplicates, and the failure when the globals cannot
 * list them.
 */
#include "app/shell/DataFolder.h"
#include "app/shell/ModalDialogFake.h"
#include "support/gui/MainContextWait.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/service/StopSignal.h"

#include "shell/FerrovanLogger.h"
#include "shell/ReportIssueMenuController.h"
#include "shell/linux/UiTaskQueueLinux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace fv_test;
using ferrovan::CFerrovanLogger;
using ferrovan::DataKindFiles;
using ferrovan::INativeUiDataHolder;
using ferrovan::ReportIssueMenuController;

namespace {

using Journal = std::vector<std::string>;
using Files = std::list<std::string>;

// Parent window given to the controller; only its address matters, since nameOf compares parents
// against it.
class MainWindow : public INativeUiDataHolder {
public:
    void* getNativeWindow() override { return this; }
};

class FakeSender;

// What the fakes saw, on the UI thread (the test's), and how they behave.
struct Script {
    // The sender's result: at once, inside send; or from a thread of its own once released.
    bool resultAtOnce = true;
    // Passed to onResult; in these cases 0 leads to the success alert and a nonzero value such as
    // 5 or 7 to the failure alert.
    int result = 0;
    // The progress dialog ends by itself as soon as it shows, as if the user had closed it.
    bool progressEndsEarly = false;
    // Called by the progress dialog's showModal before it waits; the first test releases the
    // sender here, so a later result can only arrive while the progress shows.
    std::function<void()> onProgressShown;

    Journal journal;
    std::vector<Files> sent;
    MainWindow mainWindow;
    // Set by each fake's constructor and cleared by its destructor only while it still points at
    // that fake, so an old fake ending cannot wipe a newer one.
    INativeUiDataHolder* reportDialog = nullptr;
    FakeSender* sender = nullptr;

    std::string nameOf(INativeUiDataHolder* window) const
    {
        if (window == &mainWindow)
            return "main window";
        // The null check keeps a null parent from matching while no report dialog exists.
        if (window != nullptr && window == reportDialog)
            return "report dialog";
        return window == nullptr ? "nothing" : "another window";
    }
};

// Answers like the library's creator: once, on a thread of its own, and waits for that thread
// when it ends.
class FakeSender : public ferrovan::IReportSender {
public:
    explicit FakeSender(Script& script) : m_script(script) { m_script.sender = this; }
    ~FakeSender() override
    {
        // Releasing first makes the thread's 30 s wait return at once, and joining before clearing
        // the pointer means onResult has finished before the sender is gone.
        release();
        if (m_thread.joinable())
            m_thread.join();
        if (m_script.sender == this)
            m_script.sender = nullptr;
    }

    void send(const Files& files, const ferrovan::ReportForm& form, std::function<void(int)> onResult) override
    {
        // Records the file list for the tests; the form must match what FakeReportDialog submits.
        m_script.sent.push_back(files);
        EXPECT_EQ("Ann", form.userName);
        EXPECT_EQ("ann@example.test", form.email);
        EXPECT_EQ("Uploads stop", form.summary);
        EXPECT_EQ("Every upload stops at 99%.", form.description);
        const int result = m_script.result;
        if (m_script.resultAtOnce) {
            onResult(result);
            return;
        }
        // The result is captured by value, so later changes to the Script do not alter it;
        // m_delivered is raised only after onResult returns.
        m_thread = std::thread([this, result, onResult] {
            m_release.waitFor(std::chrono::seconds(30));
            onResult(result);
            m_delivered.raise();
        });
    }

    // Any thread: lets the result go.
    void release() { m_release.raise(); }
    // False when no result has been delivered within 20 s.
    bool waitDelivered() { return m_delivered.waitFor(std::chrono::seconds(20)); }

private:
    Script& m_script;
    StopSignal m_release;
    StopSignal m_delivered;
    std::thread m_thread;
};

// Submit is pressed as soon as it shows.
class FakeReportDialog : public ModalDialogFake<ferrovan::IReportIssueDialog> {
public:
    FakeReportDialog(ICallback* callback, INativeUiDataHolder* parent, Script& script)
        : m_callback(callback), m_script(script)
    {
        m_script.reportDialog = this;
        // The report dialog must be parented to the main window.
        EXPECT_EQ(&script.mainWindow, parent);
    }
    ~FakeReportDialog() override
    {
        if (m_script.reportDialog == this)
            m_script.reportDialog = nullptr;
    }

protected:
    // Submits synchronously, so the controller's send runs inside the report dialog's modal run,
    // before runModal returns true.
    bool runModal() override
    {
        m_script.journal.push_back("report shown");
        m_callback->onReportSubmitted("Ann", "ann@example.test", "Uploads stop", "Every upload stops at 99%.");
        return true;
    }

private:
    ICallback* m_callback;
    Script& m_script;
};

// Runs the UI thread's loop, as a real modal dialog does, until closed.
class FakeProgressDialog : public ferrovan::IIssueCreateProgressDialog {
public:
    FakeProgressDialog(INativeUiDataHolder* parent, Script& script) : m_parent(parent), m_script(script) {}

    // Non-null only while showModal runs.
    void* getNativeWindow() override { return m_shown ? this : nullptr; }
    bool showModal() override
    {
        m_shown = true;
        // The expected journals say "over report dialog", so this records the parent the
        // controller chose for the progress.
        m_script.journal.push_back("progress shown over " + m_script.nameOf(m_parent));
        if (m_script.onProgressShown)
            m_script.onProgressShown();
        if (m_script.progressEndsEarly)
            m_script.journal.push_back("progress ended early");
        else if (!runMainContextUntil([this] { return m_closed; }))
            m_script.journal.push_back("progress never closed");
        // Returns false in both paths, after the loop ends or is skipped.
        m_shown = false;
        return false;
    }
    void hide() override {}
    void close() override
    {
        // A close outside showModal is ignored and not journaled, so "progress closed" appears
        // only when the controller closes the progress during its loop.
        if (!m_shown)
            return;
        m_closed = true;
        m_script.journal.push_back("progress closed");
    }
    void show() override {}

private:
    INativeUiDataHolder* m_parent;
    Script& m_script;
    bool m_shown = false;
    bool m_closed = false;
};

class FakeAlert : public ferrovan::IAlertDialog {
public:
    explicit FakeAlert(Script& script) : m_script(script) {}
    void show(const std::string& text, int type, INativeUiDataHolder* parent) override
    {
        // Gives lines such as kSuccess: type 3 over the report dialog; kFailure is type 2 over the
        // main window.
        m_script.journal.push_back("alert " + std::to_string(type) + " over " + m_script.nameOf(parent) + ": " + text);
    }
    void open(const std::string& text, int type, INativeUiDataHolder* parent, std::function<void()> closed) override
    {
        show(text, type, parent);
        // Calls back at once, as if the alert were dismissed immediately.
        closed();
    }

private:
    Script& m_script;
};

const std::string kSuccess = std::string("alert 3 over report dialog: ") + ReportIssueMenuController::kSuccessText;
const std::string kFailure = std::string("alert 2 over main window: ") + ReportIssueMenuController::kFailureText;

class ReportIssueMenuControllerTest : public ::testing::Test {
protected:
    // Logging goes to a temporary file, which the file-listing failure test reads; TearDown
    // destroys the logger instance so the next test starts afresh.
    void SetUp() override { CFerrovanLogger::setLogFilePath(m_logDir.file("fv_app.log")); }
    void TearDown() override { CFerrovanLogger::destroyInstance(); }

    // Each call makes a controller whose every part is a fresh fake sharing m_script, with the
    // main window as parent and m_queue for tasks.
    std::unique_ptr<ReportIssueMenuController> controller(const ferrovan::AppGlobalObjects& globals)
    {
        ReportIssueMenuController::Parts parts;
        parts.reportDialog = [this](ferrovan::IReportIssueDialog::ICallback* callback, INativeUiDataHolder* parent) {
            return std::make_unique<FakeReportDialog>(callback, parent, m_script);
        };
        parts.progressDialog = [this](INativeUiDataHolder* parent) {
            return std::make_unique<FakeProgressDialog>(parent, m_script);
        };
        parts.alertDialog = [this] { return std::make_unique<FakeAlert>(m_script); };
        parts.sender = [this] { return std::make_unique<FakeSender>(m_script); };
        return std::make_unique<ReportIssueMenuController>(globals, &m_script.mainWindow, m_queue, std::move(parts));
    }

    TempDir m_logDir;
    DataFolder m_data;
    ferrovan::UiTaskQueueLinux m_queue;
    Script m_script;
    Watchdog m_watchdog{"report controller test", std::chrono::seconds(90)};
};

struct ResultCase {
    const char* name;
    bool resultAtOnce;
    int result;
    Journal expected;
};

// The result decides the alert and its parent; the progress dialog shows only while the result
// is still out, and the result from the sender's thread closes it on the UI thread.
TEST_F(ReportIssueMenuControllerTest, TheResultIsToldOverTheRightWindowAfterTheProgressWhenThereWasOne)
{
    // With resultAtOnce the result comes inside send, so no progress entry is expected; otherwise
    // the progress shows over the report dialog and is closed before the alert.
    const ResultCase cases[] = {
        {"success before the progress would show", true, 0, {"report shown", kSuccess}},
        {"failure before the progress would show", true, 5, {"report shown", kFailure}},
        {"success later from another thread",
         false,
         0,
         {"report shown", "progress shown over report dialog", "progress closed", kSuccess}},
        {"failure later from another thread",
         false,
         7,
         {"report shown", "progress shown over report dialog", "progress closed", kFailure}},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_script.journal.clear();
        m_script.resultAtOnce = c.resultAtOnce;
        m_script.result = c.result;
        // Releasing only once the progress shows makes the thread's result land while the
        // controller is waiting in the progress loop.
        m_script.onProgressShown = [this] { m_script.sender->release(); };
        auto reports = controller(m_data.globals);
        reports->showReportIssueDialog();
        EXPECT_EQ(c.expected, m_script.journal);
    }
}

// Once the progress dialog has ended without a result, the result is only stored: no alert,
// and never the success text, whether it comes while the controller lives or as it ends.
TEST_F(ReportIssueMenuControllerTest, AResultAfterTheProgressEndedEarlyTellsNothing)
{
    const Journal expected = {"report shown", "progress shown over report dialog", "progress ended early"};
    m_script.resultAtOnce = false;
    m_script.progressEndsEarly = true;
    {
        SCOPED_TRACE("the controller lives");
        auto reports = controller(m_data.globals);
        reports->showReportIssueDialog();
        // Waiting for delivery, then running ready tasks on the default context, makes the posted
        // result run before the journal is compared; it must add no alert.
        m_script.sender->release();
        ASSERT_TRUE(m_script.sender->waitDelivered());
        runReady(nullptr);
        EXPECT_EQ(expected, m_script.journal);
    }
    for (bool deliveredBeforeTheEnd : {true, false}) {
        SCOPED_TRACE(deliveredBeforeTheEnd ? "result queued, then the controller ends"
                                           : "result as the controller ends");
        m_script.journal.clear();
        auto reports = controller(m_data.globals);
        reports->showReportIssueDialog();
        // When false, the test never releases the sender itself before the controller is reset.
        if (deliveredBeforeTheEnd) {
            m_script.sender->release();
            ASSERT_TRUE(m_script.sender->waitDelivered());
        }
        reports.reset();
        // The task the result posted runs after its controller has gone.
        runReady(nullptr);
        EXPECT_EQ(expected, m_script.journal);
    }
}

TEST_F(ReportIssueMenuControllerTest, AFailureToListTheFilesIsTheErrorAlertAndNothingIsSent)
{
    // Default globals give the controller nothing to list files from: the failure alert goes over
    // the main window, nothing is sent, and the log names listReportFiles.
    auto reports = controller(ferrovan::AppGlobalObjects());
    reports->showReportIssueDialog();
    EXPECT_EQ((Journal{"report shown", kFailure}), m_script.journal);
    EXPECT_TRUE(m_script.sent.empty());
    EXPECT_NE(std::string::npos, readFile(m_logDir.file("fv_app.log"))
                                     .find("ferrovan::ReportIssueMenuController::listReportFiles: One of the objects"));
}

TEST_F(ReportIssueMenuControllerTest, AReportTakesTheDatabaseItsLogsAndTheSettingsInThatOrder)
{
    // fv_settings.json is written first yet expected last, so the order comes from the kinds, not
    // from when the files were written.
    for (const char* name : {"fv_settings.json", "fv_app.log", "fv_transfers.log", "fv_transfers_v8.db"})
        writeFile(m_data.path(name), std::string("content of ") + name);
    writeFile(m_data.path("browser.log"), "browser lines\n");

    auto reports = controller(m_data.globals);
    reports->showReportIssueDialog();
    ASSERT_EQ(1u, m_script.sent.size());
    // Database first, then the logs, browser.log before fv_app.log and fv_transfers.log, then the
    // settings.
    EXPECT_EQ((Files{m_data.path("fv_transfers_v8.db"), m_data.path("browser.log"), m_data.path("fv_app.log"),
                     m_data.path("fv_transfers.log"), m_data.path("fv_settings.json")}),
              m_script.sent[0]);
}

// A file two kinds both name goes once, where its first kind puts it.
TEST(ReportIssueMenuController, AFileInSeveralKindsIsListedOnceInTheOrderOfTheKinds)
{
    std::vector<int> asked;
    // reportFiles asks the callback for each kind and merges the answers; asked records which
    // kinds it asked for and in what order.
    const Files files = ReportIssueMenuController::reportFiles([&asked](int kind) {
        asked.push_back(kind);
        switch (kind) {
        case ferrovan::kLocalDatabase: return DataKindFiles{{"/data/shared.log", true}, {"/data/z.db", true}};
        case ferrovan::kLogsForReport: return DataKindFiles{{"/data/a.log", true}, {"/data/shared.log", true}};
        case ferrovan::kSettings: return DataKindFiles{{"/data/z.db", true}, {"/data/settings.json", true}};
        default: return DataKindFiles{{"/data/unexpected", true}};
        }
    });
    // Exactly three kinds are asked and the default branch is never reached. Trace: the database
    // gives shared.log and z.db; the logs add a.log but drop shared.log as already listed; the
    // settings drop z.db and add settings.json.
    EXPECT_EQ((std::vector<int>{0, 3, 4}), asked);
    EXPECT_EQ((Files{"/data/shared.log", "/data/z.db", "/data/a.log", "/data/settings.json"}), files);
}

} // namespace
