/*
 * Turns the page's handleEvent query into one desktop notification. The title, message and url are
 * read as text from the parameters' "properties" object, and the notification is built and shown
 * in the same call. A desktop without a notifier answers null before any parameter is read.
 */
#include "bridge/QueryHandlerEventNotification.h"

#include "shell/UserNotificationHandler.h"

#include <memory>
#include <string>

namespace ferrovan {

CQueryHandlerEventNotification::CQueryHandlerEventNotification()
{
    registerMethod("handleEvent", &CQueryHandlerEventNotification::handleEvent);
}

Json::Value CQueryHandlerEventNotification::handleEvent(const Json::Value& parameters)
{
    static const std::string function = "ferrovan::CQueryHandlerEventNotification::handleEvent";
    // A new notifier is created for each event and released when the method returns.
    const std::unique_ptr<IUserNotificationHandler> notifier = createUserNotificationHandler();
    if (!notifier)
        return Json::Value();
    const Json::Value& properties =
        parameterObject(parameterObject(parameters, function)["properties"], function, "properties");
    UserNotification notification;
    notification.title = textMember(properties, "title", function);
    notification.message = textMember(properties, "message", function);
    // The notifier opens web addresses only, whatever the page names here.
    notification.url = textMember(properties, "url", function);
    notifier->notify(notification);
    return Json::Value();
}

} // namespace ferrovan
