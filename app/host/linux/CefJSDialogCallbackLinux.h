#pragma once

#include "host/CefCallbacks.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <utility>

namespace ferrovan {

// Answers one of the page's alerts or confirms; released unanswered, it dismisses it (a confirm
// then answers false), so the page never waits for good. An answer given while the view's signal
// still runs reaches the view on the next turn of the loop; one given later, at once, so a close
// can answer the page before its view goes.
class CefJSDialogCallbackLinux : public fvcef::CefRefCounted<fvcef::CefJSDialogCallback> {
public:
    explicit CefJSDialogCallbackLinux(WebKitScriptDialog* dialog);
    CefJSDialogCallbackLinux(const CefJSDialogCallbackLinux&) = delete;
    CefJSDialogCallbackLinux& operator=(const CefJSDialogCallbackLinux&) = delete;

    // On the UI thread.
    void Continue(bool success, const fvcef::CefString& user_input) override;
    // The view answers the dialog itself after all: this callback lets go without answering.
    void release();
    // Nothing more of the view's signal runs: answers from now on reach it at once.
    void signalReturned() { m_inSignal = false; }
    bool isAnswered() const { return m_dialog == nullptr; }
    // `settled` runs once, when the dialog is answered or let go, released included.
    void whenSettled(std::function<void()> settled) { m_settled = std::move(settled); }

private:
    ~CefJSDialogCallbackLinux() override;

    WebKitScriptDialog* m_dialog; // owns a reference; null once answered
    bool m_inSignal = true;
    std::function<void()> m_settled;
};

} // namespace ferrovan
