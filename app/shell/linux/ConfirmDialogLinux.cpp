/*
 * Linux yes/no questions over the parent given at creation. confirm waits in runMessageBox, while
 * ask keeps a MessageBoxLinux in m_box and turns its response into a bool.
 */
#include "shell/linux/ConfirmDialogLinux.h"

#include "shell/linux/MessageBoxLinux.h"

#include <utility>

namespace ferrovan {

std::unique_ptr<IConfirmDialog> createConfirmDialog(INativeUiDataHolder* parent)
{
    return std::make_unique<ConfirmDialogLinux>(parent);
}

ConfirmDialogLinux::ConfirmDialogLinux(INativeUiDataHolder* parent) : m_parent(parent) {}

bool ConfirmDialogLinux::confirm(const std::string& text, int type)
{
    // Closing the box answers GTK_RESPONSE_DELETE_EVENT, which is a no like any other answer.
    return runMessageBox(text, type, GTK_BUTTONS_YES_NO, m_parent) == GTK_RESPONSE_YES;
}

void ConfirmDialogLinux::ask(const std::string& text, int type, std::function<void(bool)> answered)
{
    // Only GTK_RESPONSE_YES gives true; a new ask destroys the box an earlier ask kept in m_box.
    m_box = std::make_unique<MessageBoxLinux>(
        text, type, GTK_BUTTONS_YES_NO, m_parent,
        [answered = std::move(answered)](int response) { answered(response == GTK_RESPONSE_YES); });
}

} // namespace ferrovan
