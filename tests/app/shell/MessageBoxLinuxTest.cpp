/*
 * Tests the GTK message boxes made by createConfirmDialog, createAlertDialog and showMessageBox. A
 * GtkDriver waits for a GtkMessageDialog with the expected title. lookAtBox records its text,
 * type, modality, parent and visible button labels, and a handler answers it by clicking a button
 * or sending a delete event. Confirm and alert return only once answered. showMessageBox returns
 * at once with an OwnedToplevel, and resetting that removes the box.
 */
#include "shell/AlertDialog.h"
#include "shell/ConfirmDialog.h"
#include "shell/linux/MessageBoxLinux.h"

#include "app/shell/TestParentWindow.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/GtkDriver.h"
#include "support/gui/MainContextWait.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using fv_test::GtkDriver;

// What the user saw of a message box.
struct SeenBox {
    std::string title;
    std::string text;
    GtkMessageType type = GTK_MESSAGE_QUESTION;
    bool modal = false;
    GtkWindow* transientFor = nullptr;
    std::vector<std::string> buttons;
};

SeenBox lookAtBox(GtkWindow* window)
{
    SeenBox seen;
    seen.title = gtk_window_get_title(window);
    gchar* text = nullptr;
    // The "text" property is returned as a copy, freed below; a null text is recorded as "".
    g_object_get(window, "text", &text, "message-type", &seen.type, nullptr);
    seen.text = text != nullptr ? text : "";
    g_free(text);
    seen.modal = gtk_window_get_modal(window) != FALSE;
    seen.transientFor = gtk_window_get_transient_for(window);
    // Only visible buttons that have a label are kept, so the labels keep their mnemonic
    // underscores, as in "_Yes".
    for (GtkWidget* button : GtkDriver::descendants(GTK_WIDGET(window), GTK_TYPE_BUTTON))
        if (gtk_widget_get_visible(button) && gtk_button_get_label(GTK_BUTTON(button)) != nullptr)
            seen.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
    return seen;
}

const fv_test::WindowMatch kMessageBox{GTK_TYPE_MESSAGE_DIALOG, "Ferrovan"};

class MessageBoxLinux : public ::testing::Test {
protected:
    // Every test fails at once if GTK cannot start.
    void SetUp() override { ASSERT_TRUE(GtkDriver::startGtk()); }
};

struct ConfirmCase {
    const char* name;
    std::function<void(GtkWindow*)> answer;
    bool expected;
};

TEST_F(MessageBoxLinux, ConfirmIsTrueOnlyForYes)
{
    const ConfirmCase cases[] = {
        {"yes", [](GtkWindow* box) { EXPECT_TRUE(GtkDriver::clickButton(GTK_WIDGET(box), "Yes")); }, true},
        {"no", [](GtkWindow* box) { EXPECT_TRUE(GtkDriver::clickButton(GTK_WIDGET(box), "No")); }, false},
        {"closed with the frame", [](GtkWindow* box) { GtkDriver::sendDeleteEvent(box); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fv_test::Watchdog watchdog(std::string("confirm, ") + c.name);
        fv_test::TestParentWindow parent;
        const auto dialog = ferrovan::createConfirmDialog(&parent);
        SeenBox seen;
        GtkDriver driver;
        // The handler runs when the box appears, while confirm below is still waiting for an
        // answer.
        driver.when(kMessageBox, [&](GtkWindow* box) {
            seen = lookAtBox(box);
            c.answer(box);
        });

        // Type 1 is the value that the alert test expects to show as a warning.
        EXPECT_EQ(dialog->confirm("Clear the selected data and restart?", 1), c.expected);

        EXPECT_TRUE(driver.allDone());
        EXPECT_EQ(seen.text, "Clear the selected data and restart?");
        EXPECT_EQ(seen.type, GTK_MESSAGE_WARNING);
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.transientFor, parent.window());
        // No comes before Yes in the button order.
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"_No", "_Yes"}));
    }
}

struct AlertCase {
    int type;
    GtkMessageType shown;
};

