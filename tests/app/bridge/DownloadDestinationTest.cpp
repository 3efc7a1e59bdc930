/*
 * Tests how DownloadDestination settles a download group's folder from a page request, the
 * download options and the user's chooser answers. Each case starts from a fresh temporary folder:
 * "Downloads", "target", "chosen", the unwritable "locked", and "file.txt". Scripted chooser
 * answers go to FakeDownloadDesktop. The request, with "{root}" expanded, goes to
 * groupDownloadPath. The test then checks whether a folder was settled, that it exists, the
 * automatic flag, chooser runs and titles, and alerts. A separate test covers how the default
 * automatic folder is named.
 */
#include "support/fixtures/JsonText.h"
#include "FakeDownloadDesktop.h"
#include "bridge/DownloadDestination.h"
#include "shell/FerrovanLogger.h"

#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using ferrovan::DownloadDestination;
using ferrovan::DownloadOptions;

// "{root}" in a case stands for the test's folder. Inside it: "Downloads" (the desktop's download
// folder, unless the case removes it), "target" (writable), "locked" (not writable) and
// "file.txt".
struct DestinationCase {
    const char* name = "";
    // JSON text of the request; may contain "{root}".
    std::string request;
    // Feed DownloadOptions; a true option overrides the request's own autoDownload and
    // downloadPath.
    bool optionAutoDownload = false;
    std::string optionAutoDownloadPath;
    // Deletes the "Downloads" folder before the call, so the desktop names a folder that does not
    // exist.
    bool downloadsMissing = false;
    std::vector<std::optional<std::string>> choices; // chooser answers, in order
    std::optional<std::string> folder;               // none: no folder settled
    // Expected automatic flag; only checked when a folder is settled.
    bool autoDownload = false;
    // Expected number of chooser runs and of alerts shown.
    std::size_t chooserRuns = 0;
    std::size_t alerts = 0;
};

