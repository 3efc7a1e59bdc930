#include "shell/WebDataMigration.h"

#include "shell/AppEnvironment.h"
#include "shell/ExceptionText.h"
#include "shell/Logger.h"
#include "shell/PlatformServices.h"

#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/Path.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <sys/stat.h>

namespace ferrovan {

namespace {

constexpr const char* kPrefix = "ferrovan::WebDataMigration: ";
const char* const kCookiesName = "cookies.sqlite";
// The database's own journal files: moved before it, so that the database's arrival ends the move
// and a crash before it leaves nothing the next start does not finish.
const char* const kCookiesSideFiles[] = {"-journal", "-wal", "-shm"};

// What lies at `path` itself, a link not followed: 0 when nothing does.
mode_t typeAt(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

std::string inFolder(const std::string& folder, const std::string& name)
{
    Poco::Path path(folder, Poco::Path::PATH_UNIX);
    path.makeDirectory();
    path.setFileName(name);
    return path.toString();
}

std::string withoutTrailingSeparator(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

WebDataMigration::WebDataMigration(const AppEnvironment& environment, ILogger* log)
    : m_oldFolder(withoutTrailingSeparator(environment.getOldWebDirectory())),
      m_webDataFolder(withoutTrailingSeparator(environment.getWebDataDirectory())),
      m_cacheFolder(environment.getCacheDirectory()),
      m_webCacheFolder(withoutTrailingSeparator(environment.getWebCacheDirectory())), m_log(log)
{
}

void WebDataMigration::run() const
{
    if (m_oldFolder.empty() || typeAt(m_oldFolder) != S_IFDIR)
        return;
    log(false, "Moving the web data of an older version out of " + m_oldFolder);
    try {
        // Site data first: a rename of the whole folder, which then receives the cookies.
        const bool cookiesMoved = moveSiteData() && moveCookies();
        moveCache();
        if (cookiesMoved)
            removeOldFolder();
        else
            log(true, "Kept " + m_oldFolder + ": the next start tries again");
    } catch (const std::exception& e) {
        // The browser starts all the same, without the old sign-in.
        log(true, "Stopped: " + exceptionText(e));
    }
}

bool WebDataMigration::moveSiteData() const
{
    const std::string from = inFolder(m_oldFolder, "WebData");
    if (typeAt(from) == S_IFDIR && typeAt(m_webDataFolder) == 0)
        return rename(from, m_webDataFolder);
    const int error = createPrivateDirectories(m_webDataFolder);
    if (error != 0)
        log(true, "Cannot make " + m_webDataFolder + ": " + std::strerror(error));
    return error == 0;
}

bool WebDataMigration::moveCookies() const
{
    const std::string from = inFolder(m_oldFolder, kCookiesName);
    const std::string to = inFolder(m_webDataFolder, kCookiesName);
    // Cookies the new place already has are newer than the old folder's: this version wrote them.
    if (typeAt(from) != S_IFREG || typeAt(to) != 0)
        return true;
    for (const char* suffix : kCookiesSideFiles)
        if (typeAt(from + suffix) == S_IFREG && !rename(from + suffix, to + suffix))
            return false;
    return rename(from, to);
}

void WebDataMigration::moveCache() const
{
    const std::string from = inFolder(m_oldFolder, "WebCache");
    if (typeAt(from) != S_IFDIR || m_webCacheFolder.empty() || typeAt(m_webCacheFolder) != 0)
        return;
    // The cache may be lost at any time: when it cannot be renamed (another file system) it is
    // dropped with the old folder rather than copied.
    const int error = createPrivateDirectories(m_cacheFolder);
    if (error != 0)
        log(true, "Cannot make " + m_cacheFolder + ": " + std::strerror(error));
    else
        rename(from, m_webCacheFolder);
}

void WebDataMigration::removeOldFolder() const
{
    try {
        // Poco removes a link as the link, never what it points to.
        Poco::File(m_oldFolder).remove(true);
        log(false, "Removed " + m_oldFolder + " with what was not moved");
    } catch (const std::exception& e) {
        log(true, "Cannot remove " + m_oldFolder + ": " + exceptionText(e));
    }
}

bool WebDataMigration::rename(const std::string& from, const std::string& to) const
{
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        log(true, "Cannot move " + from + " to " + to + ": " + std::strerror(error));
        return false;
    }
    log(false, "Moved " + from + " to " + to);
    return true;
}

void WebDataMigration::log(bool failure, const std::string& text) const
{
    logLine(m_log, failure ? Poco::Message::PRIO_WARNING : Poco::Message::PRIO_INFORMATION, kPrefix + text);
}

} // namespace ferrovan
