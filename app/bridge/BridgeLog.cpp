/*
 * Each bridge log function hands its text to logPageLine with a fixed priority: information,
 * warning or error.
 */
#include "bridge/BridgeLog.h"

#include "shell/LogFloodGate.h"

namespace ferrovan {

void logBridgeInformation(const std::string& text)
{
    logPageLine(Poco::Message::PRIO_INFORMATION, text);
}

void logBridgeWarning(const std::string& text)
{
    logPageLine(Poco::Message::PRIO_WARNING, text);
}

void logBridgeError(const std::string& text)
{
    logPageLine(Poco::Message::PRIO_ERROR, text);
}

} // namespace ferrovan
