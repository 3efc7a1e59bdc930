/*
 * Writes a line to an ILogger's stream at a given priority, holding the logger's own lock
 * throughout.
 */
#include "shell/Logger.h"

#include <mutex>
#include <ostream>

namespace ferrovan {

void logLine(ILogger* log, Poco::Message::Priority priority, const std::string& text)
{
    if (log == nullptr)
        return;
    std::lock_guard<ILogger> guard(*log);
    log->getStream().priority(priority) << text << std::endl;
}

} // namespace ferrovan
