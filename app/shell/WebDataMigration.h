#pragma once

#include <string>

namespace ferrovan {

class AppEnvironment;
class ILogger;

// Moves what older versions kept together in the data folder's "Cache" folder to where it is kept
// now: the cookies and site data to the web data folder, the browser's caches to the cache folder.
// Runs before the browser starts, with the instance lock held. Every move is one rename within a
// file system, so a crash at any instant leaves each file whole in the old place or the new one,
// and the next start finishes the rest. What the new place already holds is kept. The old folder
// goes once nothing in it is still to be moved; a cache that cannot be renamed is dropped with it.
// Symbolic links in the old folder are never followed: only real folders and files are moved, and
// a link goes as the link.
class WebDataMigration {
public:
    // `log` (may be null) receives a line for what moved, was dropped or failed.
    WebDataMigration(const AppEnvironment& environment, ILogger* log);

    // Nothing when there is no old folder.
    void run() const;

private:
    // Each true when nothing the user needs is left to move.
    bool moveSiteData() const;
    bool moveCookies() const;
    void moveCache() const;
    void removeOldFolder() const;
    bool rename(const std::string& from, const std::string& to) const;
    void log(bool failure, const std::string& text) const;

    std::string m_oldFolder;
    std::string m_webDataFolder;
    std::string m_cacheFolder;
    std::string m_webCacheFolder;
    ILogger* m_log;
};

} // namespace ferrovan
