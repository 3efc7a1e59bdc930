/*
 * Drives the Linux file and folder choosers through GTK's in-process chooser dialog and checks
 * what run() returns and what it appends. Each test creates a chooser and registers a handler with
 * a GtkDriver. The registration names the folder the chooser should open in, a picking step and
 * the expected selection. The handler either records the window's properties with look() and
 * accepts, or dismisses the window. The URL vector passed to run() already holds an earlier entry,
 * so the checks show that a confirmed choice is appended after it and a refused one leaves it
 * unchanged.
 */
#include "shell/FileChooseDialog.h"
#include "shell/FolderChooseDialog.h"

#include "app/shell/ScopedVariable.h"
#include "app/shell/TestParentWindow.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/GtkDriver.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using fv_test::GtkDriver;
using fv_test::makeFolder;

// The in-process chooser GtkFileChooserNative falls back to without a desktop portal.
const fv_test::WindowMatch kChooser{GTK_TYPE_FILE_CHOOSER_DIALOG, ""};

// What the user saw of a chooser.
struct SeenChooser {
    std::string title;
    bool modal = false;
    GtkWindow* transientFor = nullptr;
    // Starts at SAVE, which no case expects, so if the handler never ran the action check fails
    // instead of passing by default.
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
    bool selectMultiple = false;
    bool localOnly = false;
};

// Called inside the handler before it responds, so each property is read from the chooser while
// its window is still up.
SeenChooser look(GtkWindow* window)
{
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
    SeenChooser seen;
    seen.title = gtk_window_get_title(window);
    // GTK returns a gboolean here; comparing it with FALSE turns it into a plain bool for the
    // equality checks.
    seen.modal = gtk_window_get_modal(window) != FALSE;
    seen.transientFor = gtk_window_get_transient_for(window);
    seen.action = gtk_file_chooser_get_action(chooser);
    seen.selectMultiple = gtk_file_chooser_get_select_multiple(chooser) != FALSE;
    seen.localOnly = gtk_file_chooser_get_local_only(chooser) != FALSE;
    return seen;
}

// "one.txt", "two é.txt" and "sub/"; one level down, a file and a folder whose names are not
// UTF-8 (a filesystem allows any bytes; no URL for the page can be made of them).
class FsItemChooseDialogLinux : public ::testing::Test {
protected:
    // Each parent folder is made before anything inside it: odd must exist before oddFile() is
    // written, and oddFolder must exist before oddFolder() is created.
    void SetUp() override
    {
        ASSERT_TRUE(GtkDriver::startGtk());
        fv_test::writeFile(m_dir.file("one.txt"), "1");
        fv_test::writeFile(m_dir.file("two é.txt"), "2");
        makeFolder(m_dir.file("sub"));
        makeFolder(m_dir.file("odd"));
        fv_test::writeFile(oddFile(), "3");
        fv_test::writeFile(m_dir.file("odd/good.txt"), "4");
        makeFolder(m_dir.file("oddFolder"));
        makeFolder(oddFolder());
    }

    std::string path(const std::string& name) const { return m_dir.file(name); }
    // The name is placed after the folder path as given, so callers pass it already
    // percent-encoded, the way it must appear in the appended URL.
    std::string url(const std::string& encodedName) const { return "file://" + m_dir.path() + "/" + encodedName; }
    std::string oddFile() const { return m_dir.file("odd/bad\xff.txt"); }
    std::string oddFolder() const { return m_dir.file("oddFolder/bad\xfe"); }

    // The choosers run GTK's own dialog, never a portal's.
    fv_test::ScopedVariable m_noPortal{"GTK_USE_PORTAL", nullptr};
    fv_test::TempDir m_dir;
};

struct ChooseCase {
    const char* name;
    bool folderChooser;
    std::string folder;                          // relative to the test's folder
    std::function<void(GtkFileChooser*)> select; // what the user picks
    std::vector<std::string> shown;              // the chooser's selection, relative
    // What run() should return; when it is false, appended is empty because a rejected choice adds
    // nothing.
    bool expected;
    std::vector<std::string> appended; // encoded names
};

void selectAll(GtkFileChooser* chooser)
{
    gtk_file_chooser_select_all(chooser);
}

// Lets the test loops pick the kind of chooser while passing the same parent to either factory.
std::unique_ptr<ferrovan::IFsItemChooseDialog> createChooser(bool folder, ferrovan::INativeUiDataHolder* parent)
{
    if (folder)
        return ferrovan::createFolderChooseDialog(parent);
    return ferrovan::createFileChooseDialog(parent);
}