TEST_F(MessageBoxLinux, AlertShowsTheTextWithTheIconOfItsType)
{
    // 1, 2 and 3 map to warning, error and info. Every other value tried here, including 0, 4 and
    // -1, gives GTK_MESSAGE_OTHER.
    const AlertCase cases[] = {
        {1, GTK_MESSAGE_WARNING}, {2, GTK_MESSAGE_ERROR}, {3, GTK_MESSAGE_INFO},
        {0, GTK_MESSAGE_OTHER},   {4, GTK_MESSAGE_OTHER}, {-1, GTK_MESSAGE_OTHER},
    };
    // One alert object is reused for every case.
    const auto alert = ferrovan::createAlertDialog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        fv_test::Watchdog watchdog("alert of type " + std::to_string(c.type));
        fv_test::TestParentWindow parent;
        SeenBox seen;
        GtkDriver driver;
        driver.when(kMessageBox, [&](GtkWindow* box) {
            seen = lookAtBox(box);
            EXPECT_TRUE(GtkDriver::clickButton(GTK_WIDGET(box), "OK"));
        });

        alert->show("Error happened while uploading the logs.", c.type, &parent);

        EXPECT_TRUE(driver.allDone());
        EXPECT_EQ(seen.text, "Error happened while uploading the logs.");
        EXPECT_EQ(seen.type, c.shown);
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.transientFor, parent.window());
        EXPECT_EQ(seen.buttons, std::vector<std::string>{"_OK"});
    }
}

// The texts come from pages and the service: shown as they are, never read as a format or markup.
TEST_F(MessageBoxLinux, AlertShowsTheTextVerbatimAndStandsAloneWithoutAParent)
{
    fv_test::Watchdog watchdog("alert without a parent");
    // The text holds printf conversions, markup tags, an ampersand and a non-ASCII letter, and all
    // of them must be shown exactly. The check looks at both the dialog property and the visible
    // labels.
    const std::string text = "100% done: %s %n <b>bold</b> & é";
    SeenBox seen;
    std::vector<std::string> labels;
    GtkDriver driver;
    driver.when(kMessageBox, [&](GtkWindow* box) {
        seen = lookAtBox(box);
        labels = GtkDriver::labelTexts(GTK_WIDGET(box));
        GtkDriver::sendDeleteEvent(box);
    });

    ferrovan::createAlertDialog()->show(text, 3, nullptr);

    EXPECT_TRUE(driver.allDone());
    EXPECT_EQ(seen.text, text);
    EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end());
    EXPECT_EQ(seen.transientFor, nullptr);
    // After the delete event, no mapped box remains, even though it had no parent.
    EXPECT_EQ(GtkDriver::findMappedWindow(kMessageBox), nullptr);
}

// A notice beside the main window holds nothing up: the call returns with the box shown over its
// parent, the parent still usable; it goes when answered, and with its owner at the latest.
TEST_F(MessageBoxLinux, ANoticeIsShownWithoutWaitingAndGoesWhenAnsweredOrWithItsOwner)
{
    fv_test::Watchdog watchdog("notice beside a window");
    const auto shown = [] { return GtkDriver::findMappedWindow(kMessageBox) != nullptr; };
    const auto gone = [] { return GtkDriver::findMappedWindow(kMessageBox) == nullptr; };
    fv_test::TestParentWindow parent;

    // The call returns with the box still open. It is non-modal, so the test goes on to find and
    // answer it.
    ferrovan::OwnedToplevel answered = ferrovan::showMessageBox("Nothing is saved this run.", 1, &parent);
    ASSERT_TRUE(fv_test::runMainContextUntil(shown));
    const SeenBox seen = lookAtBox(GtkDriver::findMappedWindow(kMessageBox));
    EXPECT_EQ(seen.text, "Nothing is saved this run.");
    EXPECT_EQ(seen.type, GTK_MESSAGE_WARNING);
    EXPECT_FALSE(seen.modal);
    EXPECT_EQ(seen.transientFor, parent.window());
    EXPECT_EQ(seen.buttons, std::vector<std::string>{"_OK"});
    EXPECT_TRUE(GtkDriver::clickButton(GTK_WIDGET(GtkDriver::findMappedWindow(kMessageBox)), "OK"));
    EXPECT_TRUE(fv_test::runMainContextUntil(gone)) << "answered";

    ferrovan::OwnedToplevel ended = ferrovan::showMessageBox("Nothing is saved this run.", 1, &parent);
    ASSERT_TRUE(fv_test::runMainContextUntil(shown));
    // Resetting the owner, with no answer given, removes the box.
    ended.reset();
    EXPECT_TRUE(fv_test::runMainContextUntil(gone)) << "ended with its owner";
}

} // namespace
