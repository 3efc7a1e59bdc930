/*
 * Routes the hand-off's calls through the filter. send() and share() each queue their paths
 * together with a callback that opens the page's route and then delivers whatever passed the
 * filter. An activation waits in the same queue only while something is already under way. The
 * destructor logs how many queued calls it is dropping.
 */
#include "shell/AppController.h"

#include "shell/HandOffTarget.h"
#include "shell/HandOverFiles.h"
#include "shell/Logger.h"

#include <utility>

namespace ferrovan {

AppController::AppController(IHandOffTarget& target, ILogger* log, HandOverFilter::Entering entering)
    : m_target(target), m_log(log), m_filter(std::move(entering))
{
}

AppController::~AppController()
{
    // underWay() still counts calls whose callbacks will never run, because the filter ends with
    // the controller right after this.
    if (const std::size_t dropped = m_filter.underWay())
        logLine(m_log, Poco::Message::PRIO_WARNING,
                "ferrovan::AppController: " + std::to_string(dropped) +
                    " hand-over call(s) not yet delivered to the page are dropped at the quit");
}

void AppController::activateApp()
{
    if (m_filter.underWay() == 0)
        return m_target.activateMainWindow();
    // Behind the hand-overs that came first: an empty list passes the filter at once.
    m_filter.take({}, [this](HandedOverPaths, std::size_t) { m_target.activateMainWindow(); });
}

void AppController::send(std::list<std::string> paths)
{
    handOver(&IHandOffTarget::navigateToNewMessage, std::move(paths), false);
}

void AppController::share(std::list<std::string> paths)
{
    handOver(&IHandOffTarget::navigateToNewShare, std::move(paths), true);
}

// Both routes run through this one method. The pointer-to-member picks the page route, and
// `complete` is true only for share.
void AppController::handOver(void (IHandOffTarget::*navigate)(), std::list<std::string> paths, bool complete)
{
    m_filter.take(std::move(paths), [this, navigate, complete](HandedOverPaths handed, std::size_t given) {
        (m_target.*navigate)();
        // The filter's `given` count is passed along unchanged with the surviving paths. This runs
        // on the UI thread after filtering, so m_target must still be alive, which is why the
        // filter is declared last.
        deliverHandedOverPaths(m_target, handed, given, complete, true, m_log);
    });
}

} // namespace ferrovan
