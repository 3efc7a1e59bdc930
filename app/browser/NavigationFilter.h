#pragma once

#include <Poco/SharedPtr.h>

#include <string>

namespace ferrovan {

class AppEnvironment;
struct NavigationRequest;

// Asks the navigation policy about the page's navigations and windows and logs its answers: the
// browser stays on the web application and the program's own pages, a new window's web page goes
// to the desktop's browser, anything else nowhere. UI thread only.
class NavigationFilter {
public:
    explicit NavigationFilter(Poco::SharedPtr<AppEnvironment> environment);

    // False also when the policy cannot be asked.
    bool allows(const NavigationRequest& request) const;
    // The page asked for a window of its own, which it never gets.
    void openNewWindow(const std::string& url) const;

private:
    Poco::SharedPtr<AppEnvironment> m_environment;
};

} // namespace ferrovan
