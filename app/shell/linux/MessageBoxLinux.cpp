/*
 * Builds GTK message boxes titled with the product name and runs them three ways: runMessageBox
 * blocks until an answer, showMessageBox shows one that destroys itself on any response, and
 * MessageBoxLinux reports the answer once through a callback. All three share newMessageBox for
 * the dialog.
 */
#include "shell/linux/MessageBoxLinux.h"

#include "shell/AlertDialog.h"

#include "AppConfig.h"

#include <utility>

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
    // A nested loop runs until a response, GTK_RESPONSE_DELETE_EVENT when the box is closed.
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

MessageBoxLinux::MessageBoxLinux(const std::string& text, int type, GtkButtonsType buttons, INativeUiDataHolder* parent,
                                 std::function<void(int)> answered)
    : m_box(newMessageBox(text, type, buttons, parent, GTK_DIALOG_DESTROY_WITH_PARENT)), m_answered(std::move(answered))
{
    g_signal_connect(m_box.get(), "response", G_CALLBACK(onResponse), this);
    // Covers the box going with its parent's window, which emits no response.
    g_signal_connect(m_box.get(), "destroy", G_CALLBACK(onDestroy), this);
    gtk_widget_show(m_box.get());
}

MessageBoxLinux::~MessageBoxLinux()
{
    // Without this, the destroy that follows when m_box lets go would call finish on an object
    // already gone.
    g_signal_handlers_disconnect_by_data(m_box.get(), this);
}

void MessageBoxLinux::onResponse(GtkDialog*, gint response, gpointer self)
{
    static_cast<MessageBoxLinux*>(self)->finish(response);
}

void MessageBoxLinux::onDestroy(GtkWidget*, gpointer self)
{
    static_cast<MessageBoxLinux*>(self)->finish(GTK_RESPONSE_NONE);
}

void MessageBoxLinux::finish(int response)
{
    // Disconnected first, so the destroy emitted by the next line does not enter finish again.
    g_signal_handlers_disconnect_by_data(m_box.get(), this);
    gtk_widget_destroy(m_box.get());
    // Last: the call may end this object.
    const std::function<void(int)> answered = std::exchange(m_answered, nullptr);
    if (answered)
        answered(response);
}

} // namespace ferrovan
