#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <exception>
#include <string>

namespace ferrovan {

class AppEnvironment;

// What the browser's client handler and its parts share: their log lines carry the handler's name,
// and each step they take for the browser is guarded, since an exception must never travel back
// into the browser's callbacks.

// Most of the handler's lines are a page's doing (its navigations, windows, dialogs, loads): they
// go through the page's flood gate.
void logHandlerInfo(const std::string& text);
void logHandlerError(const std::string& text);
// "FvCefHandler::<function>: <text>", as an error.
void logHandlerStepError(const char* function, const std::string& text);
void logHandlerException(const char* function, const std::exception& e);
void logHandlerUnknownException(const char* function);

// Runs `body`; an exception is logged under `function` and goes no further. False when one came.
template <typename Body> bool guardedStep(const char* function, Body&& body)
{
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        logHandlerException(function, e);
    } catch (...) {
        logHandlerUnknownException(function);
    }
    return false;
}

// The web application's address; throws when there is no environment to ask.
std::string webAppUrlOf(const Poco::SharedPtr<AppEnvironment>& environment);

std::int64_t monotonicMs();

} // namespace ferrovan
