#pragma once

#include "shell/HandOverFilter.h"

#include <cstddef>
#include <list>
#include <string>

namespace ferrovan {

class IHandOffTarget;
class ILogger;

// Turns the hand-off's calls into what the user sees: the window brought forward, or the page's
// new-message or new-share route with the paths handed to it. Navigation comes first, so a list
// without one usable path still opens the route. On the UI thread.
//
// When send() or share() returns, the paths are taken (the caller may let go of its list) and
// nothing has happened yet: they are filtered off the UI thread, and then, on the UI thread, the
// route opens and the paths that name an existing item at that moment (at most
// kMaxHandedOverPaths, the first in order) reach the ready page, or are kept for it until it is
// ready. Calls act in the order they came: each route with its own paths, an activation behind
// the hand-overs taken before it (at once when none is under way). A hand-over still being
// filtered when the controller ends (the program's quit) is dropped; a kill loses it too.
class AppController {
public:
    // `target` and `log` (may be null) must outlive the controller; `entering` as for the filter.
    AppController(IHandOffTarget& target, ILogger* log, HandOverFilter::Entering entering = {});
    // Says how many calls it drops, so that a quit never loses a hand-over without a word.
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    void activateApp();
    void send(std::list<std::string> paths);
    void share(std::list<std::string> paths);

    // Calls taken that have not acted yet.
    std::size_t underWay() const { return m_filter.underWay(); }

private:
    void handOver(void (IHandOffTarget::*navigate)(), std::list<std::string> paths, bool complete);

    IHandOffTarget& m_target;
    ILogger* m_log;
    HandOverFilter m_filter; // last: it ends before what its results use
};

} // namespace ferrovan
