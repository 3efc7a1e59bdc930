/*
 * Registers itself as the handler of a native window's move and resize events and forwards each
 * one, inside a guarded step, to a placement saver. The saver is built before the catcher, so it
 * exists when the first report arrives.
 */
#include "browser/WindowPlacementWatch.h"

#include "browser/HandlerSteps.h"

#include <utility>

namespace ferrovan {

WindowPlacementWatch::WindowPlacementWatch(const Poco::SharedPtr<AppSettings>& settings,
                                           WindowPlacementSaver::Schedule schedule, void* nativeWindow)
    : m_saver(settings, std::move(schedule)), m_catcher(createWindowEventCatcher(nativeWindow))
{
    // From here on the catcher may call back into this object.
    m_catcher->setEventHandler(this);
}

WindowPlacementWatch::~WindowPlacementWatch()
{
    // Unregistered first, so no report reaches the object while its members are torn down.
    if (m_catcher)
        m_catcher->setEventHandler(nullptr);
}

void WindowPlacementWatch::flush()
{
    m_saver.flush();
}

void WindowPlacementWatch::onWindowResized(int width, int height, bool maximized)
{
    guardedStep("onWindowResized", [&] { m_saver.onWindowResized(width, height, maximized); });
}

void WindowPlacementWatch::onWindowMoved(int top, int left)
{
    guardedStep("onWindowMoved", [&] { m_saver.onWindowMoved(top, left); });
}

} // namespace ferrovan
