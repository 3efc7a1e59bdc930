#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace ferrovan {

// The local files the user handed over in this run (the choosers, a drop, Send and Share): the
// page may upload a file only when it is here. A folder handed over grants the files its listing
// offered at the time, each by name: nothing created there later, nothing its listing left out.
// Page script could otherwise name any file the user can read. Grants last for the run and are
// never stored. UI thread only, but for Batch.
class UserGrantedPaths {
public:
    // The paths of one listing, made ready for their grant on the thread that listed them: each
    // normalised as it is added, so the UI thread only takes the whole set over. One thread at a
    // time; it carries no grant until UserGrantedPaths::grant takes it.
    class Batch {
    public:
        // Refuses (false) what grant(path) refuses.
        bool add(const std::string& path);
        std::size_t size() const { return m_paths.size(); }

    private:
        friend class UserGrantedPaths;
        std::set<std::string> m_paths;
    };

    // The program's one store, fed by whatever hands the page local items.
    static UserGrantedPaths& getInstance();

    // An absolute path without "." or ".." segments; anything else grants nothing (false).
    bool grant(const std::string& path);
    // Grants every path of `batch`, which is left empty. A large batch is taken over whole, not
    // copied, so a listing of many thousand files costs the UI thread next to nothing here.
    void grant(Batch&& batch);
    // True when `path`, normalised, is a granted path.
    bool isGranted(const std::string& path) const;

private:
    std::set<std::string> m_paths;
    // The large batches as they came: each a set of its own.
    std::vector<std::set<std::string>> m_batches;
};

} // namespace ferrovan
