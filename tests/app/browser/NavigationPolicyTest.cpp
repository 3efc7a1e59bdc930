/*
 * Checks the program's navigation policy against tables of addresses. Each row builds a
 * NavigationRequest either for the action stage, with its gesture, referrer and known-address
 * flags, or for the response stage, with its main-frame flag. It then passes the request to
 * decideNavigation with a web-app address and the local page list. outcomeOf reads the verdict
 * back together with its log line and priority. Further tables test the separate predicates for
 * lying under the web app's path, sharing its origin, opening in the system browser and being a
 * blank page, as well as how the logged address is bounded and masked. The last test checks how
 * AppEnvironment puts together the web-app address.
 */
#include "browser/LocalPages.h"
#include "browser/NavigationPolicy.h"
#include "browser/WebAppUrl.h"
#include "shell/AppEnvironment.h"
#include "shell/CommandLineArguments.h"
#include "shell/LogText.h"

#include "app/shell/FixedBundleInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using ferrovan::NavigationDecision;
using ferrovan::NavigationRequest;
using ferrovan::NavigationStage;

const std::string kWebApp = "https://svc.example/app";

enum class Outcome { kAllowed, kAllowedInDomain, kBlocked };

std::ostream& operator<<(std::ostream& out, Outcome outcome)
{
    // Indexed by the enumerator's value, so this order must follow Outcome's declaration; gtest
    // prints these names when a row's EXPECT_EQ fails.
    const char* names[] = {"allowed", "allowed in domain", "blocked"};
    return out << names[static_cast<int>(outcome)];
}

std::vector<std::string> localPages()
{
    std::vector<std::string> urls;
    // Filled through the out-parameter, fresh for each decision.
    ferrovan::getLocalPageUrls(urls);
    return urls;
}

// The decision's verdict and log line must agree with each other, so both are read back as one.
Outcome outcomeOf(const NavigationDecision& decision, const std::string& url)
{
    // Built with urlForLog, so a row matches only when the message shows the address in its logged
    // form.
    const std::string prefix = "Application tried to navigate to URL: " + ferrovan::urlForLog(url);
    // An allowed navigation that needs no remark has an empty message, whatever its priority.
    if (decision.allow && decision.message.empty())
        return Outcome::kAllowed;
    // An allowance that rests only on the same domain must be a warning with exactly this wording.
    if (decision.allow && decision.priority == Poco::Message::PRIO_WARNING &&
        decision.message == prefix + ". Navigation allowed, since it's in the same domain.")
        return Outcome::kAllowedInDomain;
    if (!decision.allow && decision.priority == Poco::Message::PRIO_ERROR &&
        decision.message == prefix + ". Navigation blocked.")
        return Outcome::kBlocked;
    // Any other pairing, such as allowed with an error line or blocked with no message, fails the
    // test here whatever the row expected, and then counts as blocked.
    ADD_FAILURE() << url << ": allow " << decision.allow << " with log line '" << decision.message << "' at "
                  << decision.priority;
    return Outcome::kBlocked;
}

// Other fields, referrer and mainFrame among them, keep NavigationRequest's defaults.
NavigationRequest action(const std::string& url, bool userGesture)
{
    NavigationRequest request;
    request.stage = NavigationStage::kAction;
    request.url = url;
    request.userGesture = userGesture;
    return request;
}

// Started by a script of the document at `referrer`, without the user.
NavigationRequest actionFrom(const std::string& url, const std::string& referrer)
{
    NavigationRequest request = action(url, false);
    request.referrer = referrer;
    return request;
}

// The program's own load, which names no referrer, or a reload, back or forward.
NavigationRequest programLoad(const std::string& url)
{
    NavigationRequest request = action(url, false);
    // Still without a gesture or referrer; only knownAddress sets it apart from action(url,
    // false).
    request.knownAddress = true;
    return request;
}

// The stage after the server answered; userGesture keeps its default.
NavigationRequest response(const std::string& url, bool mainFrame)
{
    NavigationRequest request;
    request.stage = NavigationStage::kResponse;
    request.url = url;
    request.mainFrame = mainFrame;
    return request;
}

struct NavigationCase {
    NavigationRequest request;
    Outcome outcome;
};

void expectOutcomes(const std::vector<NavigationCase>& cases, const std::string& webApp)
{
    for (const NavigationCase& c : cases) {
        const NavigationRequest& r = c.request;
        // The failure text names the web app, the stage, the address and both flags, so the
        // failing row can be found in the table.
        EXPECT_EQ(c.outcome, outcomeOf(decideNavigation(r, webApp, localPages()), r.url))
            << "web app '" << webApp << "', " << (r.stage == NavigationStage::kAction ? "action " : "response ")
            << r.url << ", main frame " << r.mainFrame << ", gesture " << r.userGesture;
    }
}

