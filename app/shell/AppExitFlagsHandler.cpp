/*
 * Drains the exit-flag queue after shutdown and turns any restart flags into one new process.
 * handleFlags peeks and then pops each flag, collecting the restart payloads.
 * mergeRestartArguments flattens those payloads, which are appended after the run's options.
 * restart checks that the file can be executed and launches it without waiting. A failure of a
 * single flag or of the launch is logged rather than thrown, and a restart is due only if at least
 * one flag succeeded.
 */
#include "shell/AppExitFlagsHandler.h"

#include "shell/AppEnvironment.h"
#include "shell/CommandLineParser.h"
#include "shell/ExceptionText.h"
#include "shell/Logger.h"

#include <Poco/File.h>
#include <Poco/Process.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace ferrovan {

AppExitFlagsHandler::AppExitFlagsHandler(ILogger* log, std::vector<std::string> runOptions)
    : m_log(log), m_runOptions(std::move(runOptions))
{
}

int AppExitFlagsHandler::handleFlags(AppExitFlags& flags, const AppGlobalObjects& globals)
{
    bool restartDue = false;
    std::vector<std::vector<std::string>> restartArguments;
    // Every exception raised in this body comes after the pop, so the flag that caused it has
    // already left the queue and the loop moves on.
    for (int peeked = flags.peekFlag(); peeked != AppExitFlags::kNone; peeked = flags.peekFlag()) {
        try {
            const std::pair<int, Poco::Any> popped = flags.popFlagWithPayload();
            // Peek and pop can disagree only when something else changed the queue between the two
            // calls.
            if (popped.first != peeked)
                throw ModifiedFlagsException();
            if (popped.first != AppExitFlags::kRestart)
                throw std::invalid_argument("Unknown exit flag " + std::to_string(popped.first));
            // A restart flag without a payload still counts. A payload that is not a vector of
            // strings makes AnyCast throw, so that flag is logged and neither adds arguments nor
            // makes a restart due.
            if (!popped.second.empty())
                restartArguments.push_back(Poco::AnyCast<std::vector<std::string>>(popped.second));
            restartDue = true;
        } catch (const std::exception& e) {
            logLine(m_log, Poco::Message::PRIO_ERROR,
                    "ferrovan::AppExitFlagsHandler::handleFlags: Exception caught when handling exit flag: " +
                        exceptionText(e));
        }
    }
    if (!restartDue)
        return 0;
    // The environment is checked only once a restart is due, so a run with no restart flags needs
    // none.
    if (!globals.environment)
        throw IncompleteGlobalObjects();
    std::vector<std::string> arguments = m_runOptions;
    const std::vector<std::string> queued =
        mergeRestartArguments(restartArguments, static_cast<int>(Poco::Process::id()));
    arguments.insert(arguments.end(), queued.begin(), queued.end());
    return restart(globals.environment->getExecutablePath(), arguments);
}

std::vector<std::string> AppExitFlagsHandler::mergeRestartArguments(const std::vector<std::vector<std::string>>& queued,
                                                                    int pid)
{
    const std::string waitForPid = CommandLineParser::getWaitForPidOption();
    std::vector<std::string> merged;
    for (const std::vector<std::string>& arguments : queued) {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            // An argument has a value when the next one is not an option. For example, with the
            // lists [--a 1 --wait-for-pid 7 --b] and [--b --a 2] and pid 9, the result is "--a 1
            // --b --a 2", then the wait option with 9. The second "--b" is dropped as a repeat,
            // while "--a" is kept each time because it carries a value.
            const bool hasValue = i + 1 < arguments.size() && !CommandLineParser::isOption(arguments[i + 1]);
            if (arguments[i] == waitForPid) {
                // Skips the queued wait option and its value, so only this process's pid is ever
                // waited for.
                i += hasValue ? 1 : 0;
                continue;
            }
            if (hasValue) {
                merged.push_back(arguments[i]);
                merged.push_back(arguments[++i]);
            } else if (std::find(merged.begin(), merged.end(), arguments[i]) == merged.end()) {
                merged.push_back(arguments[i]);
            }
        }
    }
    merged.push_back(waitForPid);
    merged.push_back(std::to_string(pid));
    return merged;
}

int AppExitFlagsHandler::restart(const std::string& executablePath, const std::vector<std::string>& arguments)
{
    try {
        // The child reports a failed exec only through its exit code, which nobody reads.
        if (!Poco::File(executablePath).canExecute())
            throw Poco::FileAccessDeniedException("Cannot execute", executablePath);
        // The child is not waited for. Only its id is kept once launch returns.
        return static_cast<int>(Poco::Process::launch(executablePath, arguments).id());
    } catch (const std::exception& e) {
        logLine(m_log, Poco::Message::PRIO_ERROR,
                "ferrovan::AppExitFlagsHandler::handleFlags: Failed to restart " + executablePath + ": " +
                    exceptionText(e));
        // 0 tells handleFlags' caller that no process was started.
        return 0;
    }
}

} // namespace ferrovan
