#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ferrovan {

class INativeUiDataHolder;

// A yes/no question, with the alert's types.
class IConfirmDialog {
public:
    virtual ~IConfirmDialog() = default;
    // True only for "Yes"; "No" and closing the box both mean no.
    virtual bool confirm(const std::string& text, int type) = 0;
    // As confirm, but the box stands beside the parent's window (holding nothing else up) and the
    // call returns at once; `answered` gets the answer once, a no also when the parent's window
    // goes. An object destroyed first takes its box with it and calls nothing. One box per object.
    virtual void ask(const std::string& text, int type, std::function<void(bool)> answered) = 0;
};

// Modal for `parent`'s window (none when null); the parent must outlive the dialog object.
std::unique_ptr<IConfirmDialog> createConfirmDialog(INativeUiDataHolder* parent = nullptr);

} // namespace ferrovan