TEST(NavigationPolicy, ActionsStayOnTheWebAppTheLocalPagesOrSubFrameContent)
{
    expectOutcomes(
        {
            {action("https://svc.example/app", true), Outcome::kAllowed},
            {action("https://svc.example/app/inbox?x=1#y", true), Outcome::kAllowed},
            {action("HTTPS://SVC.Example:443/app/", true), Outcome::kAllowed},
            {actionFrom("https://svc.example/app/./inbox", "https://svc.example/app"), Outcome::kAllowed},
            {action("https://svc.example/apple", true), Outcome::kAllowedInDomain},
            {action("https://svc.example/help", true), Outcome::kAllowedInDomain},
            {action("https://svc.example/app/../admin", true), Outcome::kAllowedInDomain},
            {actionFrom("https://svc.example/", "https://svc.example/app/inbox"), Outcome::kAllowedInDomain},
            {action("https://svc.example.evil.example/app", true), Outcome::kBlocked},
            {action("https://svc.example@evil.example/app", true), Outcome::kBlocked},
            {action("http://svc.example/app", true), Outcome::kBlocked},
            {action("https://svc.example:8443/app", true), Outcome::kBlocked},
            {action("https://other.example/app", true), Outcome::kBlocked},
            {action("https://other.example/app", false), Outcome::kAllowed},
            {action("http://svc.example/app", false), Outcome::kAllowed},
            {action("fv-resource://local/loading.html", false), Outcome::kAllowed},
            {action("fv-resource://local/error.html", true), Outcome::kAllowed},
            {action("FV-RESOURCE://LOCAL/error.html?reason=1", true), Outcome::kAllowed},
            {action("fv-resource://local/other.html", false), Outcome::kBlocked},
            {action("fv-resource://elsewhere/loading.html", false), Outcome::kBlocked},
            {action("about:blank", true), Outcome::kAllowed},
            {action("about:srcdoc", false), Outcome::kAllowed},
            {action("about:config", false), Outcome::kBlocked},
            {action("blob:https://svc.example/0b4c", false), Outcome::kAllowed},
            {action("blob:https://svc.example/0b4c", true), Outcome::kBlocked},
            {action("data:text/html,<p>hi</p>", false), Outcome::kAllowed},
            {action("data:text/html,<p>hi</p>", true), Outcome::kBlocked},
            {action("file:///etc/passwd", false), Outcome::kBlocked},
            {action("file:///etc/passwd", true), Outcome::kBlocked},
            {action("javascript:alert(1)", false), Outcome::kBlocked},
            {action("ftp://svc.example/app", false), Outcome::kBlocked},
            {action("https:///app", false), Outcome::kBlocked},
            {action("https://svc.example:99999/app", false), Outcome::kBlocked},
            {action("https://svc.example/app/%zz", false), Outcome::kBlocked},
            {action("", false), Outcome::kBlocked},
        },
        kWebApp);
}

// Without the user, only the program and the web application's own documents lead to the web
// application's origin: a frame of another origin cannot choose which of its addresses gets the
// bridges, and a navigation that names no referrer is taken for one of those.
TEST(NavigationPolicy, TheWebAppsOriginIsReachedOnlyByTheUserTheProgramOrItself)
{
    // Without a gesture, the web app's origin is reached only through programLoad or a referrer on
    // that same origin, in any letter case or with the explicit port 443. Referrers from a
    // look-alike host, http, port 8443, a local page or text that is not an address are blocked. A
    // referrer of another origin may still lead to its own origin, as in the last row.
    expectOutcomes(
        {
            {programLoad("https://svc.example/app"), Outcome::kAllowed},
            {programLoad("https://svc.example/app?retry=1"), Outcome::kAllowed},
            {actionFrom("https://svc.example/app?scenario=exit", "https://svc.example/app/inbox"), Outcome::kAllowed},
            {actionFrom("https://svc.example/app", "https://svc.example/"), Outcome::kAllowed},
            {actionFrom("https://svc.example/app", "https://SVC.example:443/x"), Outcome::kAllowed},
            {actionFrom("https://svc.example/login", "https://svc.example/app"), Outcome::kAllowedInDomain},
            {action("https://svc.example/app?scenario=exit", true), Outcome::kAllowed},
            {action("https://svc.example/app?scenario=exit", false), Outcome::kBlocked},
            {action("https://svc.example/login", false), Outcome::kBlocked},
            {actionFrom("https://svc.example/app?scenario=exit", "https://other.example/"), Outcome::kBlocked},
            {actionFrom("https://svc.example/app", "https://svc.example.evil.example/"), Outcome::kBlocked},
            {actionFrom("https://svc.example/app", "http://svc.example/app"), Outcome::kBlocked},
            {actionFrom("https://svc.example/app", "https://svc.example:8443/"), Outcome::kBlocked},
            {actionFrom("https://svc.example/app", "fv-resource://local/error.html"), Outcome::kBlocked},
            {actionFrom("https://svc.example/app", "not an address"), Outcome::kBlocked},
            {actionFrom("https://other.example/page", "https://other.example/"), Outcome::kAllowed},
        },
        kWebApp);
}

