#pragma once

#include "shell/AppBundleInfo.h"
#include "shell/PlatformServices.h"

#include <Poco/SharedPtr.h>

#include <functional>
#include <map>
#include <string>

namespace ferrovan {

// The program's folders, files, addresses and user agent: the command line's string options
// first, the bundle information second. Every getter returns UTF-8 text; one that needs the
// bundle information throws Poco::NullPointerException without it.
class AppEnvironment {
public:
    // Reads the OS text for the user agent, with the contract of
    // CFvTransfersGlobalConfig::getOsVersionString: copies only when `size` bytes leave room
    // for the text and its zero, sets `size` to the text's length either way.
    using OsVersionQuery = std::function<bool(char* buffer, int& size)>;

    // Looks up the data and cache folders once (findLocalAppDataDirectory,
    // findLocalCacheDirectory) and reads FV_TEST_MODE once.
    // The OS text comes from the transfer library's configuration.
    AppEnvironment(const Poco::SharedPtr<IAppBundleInfo>& bundleInfo, const std::string& executablePath,
                   const std::map<int, std::string>& stringOptions);
    AppEnvironment(const Poco::SharedPtr<IAppBundleInfo>& bundleInfo, const std::string& executablePath,
                   const std::map<int, std::string>& stringOptions, OsVersionQuery osVersionQuery);

    // Empty when no absolute folder could be found or created: start-up stops then, and every
    // path below it is empty too, never relative. Only this folder ends in a separator.
    std::string getAppDataDirectory() const;
    // The data folder as it was looked for: where, and why it could not be made.
    const LocalAppDataFolder& getAppDataFolder() const;
    std::string getAppLogFilePath() const;
    // The program's folder for what may be lost at any time (the XDG cache home's), ending in a
    // separator; empty when there is none or no data folder. Not created here.
    std::string getCacheDirectory() const;
    // The browser's disposable caches, in the cache folder.
    std::string getWebCacheDirectory() const;
    // The browser's cookies and site data, in the data folder: losing them signs the user out.
    std::string getWebDataDirectory() const;
    // Where older versions kept cookies, site data and the browser's caches together, in the data
    // folder; only moved out of and cleared.
    std::string getOldWebDirectory() const;
    std::string getCefLogFilePath() const;
    std::string getSettingsFilePath() const;
    std::string getResourcesDirectory() const;
    std::string getLoadingPageUrl() const;
    std::string getErrorPageUrl() const;
    std::string getExecutablePath() const;
    std::string getAppVersion() const;
    std::string getWebAppBaseUrl() const;
    std::string getWebAppPath() const;
    // The web application's address: the base URL with the application path appended as it is;
    // empty when there is no base URL.
    std::string getWebAppUrl() const;
    std::string getRestEndpointUrl() const;
    std::string getUserAgent() const;

    // testModeRequested() when the program started.
    bool isTestMode() const;

    // The file or folder `name` in the data folder; empty when there is no data folder.
    std::string inAppDataDirectory(const std::string& name) const;

private:
    std::string inResourcesDirectory(const std::string& name) const;

    Poco::SharedPtr<IAppBundleInfo> m_bundleInfo;
    std::string m_executablePath;
    std::map<int, std::string> m_stringOptions;
    OsVersionQuery m_osVersionQuery;
    LocalAppDataFolder m_appDataFolder;
    std::string m_appDataDirectory;
    std::string m_cacheDirectory;
    bool m_testMode;
};

} // namespace ferrovan
