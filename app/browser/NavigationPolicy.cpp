/*
 * Decides each navigation in two steps. First, classify sorts the target address into a kind:
 * unparsable, a listed local page, a blank page, a web address, an inline blob or data address, or
 * other. Then the request's stage picks decideAction or decideResponse, which combine that kind
 * with the request's flags. Decisions come from three builders: allowed carries no log line,
 * blocked carries an error line and allowedInDomain carries a warning. isBlankPage reuses classify
 * with an empty page list.
 */
#include "browser/NavigationPolicy.h"

#include "browser/LocalPages.h"
#include "browser/WebAppUrl.h"
#include "browser/WebOrigin.h"
#include "shell/LogText.h"
#include "shell/WebUrl.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>

namespace ferrovan {

namespace {

enum class TargetKind {
    kUnparsable,
    kLocalPage,
    kBlank,  // about:blank, about:srcdoc
    kWeb,    // http(s) with a host
    kInline, // blob:, data:
    kOther,
};

// Compares only the scheme, the host (ignoring case) and the path, so a query or fragment on the
// target still matches the page; a listed address that fails to parse matches nothing instead of
// throwing.
bool isSameLocalPage(const Poco::URI& target, const std::string& localPageUrl)
{
    try {
        const Poco::URI page(localPageUrl);
        return target.getScheme() == page.getScheme() && Poco::icompare(target.getHost(), page.getHost()) == 0 &&
               target.getPath() == page.getPath();
    } catch (const Poco::Exception&) {
        return false;
    }
}

TargetKind classify(const std::string& url, const std::vector<std::string>& localPageUrls)
{
    Poco::URI target;
    try {
        target = Poco::URI(url);
    } catch (const Poco::Exception&) {
        return TargetKind::kUnparsable;
    }
    // Poco gives the scheme in lower case.
    const std::string& scheme = target.getScheme();
    // A local-scheme address that is not on the list is classed as other, which both stages block.
    if (scheme == kLocalScheme) {
        const bool listed = std::any_of(localPageUrls.begin(), localPageUrls.end(),
                                        [&](const std::string& page) { return isSameLocalPage(target, page); });
        return listed ? TargetKind::kLocalPage : TargetKind::kOther;
    }
    if (scheme == "about")
        return target.getPath() == "blank" || target.getPath() == "srcdoc" ? TargetKind::kBlank : TargetKind::kOther;
    if (scheme == "blob" || scheme == "data")
        return TargetKind::kInline;
    // Checked only after the about, blob and data schemes, so those never reach the web test.
    if (webOriginOf(url))
        return TargetKind::kWeb;
    return TargetKind::kOther;
}

NavigationDecision allowed()
{
    return {true, Poco::Message::PRIO_INFORMATION, {}};
}

NavigationDecision blocked(const std::string& url)
{
    return {false, Poco::Message::PRIO_ERROR,
            "Application tried to navigate to URL: " + urlForLog(url) + ". Navigation blocked."};
}

NavigationDecision allowedInDomain(const std::string& url)
{
    return {true, Poco::Message::PRIO_WARNING,
            "Application tried to navigate to URL: " + urlForLog(url) +
                ". Navigation allowed, since it's in the same domain."};
}

NavigationDecision decideAction(TargetKind kind, const NavigationRequest& request, const std::string& webAppUrl)
{
    switch (kind) {
    case TargetKind::kLocalPage:
    case TargetKind::kBlank: return allowed();
    case TargetKind::kWeb:
        // Example: a script sends a frame to the web application's origin with no user gesture, no
        // known address and a referrer from another origin, and it is blocked. With a referrer
        // from the web application's origin it passes, and an address outside what isUnderWebApp
        // accepts is let through with the warning line.
        if (isWebAppOrigin(request.url, webAppUrl)) {
            const bool startedByApp = isWebAppOrigin(request.referrer, webAppUrl);
            if (!request.userGesture && !request.knownAddress && !startedByApp)
                return blocked(request.url);
            return isUnderWebApp(request.url, webAppUrl) ? allowed() : allowedInDomain(request.url);
        }
        // For another site's page, a user gesture means the user followed a link away, which is
        // refused; a load without one goes on to the response stage.
        return request.userGesture ? blocked(request.url) : allowed();
    case TargetKind::kInline: return request.userGesture ? blocked(request.url) : allowed();
    case TargetKind::kUnparsable:
    case TargetKind::kOther: break;
    }
    // Unparsable and other kinds break out of the switch and are blocked here.
    return blocked(request.url);
}

// Sub-frames keep what the action stage let through; only the web application and the program's
// own pages may fill the main frame.
NavigationDecision decideResponse(TargetKind kind, const NavigationRequest& request, const std::string& webAppUrl)
{
    switch (kind) {
    case TargetKind::kLocalPage: return allowed();
    case TargetKind::kWeb:
        // A page from another origin may fill only a sub-frame; in the main frame only the web
        // application's origin is allowed.
        return !request.mainFrame || isWebAppOrigin(request.url, webAppUrl) ? allowed() : blocked(request.url);
    case TargetKind::kBlank:
    // Blank and inline documents are allowed in sub-frames only.
    case TargetKind::kInline: return request.mainFrame ? blocked(request.url) : allowed();
    case TargetKind::kUnparsable:
    case TargetKind::kOther: break;
    }
    return blocked(request.url);
}

} // namespace

NavigationDecision decideNavigation(const NavigationRequest& request, const std::string& webAppUrl,
                                    const std::vector<std::string>& localPageUrls)
{
    const TargetKind kind = classify(request.url, localPageUrls);
    // Any stage other than kAction is decided as a response.
    return request.stage == NavigationStage::kAction ? decideAction(kind, request, webAppUrl)
                                                     : decideResponse(kind, request, webAppUrl);
}

bool isBlankPage(const std::string& url)
{
    // With no local pages, a local-scheme address is classed as other, so only about:blank and
    // about:srcdoc give true.
    return classify(url, {}) == TargetKind::kBlank;
}

bool mayOpenInSystemBrowser(const std::string& url)
{
    return isWebUrl(url);
}

} // namespace ferrovan