TEST(NavigationPolicy, OnlyTheWebAppsOriginAndTheLocalPagesFillTheMainFrame)
{
    // At the response stage, the whole origin fills the main frame, so /login is allowed here
    // although an action to it is only in the domain. Other origins, data: and about:blank are
    // allowed in sub-frames only; file:, an unknown local page and a bad port are blocked in any
    // frame.
    expectOutcomes(
        {
            {response("https://svc.example/app/inbox", true), Outcome::kAllowed},
            {response("https://svc.example/login", true), Outcome::kAllowed},
            {response("https://SVC.example:443/app", true), Outcome::kAllowed},
            {response("fv-resource://local/error.html", true), Outcome::kAllowed},
            {response("https://other.example/app", true), Outcome::kBlocked},
            {response("https://other.example/app", false), Outcome::kAllowed},
            {response("http://svc.example/app", true), Outcome::kBlocked},
            {response("https://svc.example.evil.example/app", true), Outcome::kBlocked},
            {response("data:text/html,<p>hi</p>", true), Outcome::kBlocked},
            {response("data:text/html,<p>hi</p>", false), Outcome::kAllowed},
            {response("blob:https://svc.example/0b4c", false), Outcome::kAllowed},
            {response("about:blank", true), Outcome::kBlocked},
            {response("about:blank", false), Outcome::kAllowed},
            {response("file:///etc/passwd", false), Outcome::kBlocked},
            {response("fv-resource://local/other.html", false), Outcome::kBlocked},
            {response("https://svc.example:99999/app", false), Outcome::kBlocked},
        },
        kWebApp);
}

TEST(NavigationPolicy, WithoutAWebAppAddressOnlyTheLocalPagesFillTheMainFrame)
{
    // None of these web-app addresses gives an origin that the rows treat as the web app's. A
    // user-started load of svc.example is blocked, while the same load without a gesture, or in a
    // sub-frame, is allowed.
    const std::vector<NavigationCase> cases = {
        {action("fv-resource://local/loading.html", true), Outcome::kAllowed},
        {response("fv-resource://local/loading.html", true), Outcome::kAllowed},
        {action("https://svc.example/app", true), Outcome::kBlocked},
        {action("https://svc.example/app", false), Outcome::kAllowed},
        {response("https://svc.example/app", true), Outcome::kBlocked},
        {response("https://svc.example/app", false), Outcome::kAllowed},
        {action("file:///tmp/x.html", false), Outcome::kBlocked},
    };
    for (const std::string webApp : {"", "file:///srv/app", "svc.example/app"})
        expectOutcomes(cases, webApp);
}

struct AppPathCase {
    std::string webApp;
    std::string url;
    bool under;
};

TEST(NavigationPolicy, TheWebAppIsItsPathOnItsOriginNotAStringPrefix)
{
    const AppPathCase cases[] = {
        {"https://svc.example/app/", "https://svc.example/app", true},
        {"https://svc.example/app/", "https://svc.example/app/x", true},
        {"https://svc.example/app", "https://svc.example/application", false},
        {"https://svc.example", "https://svc.example/anything", true},
        {"https://svc.example/", "https://svc.example", true},
        {"https://svc.example/a/b", "https://svc.example/a", false},
        {"https://svc.example/a/b", "https://svc.example/a/b/../b/c", true},
        {"http://127.0.0.1:8765/app", "http://127.0.0.1:8765/app/x", true},
        {"http://127.0.0.1:8765/app", "http://127.0.0.1/app/x", false},
        {"http://127.0.0.1:8765/app", "http://localhost:8765/app/x", false},
        {"", "https://svc.example/app", false},
    };
    for (const AppPathCase& c : cases)
        EXPECT_EQ(c.under, ferrovan::isUnderWebApp(c.url, c.webApp)) << c.webApp << " " << c.url;
}

struct PolicyOriginCase {
    std::string url;
    bool sameOrigin;
};

