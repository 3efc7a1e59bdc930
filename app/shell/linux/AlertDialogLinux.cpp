/*
 * Linux alerts with one OK button. show waits in runMessageBox, while open hands `closed` to a
 * MessageBoxLinux kept in m_box.
 */
#include "shell/linux/AlertDialogLinux.h"

#include "shell/linux/MessageBoxLinux.h"

#include <utility>

namespace ferrovan {

std::unique_ptr<IAlertDialog> createAlertDialog()
{
    return std::make_unique<AlertDialogLinux>();
}

void AlertDialogLinux::show(const std::string& text, int type, INativeUiDataHolder* parent)
{
    runMessageBox(text, type, GTK_BUTTONS_OK, parent);
}

void AlertDialogLinux::open(const std::string& text, int type, INativeUiDataHolder* parent,
                            std::function<void()> closed)
{
    // The response code is ignored, so OK or a closed window both call `closed`; assigning m_box
    // destroys the box an earlier open kept.
    m_box = std::make_unique<MessageBoxLinux>(text, type, GTK_BUTTONS_OK, parent,
                                              [closed = std::move(closed)](int) { closed(); });
}

} // namespace ferrovan
