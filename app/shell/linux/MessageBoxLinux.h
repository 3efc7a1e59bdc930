#pragma once

#include "shell/linux/GtkWindows.h"

#include <gtk/gtk.h>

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

} // namespace ferrovan
