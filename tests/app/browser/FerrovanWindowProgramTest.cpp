#include "support/fixtures/JsonText.h"
#include "app/browser/BrowserHostFixture.h"
#include "app/shell/FerrovanProgram.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/DbusMock.h"
#include "support/service/RestRoutes.h"

#include "shell/FileUrl.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

const char* const kDownloads = "downloadManagerBridge_IPC";
const char* const kDownloadEvent = "_downloadManager_groupStateChanged";
const char* const kFileManagerName = "org.freedesktop.FileManager1";
const char* const kFileManagerPath = "/org/freedesktop/FileManager1";
const char* const kRestartUser = "restart-user";
const char* const kRestartPassword = "restart-password";
const char* const kBucketToken = "bucket-secret-restart";

// What a shell command printed; empty when it failed.
std::string commandOutput(const std::string& command)
{
    std::string output;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        output += buffer.data();
    return output;
}

class FerrovanWindowProgramTest : public FerrovanProgram {
protected:
    bool waitForReady(std::size_t count)
    {
        return waitUntil(
            [&] {
                std::size_t ready = 0;
                for (const Json::Value& report : m_service.pageReports("reply"))
                    if (report["args"][1].asString() == "onAppReady")
                        ++ready;
                return ready >= count;
            },
            60000);
    }

    // The main window's top-left corner as the display server has it, "X,Y".
    static std::string windowPosition()
    {
        std::string id = commandOutput("xdotool search --name '^Ferrovan$' | head -n1");
        id.erase(id.find_last_not_of("\n") + 1);
        if (id.empty())
            return std::string();
        const std::string geometry = commandOutput("xdotool getwindowgeometry " + id);
        const std::size_t at = geometry.find("Position: ");
        if (at == std::string::npos)
            return std::string();
        return geometry.substr(at + 10, geometry.find(' ', at + 10) - at - 10);
    }
};

// The program shows the web application in its window; the page's exit ends the program cleanly.
TEST_F(FerrovanWindowProgramTest, TheWebAppRunsInTheWindowAndItsExitEndsTheProgram)
{
    Watchdog watchdog("the web application in the program's window", 110s);
    auto program = start({"--rest-path", "/app?scenario=exit"});
    ASSERT_TRUE(waitForReady(1)) << log();
    EXPECT_EQ(0, program->waitExit(60s)) << log();
    const std::string text = log();
    for (const char* line : {"TEST-EVENT window-shown", "TEST-EVENT web-app-loaded", "onStartup called! App loaded",
                             "Shutdown was initiated by the app!", kExitingBanner})
        EXPECT_NE(std::string::npos, text.find(line)) << line;
    EXPECT_EQ(1, countInLog("FvCefHandler::OnBeforeClose: Shutting down!"));
}

// What holds the page, or the user, when the program is told to end.
struct OpenWhileStopped {
    const char* name;
    const char* scenario;
    // Ends the program: a stop signal, or the user closing the windows.
    std::function<void(ChildProcess&)> end;
};

void PrintTo(const OpenWhileStopped& row, std::ostream* out)
{
    *out << row.name;
}

void stop(ChildProcess& program)
{
    program.signal(SIGTERM);
}

// As the user does with the window manager: every window of the program asked to close.
void closeWindows(ChildProcess& program)
{
    shownWindowsOf(program.pid(), true);
}

class AStopWhileTest : public FerrovanWindowProgramTest, public ::testing::WithParamInterface<OpenWhileStopped> {};

// Whatever stands open, a stop (logout, Ctrl-C, kill) ends the program at once and through its whole
// shutdown: the page's dialogs are answered as dismissed, the view closes without the close watchdog
// stepping in, and the run ends with its banner and exit 0.
TEST_P(AStopWhileTest, TheProgramEndsCleanly)
{
    Watchdog watchdog(std::string("a stop while ") + GetParam().name, 110s);
    auto program = start({"--rest-path", std::string("/app?scenario=") + GetParam().scenario});
    ASSERT_TRUE(waitForReady(1)) << log();
    // The main window, and beside it the page's box or the chooser.
    ASSERT_TRUE(waitUntil([&] { return shownWindowsOf(program->pid(), false) >= 2; }, 60000)) << log();

    GetParam().end(*program);
    EXPECT_EQ(0, program->waitExit(60s)) << log();
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find(kExitingBanner)) << text;
    EXPECT_EQ(1, countInLog("FvCefHandler::OnBeforeClose: Shutting down!")) << text;
    EXPECT_EQ(0, countInLog("has not been called within the expected period")) << text;
}

