/*
 * Keeps each open alert or confirm in a map under a rising id until its box calls back. answer
 * looks the id up, removes the entry, destroys the box and only then continues the page's
 * callback. A box that answers twice, or after dismissAll, therefore finds nothing and does
 * nothing.
 */
#include "browser/PageDialogs.h"

#include "browser/HandlerSteps.h"
#include "shell/AlertDialog.h"
#include "shell/ConfirmDialog.h"

#include <utility>

namespace ferrovan {

PageDialogs::PageDialog::PageDialog() = default;
PageDialogs::PageDialog::PageDialog(PageDialog&&) noexcept = default;
PageDialogs::PageDialog& PageDialogs::PageDialog::operator=(PageDialog&&) noexcept = default;
PageDialogs::PageDialog::~PageDialog() = default;

PageDialogs::PageDialogs(ParentLookup parent) : m_parent(std::move(parent)) {}

PageDialogs::~PageDialogs() = default;

bool PageDialogs::open(fvcef::cef_jsdialog_type_t type, const std::string& text,
                       fvcef::CefRefPtr<fvcef::CefJSDialogCallback> callback)
{
    bool handled = false;
    guardedStep("OnJSDialog", [&] {
        INativeUiDataHolder* parent = m_parent ? m_parent() : nullptr;
        // The id is taken before the box exists; if creation fails or throws, the erase after the
        // step removes whatever was stored under it.
        const std::uint64_t id = ++m_lastDialog;
        PageDialog dialog;
        dialog.callback = callback;
        if (type == fvcef::JSDIALOGTYPE_ALERT) {
            dialog.alert = createAlertDialog();
            if (!dialog.alert)
                return;
            m_dialogs.emplace(id, std::move(dialog));
            // The box is opened only after its entry is in the map, so an answer given at once
            // still finds it.
            m_dialogs[id].alert->open(text, 0, parent, [this, id] { answer(id, true); });
        } else {
            dialog.confirm = createConfirmDialog(parent);
            if (!dialog.confirm)
                return;
            m_dialogs.emplace(id, std::move(dialog));
            m_dialogs[id].confirm->ask(text, kWarningAlert, [this, id](bool answered) { answer(id, answered); });
        }
        handled = true;
    });
    // m_lastDialog is still this call's id here; erasing an id that was never stored does nothing.
    if (!handled)
        m_dialogs.erase(m_lastDialog);
    return handled;
}

void PageDialogs::answer(std::uint64_t id, bool accepted)
{
    const auto found = m_dialogs.find(id);
    if (found == m_dialogs.end())
        return;
    // Moved out and erased before the callback runs, so anything the callback triggers finds no
    // entry for this id.
    PageDialog dialog = std::move(found->second);
    m_dialogs.erase(found);
    dialog.alert.reset();
    dialog.confirm.reset();
    guardedStep("OnJSDialog", [&] { dialog.callback->Continue(accepted, ""); });
}

void PageDialogs::dismissAll()
{
    // Answers from the lowest id upward; each answer removes its entry, so the loop ends.
    while (!m_dialogs.empty())
        answer(m_dialogs.begin()->first, false);
}

} // namespace ferrovan