TEST(NavigationPolicy, TheWebAppsOriginIsSchemeHostAndPort)
{
    // The origin is scheme, host and port alone. User info and the path are ignored, and 443
    // equals no port for https. A blob: address is not the origin even when its inner address is.
    // An out-of-range port, an empty string and wss are not it either.
    const PolicyOriginCase cases[] = {
        {"https://svc.example/other/path?q", true},
        {"https://SVC.EXAMPLE/", true},
        {"https://svc.example:443/x", true},
        {"https://user:pw@svc.example/x", true},
        {"http://svc.example/app", false},
        {"http://svc.example:443/app", false},
        {"https://svc.example:444/app", false},
        {"https://svc.example.evil.example/app", false},
        {"https://evil.example/svc.example/app", false},
        {"https://svc.example@evil.example/app", false},
        {"wss://svc.example/app", false},
        {"blob:https://svc.example/0b4c", false},
        {"https://svc.example:99999/", false},
        {"", false},
    };
    for (const PolicyOriginCase& c : cases)
        EXPECT_EQ(c.sameOrigin, ferrovan::isWebAppOrigin(c.url, kWebApp)) << c.url;
    // An empty web-app address has no origin to match.
    EXPECT_FALSE(ferrovan::isWebAppOrigin("https://svc.example/app", ""));
    // Port 80 written out equals no port for http.
    EXPECT_TRUE(ferrovan::isWebAppOrigin("http://svc.example/app", "http://svc.example:80/app"));
}

struct SystemBrowserCase {
    std::string url;
    bool open;
};

TEST(NavigationPolicy, NewWindowsGoToTheSystemBrowserOnlyForWebAddresses)
{
    // Only http and https addresses that have a host and no raw space are handed to the system
    // browser; every other scheme, the local pages included, is refused.
    const SystemBrowserCase cases[] = {
        {"https://help.example/article?id=1", true},
        {"http://other.example/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"fv-resource://local/loading.html", false},
        {"https://", false},
        {"https://a.example/x y", false},
        {"", false},
    };
    for (const SystemBrowserCase& c : cases)
        EXPECT_EQ(c.open, ferrovan::mayOpenInSystemBrowser(c.url)) << c.url;
}

// A page names the addresses: the line shows each printable, bounded and with its secrets masked.
TEST(NavigationPolicy, TheLoggedAddressIsBoundedAndMasked)
{
    // A 1 MiB data: address; the message may be at most twice kLogTextLimit, far below the
    // address's own size.
    const std::string huge = "data:text/html," + std::string(1u << 20, 'x');
    const NavigationDecision blocked = decideNavigation(action(huge, true), "https://svc.example/app", localPages());
    EXPECT_FALSE(blocked.allow);
    EXPECT_LE(blocked.message.size(), 2 * ferrovan::kLogTextLimit);

    // The query value must not reach the log line, although the address goes into it.
    const NavigationDecision secret =
        decideNavigation(action("https://other.example/p?token=s3cr3t", true), "https://svc.example/app", localPages());
    EXPECT_FALSE(secret.allow);
    EXPECT_EQ(std::string::npos, secret.message.find("s3cr3t")) << secret.message;
}

// The pages that fill a frame without an answer the policy could judge.
TEST(NavigationPolicy, BlankPagesAreAboutBlankAndSrcdocOnly)
{
    // A fragment after about:blank still counts as blank, but a longer word, a path that contains
    // about:blank or an empty data: page does not.
    const std::pair<std::string, bool> cases[] = {
        {"about:blank", true},   {"about:srcdoc", true},           {"about:blank#top", true},  {"about:blankx", false},
        {"about:config", false}, {"https://h/about:blank", false}, {"data:text/html,", false}, {"", false},
    };
    for (const auto& [url, blank] : cases)
        EXPECT_EQ(blank, ferrovan::isBlankPage(url)) << url;
}

class NoWebsiteBundleInfo : public fv_test::FixedBundleInfo {
public:
    // Reports a website address found, but an empty one.
    bool getWebsiteUrl(std::string& out) override
    {
        out.clear();
        return true;
    }
};

TEST(NavigationPolicy, TheWebAppUrlIsTheBaseWithThePathAppended)
{
    using ferrovan::AppEnvironment;
    using ferrovan::CommandLineArguments;
    const std::string executable = "/opt/ferrovan/bin/Ferrovan";
    // With no override, the bundle's website is the base and /app is appended to it.
    EXPECT_EQ("https://bundle.example/app",
              AppEnvironment(new fv_test::FixedBundleInfo(), executable, {}).getWebAppUrl());
    // The kAppUrl argument replaces the bundle's base, and /app is still appended.
    EXPECT_EQ("http://127.0.0.1:1/app", AppEnvironment(new fv_test::FixedBundleInfo(), executable,
                                                       {{CommandLineArguments::kAppUrl, "http://127.0.0.1:1"}})
                                            .getWebAppUrl());
    // An empty website gives an empty address, not a bare "/app".
    EXPECT_EQ("", AppEnvironment(new NoWebsiteBundleInfo(), executable, {}).getWebAppUrl());
}

} // namespace