INSTANTIATE_TEST_SUITE_P(Open, AStopWhileTest,
                         ::testing::Values(OpenWhileStopped{"PageAlert", "alert", stop},
                                           OpenWhileStopped{"PageConfirm", "confirm", stop},
                                           OpenWhileStopped{"Chooser", "chooser", stop},
                                           OpenWhileStopped{"AlertLoop", "alertLoop", stop},
                                           OpenWhileStopped{"AlertLoopWindowClosed", "alertLoop", closeWindows}),
                         [](const ::testing::TestParamInfo<OpenWhileStopped>& info) { return info.param.name; });

// Where the user left the window is where it opens next time.
TEST_F(FerrovanWindowProgramTest, AMovedWindowOpensWhereItWasLeft)
{
    Watchdog watchdog("the window's place", 110s);
    // Small enough to stay on the virtual display wherever it is moved below.
    writeFile(file("fv_settings.json"),
              R"({"window": {"top": 10, "left": 10, "width": 800, "height": 600, "maximized": false}})");
    auto first = start({});
    ASSERT_TRUE(waitForLog("TEST-EVENT window-shown")) << log();
    ASSERT_FALSE(windowPosition().empty()) << "no window to move";
    std::string id = commandOutput("xdotool search --name '^Ferrovan$' | head -n1");
    id.erase(id.find_last_not_of("\n") + 1);
    commandOutput("xdotool windowmove " + id + " 137 91");
    ASSERT_TRUE(waitUntil([] { return windowPosition() == "137,91"; }, 30000)) << windowPosition();
    ASSERT_TRUE(waitUntil([&] { return readFile(file("fv_settings.json")).find("137") != std::string::npos; }, 30000))
        << readFile(file("fv_settings.json"));
    first->signal(SIGTERM);
    ASSERT_EQ(0, first->waitExit(60s));

    auto second = start({});
    ASSERT_TRUE(waitUntil([&] { return countInLog("TEST-EVENT window-shown") == 2; }, 60000)) << log();
    EXPECT_TRUE(waitUntil([] { return windowPosition() == "137,91"; }, 30000))
        << windowPosition() << readFile(file("fv_settings.json"));
    second->signal(SIGTERM);
    EXPECT_EQ(0, second->waitExit(60s));
}

// How the first run ends while its download is under way: a crash, or the stop signal, which
// takes the same close as the window's.
struct FirstRunEnd {
    const char* name;
    int signal;
    int exitCode; // as ChildProcess::waitExit gives it
};

void PrintTo(const FirstRunEnd& end, std::ostream* out)
{
    *out << end.name;
}

class DownloadAcrossStartsTest : public FerrovanWindowProgramTest, public ::testing::WithParamInterface<FirstRunEnd> {
protected:
    // The first report from the `from`th on that is a call of `call` and satisfies `wanted`.
    std::optional<Json::Value> reportSince(std::size_t from, const std::string& call,
                                           const std::function<bool(const Json::Value&)>& wanted) const
    {
        const std::vector<Json::Value> reports = m_service.pageReports();
        for (std::size_t i = from; i < reports.size(); ++i)
            if (reports[i]["call"].asString() == call && wanted(reports[i]))
                return reports[i];
        return std::nullopt;
    }

    // The page's download of bucket "B1" into `folder`, as a group named `summary`.
    static std::string downloadPage(const std::string& folder, const std::string& summary)
    {
        return "/app?scenario=download&" +
               bucketDownloadQuery(kRestartUser, kRestartPassword, kBucketToken, folder, summary);
    }

    // Waits for the end of the scenario `name` reported from the `from`th report on; false when it
    // failed or did not end in time.
    bool awaitScenario(std::size_t from, const std::string& name) const
    {
        const auto named = [&](const Json::Value& report) { return report["args"][0].asString() == name; };
        waitUntil(
            [&] { return reportSince(from, "scenario-done", named) || reportSince(from, "scenario-failed", named); },
            60000);
        return reportSince(from, "scenario-done", named) && !reportSince(from, "scenario-failed", named);
    }

    // The parsed reply of the download bridge's `method` from the `from`th report on.
    std::optional<Json::Value> downloadReply(std::size_t from, const std::string& method) const
    {
        const auto report = reportSince(from, "reply", [&](const Json::Value& reply) {
            return reply["args"][0].asString() == kDownloads && reply["args"][1].asString() == method;
        });
        if (!report)
            return std::nullopt;
        return parseJson((*report)["args"][2].asString());
    }

