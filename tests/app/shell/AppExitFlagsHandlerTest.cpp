/*
 * Checks how queued exit flags become at most one restart of the program. mergeRestartArguments
 * folds every queued restart list into one, drops each "--wait-for-pid" and its value, and ends
 * with this process's id. The RestartTest fixture gives DataFolder the program FV_RECORD_ARGS and
 * points FV_RECORD_ARGS_DIR at a temporary folder. Each started process then leaves an
 * "args.<pid>" file there, which argumentsOf reads once the child has exited and recordedStarts
 * counts.
 */
#include "shell/AppExitFlagsHandler.h"

#include "app/shell/DataFolder.h"
#include "app/shell/LogFileTestSupport.h"
#include "app/shell/ScopedVariable.h"
#include "support/fixtures/ChildProcess.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using ferrovan::AppExitFlags;
using ferrovan::AppExitFlagsHandler;
using fv_test::DataFolder;
using Poco::Message;
using Arguments = std::vector<std::string>;

// One table row: the restart lists as queued, and the single list they must merge into.
struct MergeCase {
    const char* name;
    std::vector<Arguments> queued;
    Arguments merged; // without the final "--wait-for-pid" <pid>
};

// One restart carries every queued wish, each reset once, and waits for this process only.
TEST(AppExitFlagsHandler, MergesTheQueuedRestartArguments)
{
    const MergeCase cases[] = {
        {"none queued", {}, {}},
        {"the menu's list",
         {{"--reset-logs", "--reset-settings", "--wait-for-pid", "77"}},
         {"--reset-logs", "--reset-settings"}},
        {"two lists in queue order",
         {{"--reset-local-db", "--wait-for-pid", "77"}, {"--reset-logs", "--reset-local-db", "--wait-for-pid", "77"}},
         {"--reset-local-db", "--reset-logs"}},
        {"options with values kept whole",
         {{"--app-url", "http://a", "--reset-logs"}, {"--app-url", "http://a", "--wait-for-pid"}},
         {"--app-url", "http://a", "--reset-logs", "--app-url", "http://a"}},
    };
    for (const auto& c : cases) {
        Arguments expected = c.merged;
        // The merge always ends with the wait option for the pid it was given, here 4321, in place
        // of the queued 77.
        expected.insert(expected.end(), {"--wait-for-pid", "4321"});
        EXPECT_EQ(AppExitFlagsHandler::mergeRestartArguments(c.queued, 4321), expected) << c.name;
    }
}

// The program's stand-in records its arguments in a folder of the test's own.
class RestartTest : public ::testing::Test {
protected:
    RestartTest() : data(FV_RECORD_ARGS) {}

    // The arguments the started process got (its program path first), once it has ended.
    Arguments argumentsOf(int pid)
    {
        // The child must exit with code 0 within 20 seconds; a timeout or any other code fails the
        // test before the record is read.
        EXPECT_EQ(std::optional<int>(0), fv_test::waitForChild(pid, std::chrono::seconds(20)));
        return fv_test::linesOf(fv_test::readFile(records.file("args." + std::to_string(pid))));
    }

    int recordedStarts()
    {
        int count = 0;
        // Each started process writes one file, so the number of files is the number of starts.
        for (Poco::DirectoryIterator it(records.path()), end; it != end; ++it)
            ++count;
        return count;
    }

    fv_test::Watchdog watchdog{"restart"};
    fv_test::TempDir records;
    // Declared after records because members are built in declaration order, so records.path()
    // already exists when the variable is set.
    fv_test::ScopedVariable recordsFolder{"FV_RECORD_ARGS_DIR", records.path().c_str()};
    DataFolder data;
};

// The run's own options come once, first, however many restarts were queued.
TEST_F(RestartTest, TwoRestartFlagsStartTheProgramOnce)
{
    AppExitFlags flags;
    // Both queued lists name pid 1; the merge must replace it with this process's id.
    flags.pushFlag(AppExitFlags::kRestart, Arguments{"--reset-local-db", "--wait-for-pid", "1"});
    flags.pushFlag(AppExitFlags::kRestart, Arguments{"--reset-logs", "--wait-for-pid", "1"});

    // The handler's own options come before the queued resets, and the returned value is the
    // started child's pid.
    const int pid = AppExitFlagsHandler(&data.log, {"--app-url", "http://a", "--disable-autoupdate"})
                        .handleFlags(flags, data.globals);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(flags.peekFlag(), AppExitFlags::kNone);
    EXPECT_EQ(argumentsOf(pid),
              (Arguments{FV_RECORD_ARGS, "--app-url", "http://a", "--disable-autoupdate", "--reset-local-db",
                         "--reset-logs", "--wait-for-pid", std::to_string(Poco::Process::id())}));
    EXPECT_EQ(recordedStarts(), 1);
    EXPECT_EQ(data.log.count(Message::PRIO_ERROR, ""), 0);
}

// A flag that cannot be used is logged; the restart of the others still happens.
TEST_F(RestartTest, BadFlagsAreLoggedAndSkipped)
{
    AppExitFlags flags;
    // An unknown flag value and a restart whose payload is a string instead of a list are each
    // logged as an error and skipped, which gives the count of 2 below.
    flags.pushFlag(9);
    flags.pushFlag(AppExitFlags::kRestart, std::string("not a list"));
    // A restart without a payload adds no options but still causes the start.
    flags.pushFlag(AppExitFlags::kRestart);

    const int pid = AppExitFlagsHandler(&data.log).handleFlags(flags, data.globals);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(argumentsOf(pid), (Arguments{FV_RECORD_ARGS, "--wait-for-pid", std::to_string(Poco::Process::id())}));
    EXPECT_EQ(data.log.count(Message::PRIO_ERROR, "Exception caught when handling exit flag: "), 2);
}

TEST_F(RestartTest, EmptyQueueStartsNothing)
{
    AppExitFlags flags;
    EXPECT_EQ(AppExitFlagsHandler(&data.log).handleFlags(flags, data.globals), 0);
    EXPECT_EQ(recordedStarts(), 0);
    EXPECT_TRUE(data.log.lines().empty());
}

// A program that cannot be started is logged, not thrown.
TEST(AppExitFlagsHandler, FailedLaunchIsLogged)
{
    fv_test::TempDir folder;
    fv_test::writeFile(folder.file("not-executable"), "#!/bin/sh\n");
    // One path that does not exist and one file the test never marks executable; each makes
    // handleFlags return 0 and log exactly one error naming the path.
    for (const std::string& program : {folder.file("missing"), folder.file("not-executable")}) {
        DataFolder data(program);
        AppExitFlags flags;
        flags.pushFlag(AppExitFlags::kRestart, Arguments{"--reset-logs"});
        EXPECT_EQ(AppExitFlagsHandler(&data.log).handleFlags(flags, data.globals), 0) << program;
        EXPECT_EQ(data.log.count(Message::PRIO_ERROR, "Failed to restart " + program), 1) << program;
    }
}

TEST(AppExitFlagsHandler, RestartNeedsTheEnvironment)
{
    DataFolder data;
    // Without an environment, handleFlags throws rather than logging.
    data.globals.environment = nullptr;
    AppExitFlags flags;
    flags.pushFlag(AppExitFlags::kRestart);
    EXPECT_THROW(AppExitFlagsHandler(&data.log).handleFlags(flags, data.globals), ferrovan::IncompleteGlobalObjects);
}

} // namespace
