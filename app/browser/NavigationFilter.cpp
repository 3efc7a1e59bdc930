/*
 * Adapts the navigation policy to the browser's before-browse and before-popup callbacks. A
 * navigation check gathers the program's local page addresses and the web application's address,
 * asks decideNavigation and logs any line it returns. A popup is either handed to the OS file
 * explorer or refused with an error line. Each call runs inside guardedStep, so an exception is
 * logged and ends the step instead of reaching the browser.
 */
#include "browser/NavigationFilter.h"

#include "browser/HandlerSteps.h"
#include "browser/LocalPages.h"
#include "browser/NavigationPolicy.h"
#include "shell/AppEnvironment.h"
#include "shell/LogFloodGate.h"
#include "shell/LogText.h"
#include "shell/OsFileExplorer.h"

#include <utility>
#include <vector>

namespace ferrovan {

NavigationFilter::NavigationFilter(Poco::SharedPtr<AppEnvironment> environment) : m_environment(std::move(environment))
{
}

bool NavigationFilter::allows(const NavigationRequest& request) const
{
    // Starts false so that any exception in the step, such as a missing environment or a failing
    // page lookup, leaves the navigation refused.
    bool allowed = false;
    guardedStep("OnBeforeBrowse", [&] {
        std::vector<std::string> localPages;
        getLocalPageUrls(localPages);
        const NavigationDecision decision = decideNavigation(request, webAppUrlOf(m_environment), localPages);
        // A page can ask for navigations as fast as it likes.
        if (!decision.message.empty())
            logPageLine(decision.priority, decision.message);
        allowed = decision.allow;
    });
    return allowed;
}

void NavigationFilter::openNewWindow(const std::string& url) const
{
    guardedStep("OnBeforePopup", [&] {
        if (!mayOpenInSystemBrowser(url)) {
            logHandlerError("Application tried to open a window for URL: " + urlForLog(url) + ". Refused.");
            return;
        }
        logHandlerInfo("Opening in the system browser: " + urlForLog(url));
        // Only addresses that mayOpenInSystemBrowser accepts reach here; anything else was logged
        // and dropped above.
        createOsFileExplorer()->open(url);
    });
}

} // namespace ferrovan