    // The first event of group `groupId` from the `from`th report on that satisfies `wanted`.
    std::optional<Json::Value> groupEvent(std::size_t from, const std::string& groupId,
                                          const std::function<bool(const Json::Value&)>& wanted) const
    {
        return reportSince(from, kDownloadEvent, [&](const Json::Value& report) {
            const Json::Value& event = report["args"][0];
            return event["id"].asString() == groupId && wanted(event);
        });
    }

    std::string failures() const { return pageFailures(m_service); }

    // A downloadable bucket "B1" holding `content` as "large.bin".
    void seedBucket(const std::string& content)
    {
        m_rest.addUser(kRestartUser, kRestartPassword);
        seedDownloadBucket(m_service, m_rest, "B1", kBucketToken, {{"F1", "large.bin", content}});
    }

    RestRoutes m_rest{m_service};
    TempDir m_downloads;
};

// What the user meets after a crash or a plain quit in the middle of a download: the next start
// on the same data folder finishes the group by itself, the page lists it and is told it
// completed, the file is whole and its folder is shown once.
TEST_P(DownloadAcrossStartsTest, TheNextStartCompletesTheDownloadAndThePageSeesIt)
{
    Watchdog watchdog("a download across two starts", 115s);
    DbusMock fileManager(kFileManagerName, {kFileManagerName, kFileManagerPath, kFileManagerName});
    fileManager.addMethod(kFileManagerPath, kFileManagerName, "ShowFolders", "ass");

    const std::string content = patternedBytes(8 * 1024 * 1024, 11);
    seedBucket(content);
    // A slow line: at this pace the file takes most of a minute, so the first run ends long
    // before it could finish. The second run has the line at full speed.
    m_service.faults().add(FaultRule("GET", "/storage/*", 1, 0, Fault::trickle(16 * 1024, 100)));

    auto first = start({"--rest-path", downloadPage(m_downloads.path(), "Across starts")});
    ASSERT_TRUE(awaitScenario(0, "download")) << failures() << log();
    const std::optional<Json::Value> created = downloadReply(0, "createGroup");
    ASSERT_TRUE(created);
    const std::string groupId = (*created)["id"].asString();
    ASSERT_FALSE(groupId.empty()) << compactJson(*created);
    const auto underWay = [](const Json::Value& event) {
        return event["type"].asString() == "TRANSFERRING" && event["state"]["bytesTransferred"].asUInt64() > 0;
    };
    ASSERT_TRUE(waitUntil([&] { return groupEvent(0, groupId, underWay).has_value(); }, 60000)) << failures() << log();

    first->signal(GetParam().signal);
    const std::optional<int> firstExit = first->waitExit(60s);
    ASSERT_TRUE(firstExit) << log();
    EXPECT_EQ(GetParam().exitCode, *firstExit) << log();
    const auto completed = [](const Json::Value& event) { return event["type"].asString() == "COMPLETED"; };
    ASSERT_FALSE(groupEvent(0, groupId, completed).has_value()) << "the first run was meant to end mid-download";

    m_service.faults().clear();
    const std::size_t secondRun = m_service.pageReports().size();
    auto second = start({"--rest-path", "/app?scenario=groups"});
    ASSERT_TRUE(awaitScenario(secondRun, "groups")) << failures() << log();
    const std::optional<Json::Value> listed = downloadReply(secondRun, "fetchGroupsState");
    ASSERT_TRUE(listed);
    ASSERT_EQ(1u, listed->size()) << compactJson(*listed);
    EXPECT_EQ(groupId, (*listed)[0]["id"].asString());
    EXPECT_EQ("B1", (*listed)[0]["bucketId"].asString());

    ASSERT_TRUE(waitUntil([&] { return groupEvent(secondRun, groupId, completed).has_value(); }, 60000))
        << failures() << log();
    const std::string folder = m_downloads.path() + "/Across starts";
    EXPECT_TRUE(readFile(folder + "/large.bin") == content);
    std::string folderUrl;
    ASSERT_TRUE(ferrovan::pathToFileUrl(folder, folderUrl));
    EXPECT_TRUE(waitUntil([&] { return !fileManager.callsOf(kFileManagerPath, "ShowFolders").empty(); }, 30000));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"['" + folderUrl + "']", "''"}}),
              fileManager.callsOf(kFileManagerPath, "ShowFolders"));

    second->signal(SIGTERM);
    EXPECT_EQ(0, second->waitExit(60s)) << log();
}

INSTANTIATE_TEST_SUITE_P(FirstRun, DownloadAcrossStartsTest,
                         ::testing::Values(FirstRunEnd{"Killed", SIGKILL, -SIGKILL}, FirstRunEnd{"Quit", SIGTERM, 0}),
                         [](const ::testing::TestParamInfo<FirstRunEnd>& info) { return info.param.name; });

} // namespace
