#pragma once

#include <Poco/Message.h>

#include <string>
#include <vector>

namespace ferrovan {

// The browser asks twice about each navigation: before it starts (the action, which knows whether
// the user caused it but not which frame it is for) and when the answer arrives (the response,
// which knows the frame).
enum class NavigationStage { kAction, kResponse };

struct NavigationRequest {
    NavigationStage stage = NavigationStage::kAction;
    std::string url;
    bool mainFrame = true;    // read at the response stage only
    bool userGesture = false; // read at the action stage only, like the two below
    // Who started it: the starting document's address or origin as the browser sends it (empty
    // when it sends none), and whether the address is no page's choice (the program's own load,
    // a reload, back or forward).
    std::string referrer;
    bool knownAddress = false;
};

struct NavigationDecision {
    bool allow = false;
    Poco::Message::Priority priority = Poco::Message::PRIO_INFORMATION;
    // The line to log at `priority` (the address as urlForLog shows it); empty when there is
    // nothing to log.
    std::string message;
};

// Keeps the application browser on the web application and the program's own pages. Other http(s)
// pages may fill sub-frames; the user following a link away is refused, and so is a main frame
// whose answer comes from elsewhere (a redirect, a script). Local files and other schemes are
// refused everywhere. With no web application address only the program's own pages remain. A
// document of the web application's origin is loaded only by the user's doing, the program's own
// load (or a return to what the window showed), or a document of that origin: a frame of another origin cannot send the
// window (and with it the bridges) to an address of the web application's choosing, and a navigation that names no
// referrer is refused unless the user or the program started it.
NavigationDecision decideNavigation(const NavigationRequest& request, const std::string& webAppUrl,
                                    const std::vector<std::string>& localPageUrls);

// about:blank or about:srcdoc, which WebKit loads without asking for an answer.
bool isBlankPage(const std::string& url);

// Whether a page's request for a new window may be handed to the desktop's browser.
bool mayOpenInSystemBrowser(const std::string& url);

} // namespace ferrovan
