#pragma once

#include <set>
#include <string>

namespace ferrovan {

// The local files the user handed over in this run (the choosers, a drop, Send and Share): the
// page may upload a file only when it is here. A folder handed over grants the files its listing
// offered at the time, each by name: nothing created there later, nothing its listing left out.
// Page script could otherwise name any file the user can read. Grants last for the run and are
// never stored. UI thread only.
class UserGrantedPaths {
public:
    // The program's one store, fed by whatever hands the page local items.
    static UserGrantedPaths& getInstance();

    // An absolute path without "." or ".." segments; anything else grants nothing (false).
    bool grant(const std::string& path);
    // True when `path`, normalised, is a granted path.
    bool isGranted(const std::string& path) const;

private:
    std::set<std::string> m_paths;
};

} // namespace ferrovan
