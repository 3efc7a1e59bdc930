#include "app/shell/FerrovanProgram.h"
#include "support/fixtures/Watchdog.h"

#include "db/DbHolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

const char* const kDatabase = "fv_transfers_v8.db";
const bool kUnprivileged = true;

// Starts over a data folder the program cannot use, or may only read. Every start is
// unprivileged: as root the program runs as nobody, who then owns the test's folders, so that
// their modes hold for it.
class DataFolderProgramTest : public FerrovanProgram {
protected:
    // Hands `path` and everything below it to the user the program runs as.
    static void ownForTheProgram(const std::string& path)
    {
        if (::geteuid() != 0)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        ASSERT_EQ(0, ::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid)) << path;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            ASSERT_EQ(0, ::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid)) << entry.path();
    }
};

// At its end, every folder from `path` down is the owner's to empty again, so that the test's
// user can remove what a case left, however the case ended.
class WritableAgain {
public:
    explicit WritableAgain(std::string path) : m_path(std::move(path)) {}
    ~WritableAgain()
    {
        std::error_code ignored;
        ::chmod(m_path.c_str(), 0700);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                ::chmod(entry.path().c_str(), 0700);
    }
    WritableAgain(const WritableAgain&) = delete;
    WritableAgain& operator=(const WritableAgain&) = delete;

private:
    const std::string m_path;
};

} // namespace

// Nothing could be transferred or kept: the program says which folder and why, and no window opens.
TEST_F(DataFolderProgramTest, AFolderThatCannotBeUsedIsNamedWithTheReasonAndTheStartEnds)
{
    Watchdog watchdog("unusable data folder", 280s);
    const struct {
        const char* name;
        std::optional<std::string> dataHome; // "<base>" stands for the case's own folder, which is HOME
        std::optional<std::string> folder;   // made below the case's folder, 0500
        std::optional<std::string> plainFile;
        bool homeReadOnly;
        std::string dataFolder;
        int error;
    } cases[] = {
        {"a plain file in its place", "<base>", std::nullopt, "Ferrovan", false, "<base>/Ferrovan", ENOTDIR},
        {"its parent may not be written", "<base>/data", "data", std::nullopt, false, "<base>/data/Ferrovan", EACCES},
        {"there, empty and read-only", "<base>", "Ferrovan", std::nullopt, false, "<base>/Ferrovan", EACCES},
        {"HOME may not be written and XDG_DATA_HOME is unset", std::nullopt, std::nullopt, std::nullopt, true,
         "<base>/.local/share/Ferrovan", EACCES},
        {"XDG_DATA_HOME where no folder can be made", "/proc/fv-no-such-folder", std::nullopt, std::nullopt, false,
         "/proc/fv-no-such-folder/Ferrovan", ENOENT},
    };
    for (const auto& c : cases) {
        for (const bool onDisplay : {false, true}) {
            const TempDir base;
            const WritableAgain cleanable(base.path());
            const auto inBase = [&](std::string text) {
                const auto at = text.find("<base>");
                return at == std::string::npos ? text : text.replace(at, 6, base.path());
            };
            if (c.plainFile)
                writeFile(base.file(*c.plainFile), "not a folder");
            if (c.folder)
                makeFolder(base.file(*c.folder));
            ownForTheProgram(base.path());
            if (c.folder) {
                ASSERT_EQ(0, ::chmod(base.file(*c.folder).c_str(), 0500));
            }
            if (c.homeReadOnly) {
                ASSERT_EQ(0, ::chmod(base.path().c_str(), 0500));
            }
            ChildProcess::Environment environment{{"HOME", base.path()}, {"XDG_DATA_HOME", std::nullopt}};
            if (c.dataHome)
                environment["XDG_DATA_HOME"] = inBase(*c.dataHome);
            const std::string told =
                "Ferrovan cannot use its data folder " + inBase(c.dataFolder) + ": " + std::strerror(c.error) + ".";

            const std::string output = expectToldAndEnded(environment, onDisplay, 1, told, kUnprivileged);

            EXPECT_EQ(std::string::npos, output.find("set HOME")) << c.name << "\n" << output;
        }
    }
}

// The stored transfers can be shown, but nothing new is kept: the window opens and the user is
// told, beside it, on stderr and in the log. The database file itself may only be read: the
// library reports that whatever journal the file keeps.
TEST_F(DataFolderProgramTest, AReadOnlyFolderWithADatabaseOpensTheWindowAndSaysNothingIsSaved)
{
    Watchdog watchdog("read-only data folder", 110s);
    const WritableAgain cleanable(dataHome());
    {
        fv_transfers::CDbHolder database(file(kDatabase));
        ASSERT_TRUE(database.isConnected());
    }
    // An earlier run's logs, still writable, as the user's own folder would have them.
    writeFile(file("fv_app.log"), "");
    writeFile(file("fv_transfers.log"), "");
    ASSERT_EQ(0, ::chmod(file(kDatabase).c_str(), 0400));
    ownForTheProgram(dataHome());
    ASSERT_EQ(0, ::chmod(folder().c_str(), 0500));
    const std::string stored = readFile(file(kDatabase));
    const std::string output = m_outputs.file("read-only.txt");
    const std::string told = "Ferrovan's data folder " + folder() + " is read-only";

    auto program = startUnprivileged({}, {}, output);

    ASSERT_TRUE(waitForLog("TEST-EVENT window-shown")) << log() << readFile(output);
    ASSERT_TRUE(waitUntil([&] { return readFile(output).find(told) != std::string::npos; }, 30000)) << readFile(output);
    EXPECT_EQ(1, countInLog(told)) << log();
    EXPECT_TRUE(waitUntil([&] { return shownWindowsOf(program->pid(), false) >= 2; }, 60000))
        << "no box beside the window";
    // The box does not hold the stop back.
    program->signal(SIGTERM);
    EXPECT_EQ(0, program->waitExit(60s));
    EXPECT_EQ(stored, readFile(file(kDatabase)));
}
