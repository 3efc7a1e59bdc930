#pragma once

#include "host/CefCallbacks.h"
#include "host/CefClient.h"
#include "host/CefRefPtr.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ferrovan {

class IAlertDialog;
class IConfirmDialog;
class INativeUiDataHolder;

// The page's alerts and confirms on screen. Each box stands beside the window and nothing waits
// for it: the window, its menu and a stop all go on while the page waits for its answer, which the
// box's callback gives. UI thread only.
class PageDialogs {
public:
    // The window the boxes stand beside; null while there is none.
    using ParentLookup = std::function<INativeUiDataHolder*()>;

    explicit PageDialogs(ParentLookup parent);
    PageDialogs(const PageDialogs&) = delete;
    PageDialogs& operator=(const PageDialogs&) = delete;
    ~PageDialogs();

    // Shows an alert or a confirm; false when it could not, and the page is left to the browser.
    bool open(fvcef::cef_jsdialog_type_t type, const std::string& text,
              fvcef::CefRefPtr<fvcef::CefJSDialogCallback> callback);
    // Every box on screen closed and answered as dismissed.
    void dismissAll();

private:
    // One box with what answers the page.
    struct PageDialog {
        std::unique_ptr<IAlertDialog> alert;
        std::unique_ptr<IConfirmDialog> confirm;
        fvcef::CefRefPtr<fvcef::CefJSDialogCallback> callback;
        PageDialog();
        PageDialog(PageDialog&&) noexcept;
        PageDialog& operator=(PageDialog&&) noexcept;
        ~PageDialog();
    };

    // The box goes, then the page has its answer.
    void answer(std::uint64_t id, bool accepted);

    ParentLookup m_parent;
    std::map<std::uint64_t, PageDialog> m_dialogs;
    std::uint64_t m_lastDialog = 0;
};

} // namespace ferrovan
