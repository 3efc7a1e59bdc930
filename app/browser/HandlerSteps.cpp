/*
 * Writes the handler's log lines as page lines at information or error priority. Error lines for a
 * failed step carry the handler's prefix and the step's name. Also gives the web application's
 * address, throwing when there is no environment, and a clock in milliseconds taken from
 * Poco::Timestamp.
 */
#include "browser/HandlerSteps.h"

#include "shell/AppEnvironment.h"
#include "shell/ExceptionText.h"
#include "shell/LogFloodGate.h"

#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

namespace ferrovan {

namespace {

constexpr const char* kHandlerPrefix = "FvCefHandler::";

} // namespace

void logHandlerInfo(const std::string& text)
{
    logPageLine(Poco::Message::PRIO_INFORMATION, text);
}

void logHandlerError(const std::string& text)
{
    logPageLine(Poco::Message::PRIO_ERROR, text);
}

void logHandlerStepError(const char* function, const std::string& text)
{
    logHandlerError(std::string(kHandlerPrefix) + function + ": " + text);
}

void logHandlerException(const char* function, const std::exception& e)
{
    logHandlerStepError(function, "Exception: " + exceptionText(e));
}

void logHandlerUnknownException(const char* function)
{
    logHandlerStepError(function, "Unknown exception");
}

std::string webAppUrlOf(const Poco::SharedPtr<AppEnvironment>& environment)
{
    // Throwing instead of returning an empty address means a caller inside guardedStep treats a
    // missing environment as a failed step; NavigationFilter::allows then stays refused.
    if (environment.isNull())
        throw Poco::NullPointerException("no environment");
    return environment->getWebAppUrl();
}

std::int64_t monotonicMs()
{
    // The microseconds are divided by 1000 and truncated: 1234567 µs gives 1234 ms.
    return Poco::Timestamp().epochMicroseconds() / 1000;
}

} // namespace ferrovan
