/*
 * Forwards each hand-off call to the app controller and moves the path lists along. Until
 * setAppController gives one, or after it is set to null, every call is dropped.
 */
#include "shell/FvOstrelHandler.h"

#include "shell/AppController.h"

#include <utility>

namespace ferrovan {

void FvOstrelHandler::Send(std::list<std::string> paths)
{
    if (m_controller)
        m_controller->send(std::move(paths));
}

void FvOstrelHandler::Share(std::list<std::string> paths)
{
    if (m_controller)
        m_controller->share(std::move(paths));
}

void FvOstrelHandler::ActivateApp()
{
    if (m_controller)
        m_controller->activateApp();
}

void FvOstrelHandler::setAppController(Poco::SharedPtr<AppController> controller)
{
    m_controller = std::move(controller);
}

} // namespace ferrovan
