#pragma once

#include "shell/AlertDialog.h"
#include "shell/linux/MessageBoxLinux.h"

#include <memory>

namespace ferrovan {

// A GtkMessageDialog with an OK button.
class AlertDialogLinux : public IAlertDialog {
public:
    void show(const std::string& text, int type, INativeUiDataHolder* parent) override;
    void open(const std::string& text, int type, INativeUiDataHolder* parent, std::function<void()> closed) override;

private:
    std::unique_ptr<MessageBoxLinux> m_box; // the box open opened
};

} // namespace ferrovan
