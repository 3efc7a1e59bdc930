#include "shell/linux/MessageBoxLinux.h"

#include "shell/AlertDialog.h"

#include "AppConfig.h"

namespace ferrovan {

namespace {

GtkMessageType messageTypeOf(int type)
{
    switch (type) {
    case kWarningAlert: return GTK_MESSAGE_WARNING;
    case kErrorAlert: return GTK_MESSAGE_ERROR;
    case kInformationAlert: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
    }
}

OwnedToplevel newMessageBox(const std::string& text, int type, GtkButtonsType buttons, INativeUiDataHolder* parent,
                            GtkDialogFlags flags)
{
    // "%s": the text is the page's or the service's, never a format.
    OwnedToplevel dialog = ownToplevel(
        gtk_message_dialog_new(gtkWindowOf(parent), flags, messageTypeOf(type), buttons, "%s", text.c_str()));
    gtk_window_set_title(GTK_WINDOW(dialog.get()), FV_PRODUCT_NAME);
    return dialog;
}

} // namespace

int runMessageBox(const std::string& text, int type, GtkButtonsType buttons, INativeUiDataHolder* parent)
{
    OwnedToplevel dialog = newMessageBox(text, type, buttons, parent, GTK_DIALOG_MODAL);
    return gtk_dialog_run(GTK_DIALOG(dialog.get()));
}

OwnedToplevel showMessageBox(const std::string& text, int type, INativeUiDataHolder* parent)
{
    OwnedToplevel dialog = newMessageBox(text, type, GTK_BUTTONS_OK, parent, GTK_DIALOG_DESTROY_WITH_PARENT);
    // The owner's reference keeps the object valid after this destroy.
    g_signal_connect_swapped(dialog.get(), "response", G_CALLBACK(gtk_widget_destroy), dialog.get());
    gtk_widget_show(dialog.get());
    return dialog;
}

} // namespace ferrovan
