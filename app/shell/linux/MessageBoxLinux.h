#pragma once

#include "shell/linux/GtkWindows.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace ferrovan {

class INativeUiDataHolder;

// Runs a message box titled with the product name, modal and transient for `parent`'s window,
// and returns its GTK response once the user has answered or closed it. Types: 1 warning,
// 2 error, 3 information, any other no icon.
int runMessageBox(const std::string& text, int type, GtkButtonsType buttons, INativeUiDataHolder* parent);

// Shows a message box with an OK button, as runMessageBox but not modal, and returns at once.
// It goes when the user answers or closes it, with its parent's window, and at the latest with
// the returned toplevel.
OwnedToplevel showMessageBox(const std::string& text, int type, INativeUiDataHolder* parent);

// A message box as runMessageBox shows it, but beside its parent's window rather than modal for
// it: the program and the parent go on while it stands, and the parent can be closed meanwhile.
// `answered` gets the GTK response once: the user's button, GTK_RESPONSE_DELETE_EVENT when the
// box was closed, GTK_RESPONSE_NONE when it went with its parent's window. It may destroy this
// object. Destroying the object first closes the box and calls nothing.
class MessageBoxLinux {
public:
    MessageBoxLinux(const std::string& text, int type, GtkButtonsType buttons, INativeUiDataHolder* parent,
                    std::function<void(int)> answered);
    ~MessageBoxLinux();
    MessageBoxLinux(const MessageBoxLinux&) = delete;
    MessageBoxLinux& operator=(const MessageBoxLinux&) = delete;

private:
    static void onResponse(GtkDialog*, gint response, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);
    void finish(int response);

    OwnedToplevel m_box;
    std::function<void(int)> m_answered; // empty once called
};

} // namespace ferrovan
