#pragma once

#include "browser/WindowEventCatcher.h"
#include "browser/WindowPlacementSaver.h"

#include <Poco/SharedPtr.h>

#include <memory>

namespace ferrovan {

class AppSettings;

// The main window's moves and size changes, caught and kept in the settings by a
// WindowPlacementSaver. The catcher's reports come from GTK's signal handlers, through which
// nothing may be thrown back: a failure is logged and goes no further. UI thread only.
class WindowPlacementWatch : public IWindowEventCatcher::IEventHanlder {
public:
    // `nativeWindow`: the main window (CefBrowserHost::GetWindowHandle).
    WindowPlacementWatch(const Poco::SharedPtr<AppSettings>& settings, WindowPlacementSaver::Schedule schedule,
                         void* nativeWindow);
    WindowPlacementWatch(const WindowPlacementWatch&) = delete;
    WindowPlacementWatch& operator=(const WindowPlacementWatch&) = delete;
    // The catcher reports nothing more.
    ~WindowPlacementWatch() override;

    // Saves what is still pending.
    void flush();

    void onWindowResized(int width, int height, bool maximized) override;
    void onWindowMoved(int top, int left) override;

private:
    WindowPlacementSaver m_saver;
    std::unique_ptr<IWindowEventCatcher> m_catcher;
};

} // namespace ferrovan
