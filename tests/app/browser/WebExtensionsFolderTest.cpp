#include "browser/BrowserLog.h"
#include "host/linux/WebContextLinux.h"
#include "shell/FerrovanLogger.h"

#include "support/fixtures/TestEnvironment.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fv_test;

namespace {

const char* const kModule = "libferrovan-webext.so";
const char* const kNoBridge = "the pages will have no bridge to the program";

struct FolderCase {
    const char* name;
    std::vector<std::string> files; // made in the folder; none: the folder is not there either
    bool folderMade;
    bool logged;
};

// Both logs are process-wide; every case opens its own files and closes them before reading.
class WebExtensionsFolderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ferrovan::BrowserLog::close();
        ferrovan::CFerrovanLogger::destroyInstance();
    }

    TempDir m_dir;
};

// WebKit loads nothing from a folder without the module, silently, and the pages then lack every
// function of the program's: both logs say so, naming the folder.
TEST_F(WebExtensionsFolderTest, AFolderWithoutTheModuleIsNamedInBothLogsAndStillChosen)
{
    const FolderCase cases[] = {
        {"no folder", {}, false, true},
        {"an empty folder", {}, true, true},
        {"another module only", {"libother.so"}, true, true},
        {"the module", {kModule}, true, false},
        {"the module beside others", {"libother.so", kModule}, true, false},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_dir.file("extensions-" + std::to_string(++number));
        if (c.folderMade)
            Poco::File(folder).createDirectories();
        for (const std::string& name : c.files)
            writeFile(folder + "/" + name, "");
        const std::string appLog = m_dir.file("app-" + std::to_string(number) + ".log");
        const std::string browserLog = m_dir.file("browser-" + std::to_string(number) + ".log");
        ferrovan::CFerrovanLogger::setLogFilePath(appLog);
        ferrovan::BrowserLog::open(browserLog);

        EXPECT_EQ(folder, ferrovan::chooseWebExtensionsDirectory(folder));

        ferrovan::BrowserLog::close();
        ferrovan::CFerrovanLogger::destroyInstance();
        for (const std::string& log : {appLog, browserLog}) {
            const std::string text = readFile(log);
            const bool named = text.find("[Error] ") != std::string::npos && text.find(folder) != std::string::npos &&
                               text.find(kModule) != std::string::npos && text.find(kNoBridge) != std::string::npos;
            EXPECT_EQ(c.logged, named) << log << ":\n" << text;
        }
    }
}

TEST_F(WebExtensionsFolderTest, NoFolderGivenIsTheBuildsOrTheInstalledOne)
{
    EXPECT_EQ(ferrovan::webExtensionsDirectory(), ferrovan::chooseWebExtensionsDirectory(""));
}

} // namespace
