/*
 * Turns the program's folders, log path, user agent and test-mode flag into the embedded browser's
 * settings, and throws std::invalid_argument for any path that is not absolute.
 * makeBrowserSettings checks and normalizes each path through absolutePath or absoluteFolder.
 * fillBrowserSettings takes those values from the AppEnvironment and adds the proxy that the
 * transfer library's global configuration picks for the web application's URL.
 */
#include "shell/BrowserSettings.h"

#include "shell/AppEnvironment.h"

#include "core/config/FvTransfersGlobalConfig.h"

#include <Poco/Path.h>

#include <stdexcept>

namespace ferrovan {

namespace {

Poco::Path absolutePath(const std::string& text, const char* what)
{
    // Parsed with Unix rules whatever the platform, so a path like "C:\data" counts as relative
    // and is rejected.
    Poco::Path path(text, Poco::Path::PATH_UNIX);
    if (!path.isAbsolute())
        throw std::invalid_argument(std::string("The browser's ") + what + " is not absolute: \"" + text + "\"");
    return path;
}

Poco::Path absoluteFolder(const std::string& text, const char* what)
{
    Poco::Path path = absolutePath(text, what);
    // Folder paths print with a trailing slash, e.g. "/home/u/data" becomes "/home/u/data/".
    path.makeDirectory();
    return path;
}

} // namespace

BrowserSettings makeBrowserSettings(const std::string& dataFolder, const std::string& cacheFolder,
                                    const std::string& logFilePath, const std::string& userAgent, bool testMode)
{
    // The data folder is checked first, so a bad data folder throws before the cache and log paths
    // are looked at.
    const Poco::Path data = absoluteFolder(dataFolder, "data folder");

    BrowserSettings settings;
    settings.dataDirectory = data.toString();
    settings.cacheDirectory = absoluteFolder(cacheFolder, "cache folder").toString();
    // For the data folder "/home/u/data/" the cookies file is "/home/u/data/cookies.sqlite".
    settings.cookiesFilePath = Poco::Path(data, "cookies.sqlite").toString();
    settings.userAgent = userAgent;
    settings.logFilePath = absolutePath(logFilePath, "log file").toString();
    settings.webProcessSandbox = !testMode;
    // Tests read the page's console and may inspect it; users get neither.
    settings.developerExtras = testMode;
    return settings;
}

BrowserSettings fillBrowserSettings(const AppEnvironment& environment)
{
    BrowserSettings settings =
        makeBrowserSettings(environment.getWebDataDirectory(), environment.getWebCacheDirectory(),
                            environment.getCefLogFilePath(), environment.getUserAgent(), environment.isTestMode());
    // The page's credentials come from its own prompt, so only the proxy's address is handed on.
    fv_transfers::ProxyConfig proxy;
    // When no proxy is found for the URL, proxyUrl stays empty and the browser is given no proxy.
    if (fv_transfers::CFvTransfersGlobalConfig::getInstance()->getProxyConfig(proxy, environment.getWebAppUrl()))
        settings.proxyUrl = proxy.proxyUri.toString();
    return settings;
}

} // namespace ferrovan
