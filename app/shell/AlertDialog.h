#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ferrovan {

class INativeUiDataHolder;

// The types of alert; any other number shows no icon.
constexpr int kWarningAlert = 1;
constexpr int kErrorAlert = 2;
constexpr int kInformationAlert = 3;

// A message box with one button, of one of the alert types above.
class IAlertDialog {
public:
    virtual ~IAlertDialog() = default;
    // Returns once the user has closed it; modal for `parent`'s window (none when null).
    virtual void show(const std::string& text, int type, INativeUiDataHolder* parent) = 0;
    // Shows the box beside `parent`'s window (holding nothing else up) and returns at once;
    // `closed` is called once the user has closed it, or once the parent's window is gone. An
    // object destroyed first takes its box with it and calls nothing. One box per object.
    virtual void open(const std::string& text, int type, INativeUiDataHolder* parent, std::function<void()> closed) = 0;
};

std::unique_ptr<IAlertDialog> createAlertDialog();

} // namespace ferrovan