void PrintTo(const DestinationCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string expand(std::string text, const std::string& root)
{
    for (std::string::size_type at; (at = text.find("{root}")) != std::string::npos;)
        text.replace(at, 6, root);
    return text;
}

// Returns a case with every other field at its default; destinationCases reuses one variable, so
// this keeps earlier settings from leaking into the next case.
DestinationCase start(const char* name, const std::string& request)
{
    DestinationCase c;
    c.name = name;
    c.request = request;
    return c;
}

// Chooser answers are file URLs, while the expected folders are plain paths.
const std::string kChosen = "file://{root}/chosen";
const std::string kLocked = "file://{root}/locked";

std::vector<DestinationCase> destinationCases()
{
    std::vector<DestinationCase> cases;
    const auto add = [&](DestinationCase c) { cases.push_back(std::move(c)); };
    DestinationCase c;

    c = start("RequestedAutomatic", R"({"autoDownload":true,"summary":"S"})");
    // Without a page path, an automatic group goes under the desktop's Downloads/Ferrovan, plus
    // the summary as one more level.
    c.folder = "{root}/Downloads/Ferrovan/S", c.autoDownload = true;
    add(c);
    c = start("OptionWinsOverARequestsFalse", R"({"autoDownload":false,"downloadPath":"{root}/target"})");
    // The option forces automatic mode and ignores the page's path; with no summary, the folder
    // ends in a slash.
    c.optionAutoDownload = true, c.folder = "{root}/Downloads/Ferrovan/", c.autoDownload = true;
    add(c);
    c = start("OptionsOwnFolderIsCreated", R"({"summary":"S"})");
    c.optionAutoDownload = true, c.optionAutoDownloadPath = "{root}/mine/deep";
    c.folder = "{root}/mine/deep/S", c.autoDownload = true;
    add(c);
    c = start("NoDesktopFolderFallsBackToThePagesPath", R"({"autoDownload":true,"downloadPath":"{root}/target"})");
    // With no desktop folder, an automatic request falls back to the page's path, and the group is
    // no longer automatic.
    c.downloadsMissing = true, c.folder = "{root}/target/";
    add(c);
    c = start("NoDesktopFolderFallsBackToTheChooser", R"({"autoDownload":true})");
    c.downloadsMissing = true, c.choices = {kChosen}, c.folder = "{root}/chosen/", c.chooserRuns = 1;
    add(c);
    c = start("PagesPathWithSummary", R"({"downloadPath":"{root}/target","summary":"Q3 / report: final"})");
    // "/" and ":" each become a space, so "Q3 / report: final" yields "Q3   report  final" as a
    // single level.
    c.folder = "{root}/target/Q3   report  final";
    add(c);
    c = start("PagesPathMissingLevelsAreCreated", R"({"downloadPath":"{root}/new/a/b/","summary":"S"})");
    c.folder = "{root}/new/a/b/S";
    add(c);
    c = start("EmptyPathAsksAndACancelSettlesNothing", R"({"downloadPath":""})");
    // A cancelled chooser settles nothing, so groupDownloadPath returns false.
    c.choices = {std::nullopt}, c.chooserRuns = 1;
    add(c);
    // Each refused path leaves the choice to the user.
    const std::vector<std::pair<const char*, std::string>> refused{
        {"RelativePath", R"({"downloadPath":"rel/x"})"},
        {"ClimbingPath", R"({"downloadPath":"{root}/target/../locked"})"},
        {"DotSegment", R"({"downloadPath":"{root}/./target"})"},
        {"PathIsAFile", R"({"downloadPath":"{root}/file.txt"})"},
        {"PathBelowAFile", R"({"downloadPath":"{root}/file.txt/sub"})"},
        {"UnwritablePath", R"({"downloadPath":"{root}/locked/sub"})"},
        {"PathNotText", R"({"downloadPath":5})"},
    };
    // Every refused page path runs the chooser once without an alert, and the chosen folder wins.
    for (const auto& [name, text] : refused) {
        c = start(name, text);
        c.choices = {kChosen}, c.folder = "{root}/chosen/", c.chooserRuns = 1;
        add(c);
    }
    // A climbing path to a system folder also asks, and here the user cancels.
    c = start("SystemFolder", R"({"downloadPath":"/srv/../etc"})");
    c.choices = {std::nullopt}, c.chooserRuns = 1;
    add(c);
    c = start("DotsSummaryStaysOneLevel", R"({"downloadPath":"{root}/target","summary":".."})");
    // A summary of ".." becomes "__", so it cannot climb out of the target.
    c.folder = "{root}/target/__";
    add(c);
    c = start("BackslashSummaryIsOneLevel", R"({"downloadPath":"{root}/target","summary":"a\\b"})");
    // A backslash is kept as is and stays inside one folder name.
    c.folder = "{root}/target/a\\b";
    add(c);
    c = start("ChooserAsksAgainAfterAnUnwritableFolder", "{}");
    // An unwritable choice brings one alert naming the folder, then the chooser runs again.
    c.choices = {kLocked, kChosen}, c.folder = "{root}/chosen/", c.chooserRuns = 2, c.alerts = 1;
    add(c);
    c = start("CancelAfterARefusalAsksNoMore", "{}");
    c.choices = {kLocked, std::nullopt}, c.chooserRuns = 2, c.alerts = 1;
    add(c);
    return cases;
}

class DestinationFixture : public ::testing::Test {
protected:
    // Marks "locked" read-only on the fake desktop, which is what makes it unwritable in these
    // tests.
    void SetUp() override
    {
        ferrovan::CFerrovanLogger::setLogFilePath(m_log.file("fv_app.log"));
        for (const char* folder : {"Downloads", "target", "locked", "chosen"})
            std::filesystem::create_directory(m_root.file(folder));
        fv_test::writeFile(m_root.file("file.txt"), "x");
        m_desktop.downloadsDirectory = m_root.file("Downloads");
        m_desktop.readOnly.insert(m_root.file("locked"));
    }
    void TearDown() override { ferrovan::CFerrovanLogger::destroyInstance(); }

    std::string root() const { return m_root.path(); }

    fv_test::TempDir m_log;
    fv_test::TempDir m_root;
    fv_test::FakeDownloadDesktop m_desktop;
};

class Destination : public DestinationFixture, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(Destination, SettlesTheGroupsFolder)
{
    const DestinationCase& c = GetParam();
    if (c.downloadsMissing)
        std::filesystem::remove(m_root.file("Downloads"));
    for (const auto& choice : c.choices)
        m_desktop.choices.push_back(choice ? std::optional<std::string>(expand(*choice, root())) : std::nullopt);
    DownloadOptions options;
    options.autoDownload = c.optionAutoDownload;
    options.autoDownloadPath = expand(c.optionAutoDownloadPath, root());
    DownloadDestination destination(m_desktop.desktop(), nullptr);

    std::string folder;
    // Starts from the opposite of the expected flag, so a match proves the call wrote it.
    bool autoDownload = !c.autoDownload;
    const bool settled =
        destination.groupDownloadPath(fv_test::parseJson(expand(c.request, root())), options, folder, autoDownload);

    ASSERT_EQ(settled, c.folder.has_value());
    if (settled) {
        EXPECT_EQ(folder, expand(*c.folder, root()));
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(autoDownload, c.autoDownload);
    }
    EXPECT_EQ(m_desktop.chooserTitles.size(), c.chooserRuns);
    for (const std::string& title : m_desktop.chooserTitles)
        EXPECT_EQ(title, "Choose a folder");
    ASSERT_EQ(m_desktop.alerts.size(), c.alerts);
    if (c.alerts) {
        EXPECT_EQ(m_desktop.alerts[0], "Ferrovan does not have permissions to write to folder " + root() +
                                           "/locked. Please select another folder.");
    }
    // The UnwritablePath case asks for "locked/sub"; no case may create it.
    EXPECT_FALSE(std::filesystem::exists(m_root.file("locked/sub"))) << "a refused folder is never created";
}

// Names each instance after its case, so case names must be unique and valid googletest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Requests, Destination, ::testing::ValuesIn(destinationCases()),
                         [](const ::testing::TestParamInfo<DestinationCase>& info) { return info.param.name; });

TEST_F(DestinationFixture, TheDefaultAutomaticFolderIsTheDesktopsDownloadFolder)
{
    DownloadDestination destination(m_desktop.desktop(), nullptr);
    std::string folder;

    // The default folder is Downloads/Ferrovan, only named and not created.
    ASSERT_TRUE(destination.defaultAutoDownloadDirectory(folder));
    EXPECT_EQ(folder, root() + "/Downloads/Ferrovan");
    EXPECT_FALSE(std::filesystem::exists(folder)) << "named, not created";

    // An empty name, a folder that does not exist, and a relative name each make it fail and leave
    // the output empty.
    for (const std::string& named : {std::string(), m_root.file("gone"), std::string("Downloads")}) {
        m_desktop.downloadsDirectory = named;
        folder.clear();
        EXPECT_FALSE(destination.defaultAutoDownloadDirectory(folder)) << named;
        EXPECT_TRUE(folder.empty());
    }
}

} // namespace
