#pragma once

#include "bridge/QueryHandlerBase.h"

namespace ferrovan {

// The bridge "eventNotificationBridge_IPC": the page shows an event of the web application as a
// desktop notification. Used on the UI thread only.
class CQueryHandlerEventNotification : public CQueryHandlerBase {
public:
    CQueryHandlerEventNotification();

private:
    Json::Value handleEvent(const Json::Value& parameters);
};

} // namespace ferrovan
