#pragma once

#include "shell/ConfirmDialog.h"
#include "shell/linux/MessageBoxLinux.h"

#include <memory>

namespace ferrovan {

// A GtkMessageDialog with "Yes" and "No".
class ConfirmDialogLinux : public IConfirmDialog {
public:
    explicit ConfirmDialogLinux(INativeUiDataHolder* parent);

    bool confirm(const std::string& text, int type) override;
    void ask(const std::string& text, int type, std::function<void(bool)> answered) override;

private:
    INativeUiDataHolder* m_parent;          // borrowed; may be null
    std::unique_ptr<MessageBoxLinux> m_box; // the box ask opened
};

} // namespace ferrovan