TEST_F(FsItemChooseDialogLinux, ConfirmedChoiceAppendsItsUrlsInTheChoosersOrder)
{
    const std::string sub = path("sub");
    const ChooseCase cases[] = {
        // Select-all picks files only: "sub" stays out of a file choice.
        {"all files", false, "", &selectAll, {"one.txt", "two é.txt"}, true, {"one.txt", "two%20%C3%A9.txt"}},
        {"one folder",
         true,
         "",
         [sub](GtkFileChooser* c) { gtk_file_chooser_select_filename(c, sub.c_str()); },
         {"sub"},
         true,
         {"sub"}},
        // All or nothing: the page would otherwise act on part of what the user picked.
        {"with a file name that is not UTF-8",
         false,
         "odd",
         &selectAll,
         {"odd/bad\xff.txt", "odd/good.txt"},
         false,
         {}},
        {"a folder name that is not UTF-8",
         true,
         "oddFolder",
         [this](GtkFileChooser* c) { gtk_file_chooser_select_filename(c, oddFolder().c_str()); },
         {"oddFolder/bad\xfe"},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fv_test::Watchdog watchdog(std::string("chooser, ") + c.name, std::chrono::seconds(60));
        fv_test::TestParentWindow parent;
        const auto chooser = createChooser(c.folderChooser, &parent);
        chooser->setTitle("Choose what to upload");
        std::vector<std::string> shown;
        for (const auto& name : c.shown)
            shown.push_back(path(name));
        SeenChooser seen;
        GtkDriver driver;
        // An empty folder means the test's own folder, so cases with plain names open at the top
        // of the tree.
        const std::string folder = c.folder.empty() ? m_dir.path() : path(c.folder);
        // The handler gets the matched chooser window and answers it with GTK_RESPONSE_ACCEPT, the
        // response a confirmed choice gives.
        driver.when(kChooser, GtkDriver::chooserShows(folder, c.select, shown), [&](GtkWindow* window) {
            seen = look(window);
            GtkDriver::respond(window, GTK_RESPONSE_ACCEPT);
        });
        // Prefilled so the final comparison shows the earlier entry kept first, with any new URLs
        // after it.
        std::vector<std::string> urls{"file:///earlier/choice"};

        EXPECT_EQ(chooser->run(urls), c.expected);

        // Checks that every step registered with the driver ran; if the chooser never appeared,
        // seen would still hold its defaults.
        EXPECT_TRUE(driver.allDone());
        std::vector<std::string> expectedUrls{"file:///earlier/choice"};
        for (const auto& name : c.appended)
            expectedUrls.push_back(url(name));
        EXPECT_EQ(urls, expectedUrls);
        EXPECT_EQ(seen.title, "Choose what to upload");
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.transientFor, parent.window());
        EXPECT_TRUE(seen.localOnly);
        // A file chooser opens files and a folder chooser selects a folder; only the file chooser
        // accepts several items at once.
        EXPECT_EQ(seen.action, c.folderChooser ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
        EXPECT_EQ(seen.selectMultiple, !c.folderChooser);
    }
}

TEST_F(FsItemChooseDialogLinux, TurningTheChooserDownAnswersFalseAndLeavesTheUrls)
{
    const std::string sub = path("sub");
    // Every dismissal the driver lists is tried on both kinds of chooser, each with a fresh
    // parent, chooser and driver.
    for (const bool folder : {false, true}) {
        for (const auto& dismissal : GtkDriver::dismissals()) {
            SCOPED_TRACE(std::string(folder ? "folder chooser, " : "file chooser, ") + dismissal.name);
            fv_test::Watchdog watchdog(std::string("chooser turned down with ") + dismissal.name,
                                       std::chrono::seconds(60));
            fv_test::TestParentWindow parent;
            const auto chooser = createChooser(folder, &parent);
            GtkDriver driver;
            // Something picked first, so that only the dismissal keeps the choice from being made.
            auto picked =
                folder ? GtkDriver::chooserShows(
                             m_dir.path(),
                             [sub](GtkFileChooser* c) { gtk_file_chooser_select_filename(c, sub.c_str()); }, {sub})
                       : GtkDriver::chooserShows(m_dir.path(), &selectAll, {path("one.txt"), path("two é.txt")});
            driver.when(kChooser, picked, dismissal.dismiss);
            std::vector<std::string> urls{"file:///earlier/choice"};

            // False even though items were selected, because the window ended without being
            // accepted.
            EXPECT_FALSE(chooser->run(urls));

            EXPECT_TRUE(driver.allDone());
            EXPECT_EQ(urls, std::vector<std::string>{"file:///earlier/choice"});
        }
    }
}

TEST_F(FsItemChooseDialogLinux, StandsAloneWithoutAParent)
{
    fv_test::Watchdog watchdog("chooser without a parent", std::chrono::seconds(60));
    // Created with no parent argument, so there is no window for the chooser to sit over.
    const auto chooser = ferrovan::createFileChooseDialog();
    SeenChooser seen;
    GtkDriver driver;
    driver.when(kChooser, GtkDriver::chooserShows(m_dir.path(), &selectAll, {path("one.txt"), path("two é.txt")}),
                [&](GtkWindow* window) {
                    seen = look(window);
                    GtkDriver::respond(window, GTK_RESPONSE_ACCEPT);
                });
    // Starts empty, so the result is exactly the two file URLs in the chooser's order.
    std::vector<std::string> urls;

    EXPECT_TRUE(chooser->run(urls));

    EXPECT_EQ(urls, (std::vector<std::string>{url("one.txt"), url("two%20%C3%A9.txt")}));
    // Shown and accepted as usual, but with no window set as its transient parent.
    EXPECT_EQ(seen.transientFor, nullptr);
}

} // namespace
