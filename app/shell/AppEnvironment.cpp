/*
 * Answers the program's questions about folders, files, addresses and the user agent from three
 * sources. The data and cache folders are looked up once in the constructor. Command-line string
 * options are checked on each call, and bundle information is read on each call. Every path under
 * the data folder becomes empty when that folder is missing. The resources folder is re-chosen on
 * every call, either beside the executable or at the installed location. The OS part of the user
 * agent comes from an injectable query.
 */
#include "shell/AppEnvironment.h"

#include "shell/CommandLineArguments.h"
#include "shell/PlatformServices.h"
#include "shell/TestSwitches.h"

#include "core/config/FvTransfersGlobalConfig.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace ferrovan {

namespace {

using BundleGetter = bool (IAppBundleInfo::*)(std::string&);

// Default OS-text query. It reports failure instead of dereferencing when the transfer library's
// configuration getInstance() returns null.
bool queryTransfersOsVersion(char* buffer, int& size)
{
    fv_transfers::CFvTransfersGlobalConfig* config = fv_transfers::CFvTransfersGlobalConfig::getInstance();
    return config != nullptr && config->getOsVersionString(buffer, size);
}

// Calls one getter on the bundle information and ignores its bool result. The returned text is
// whatever the getter wrote into the initially empty string.
std::string fromBundle(Poco::SharedPtr<IAppBundleInfo> bundleInfo, BundleGetter getter)
{
    if (bundleInfo.isNull())
        throw Poco::NullPointerException("AppEnvironment: no bundle information");
    std::string value;
    ((*bundleInfo).*getter)(value);
    return value;
}

// An option given without a value names no address, so the bundle's stands.
std::string optionOrBundle(const std::map<int, std::string>& options, int option,
                           const Poco::SharedPtr<IAppBundleInfo>& bundleInfo, BundleGetter getter)
{
    const auto given = options.find(option);
    if (given != options.end() && !given->second.empty())
        return given->second;
    return fromBundle(bundleInfo, getter);
}

// Treats `folder` as a folder even without a trailing slash. For example, "/a/b" and "c" give
// "/a/b/c".
std::string childOf(const std::string& folder, const std::string& name)
{
    Poco::Path path(folder, Poco::Path::PATH_UNIX);
    path.makeDirectory();
    path.setFileName(name);
    return path.toString();
}

// Installed copies keep their resources under the data root chosen at build time; a build tree
// has them beside the executable.
std::string installedResourcesDirectory()
{
    return childOf(childOf(FV_DATADIR, "ferrovan"), getResourcesDirectoryName());
}

} // namespace

AppEnvironment::AppEnvironment(const Poco::SharedPtr<IAppBundleInfo>& bundleInfo, const std::string& executablePath,
                               const std::map<int, std::string>& stringOptions)
    : AppEnvironment(bundleInfo, executablePath, stringOptions, queryTransfersOsVersion)
{
}

// Member order matters here. m_appDataDirectory reads m_appDataFolder, and m_cacheDirectory reads
// m_appDataDirectory. A lookup that reports an error therefore leaves both empty, and the cache
// folder is then never looked up.
AppEnvironment::AppEnvironment(const Poco::SharedPtr<IAppBundleInfo>& bundleInfo, const std::string& executablePath,
                               const std::map<int, std::string>& stringOptions, OsVersionQuery osVersionQuery)
    : m_bundleInfo(bundleInfo), m_executablePath(executablePath), m_stringOptions(stringOptions),
      m_osVersionQuery(std::move(osVersionQuery)), m_appDataFolder(findLocalAppDataDirectory()),
      m_appDataDirectory(m_appDataFolder.error == 0 ? m_appDataFolder.path : std::string()),
      m_cacheDirectory(m_appDataDirectory.empty() ? std::string() : findLocalCacheDirectory())
{
    // Read once here, so later changes to the process environment do not affect isTestMode().
    m_testMode = testModeRequested();
}

std::string AppEnvironment::getAppDataDirectory() const
{
    return m_appDataDirectory;
}

const LocalAppDataFolder& AppEnvironment::getAppDataFolder() const
{
    return m_appDataFolder;
}

std::string AppEnvironment::getAppLogFilePath() const
{
    return inAppDataDirectory("fv_app.log");
}

std::string AppEnvironment::getCacheDirectory() const
{
    return m_cacheDirectory;
}

std::string AppEnvironment::getWebCacheDirectory() const
{
    // This guard uses the cache folder, not the data folder, because WebCache lives under the
    // cache folder.
    return m_cacheDirectory.empty() ? "" : childOf(m_cacheDirectory, "WebCache");
}

std::string AppEnvironment::getWebDataDirectory() const
{
    return inAppDataDirectory("WebData");
}

std::string AppEnvironment::getOldWebDirectory() const
{
    return inAppDataDirectory("Cache");
}

std::string AppEnvironment::getCefLogFilePath() const
{
    return inAppDataDirectory("browser.log");
}

std::string AppEnvironment::getSettingsFilePath() const
{
    return inAppDataDirectory("fv_settings.json");
}

std::string AppEnvironment::getResourcesDirectory() const
{
    // A relative executable path would make the folder depend on the working folder.
    if (!Poco::Path(m_executablePath, Poco::Path::PATH_UNIX).isAbsolute())
        return installedResourcesDirectory();
    const std::string beside = childOf(getParentDirectory(m_executablePath), getResourcesDirectoryName());
    const Poco::File folder(beside);
    // The folder beside the executable wins only when it exists and is a folder. Otherwise, as
    // with a relative path, the installed location is returned even if it does not exist.
    return folder.exists() && folder.isDirectory() ? beside : installedResourcesDirectory();
}

std::string AppEnvironment::getLoadingPageUrl() const
{
    // This is a plain file path built by childOf, with no URL scheme.
    return inResourcesDirectory("loading.html");
}

std::string AppEnvironment::getErrorPageUrl() const
{
    return inResourcesDirectory("error.html");
}

std::string AppEnvironment::getExecutablePath() const
{
    return m_executablePath;
}

std::string AppEnvironment::getAppVersion() const
{
    return fromBundle(m_bundleInfo, &IAppBundleInfo::getVersion);
}

std::string AppEnvironment::getWebAppBaseUrl() const
{
    return optionOrBundle(m_stringOptions, CommandLineArguments::kAppUrl, m_bundleInfo, &IAppBundleInfo::getWebsiteUrl);
}

std::string AppEnvironment::getWebAppPath() const
{
    return optionOrBundle(m_stringOptions, CommandLineArguments::kRestPath, m_bundleInfo,
                          &IAppBundleInfo::getWebAppPath);
}

std::string AppEnvironment::getWebAppUrl() const
{
    const std::string base = getWebAppBaseUrl();
    // The path is simply concatenated: base B and path P give BP. An empty base returns the empty
    // base itself.
    return base.empty() ? base : base + getWebAppPath();
}

std::string AppEnvironment::getRestEndpointUrl() const
{
    return optionOrBundle(m_stringOptions, CommandLineArguments::kRestEndpointUrl, m_bundleInfo,
                          &IAppBundleInfo::getRestApiUrl);
}

std::string AppEnvironment::getUserAgent() const
{
    const std::string product = fromBundle(m_bundleInfo, &IAppBundleInfo::getProductName);
    // With the 512-byte buffer, a reported length that is negative or 512 or more counts as
    // unknown. This keeps the string constructor within the array.
    char buffer[512] = {};
    int size = sizeof(buffer);
    // A failed query may still report the text's length: the buffer is read only on success.
    const bool known =
        m_osVersionQuery && m_osVersionQuery(buffer, size) && size >= 0 && size < static_cast<int>(sizeof(buffer));
    const std::string osText = known ? std::string(buffer, static_cast<std::size_t>(size)) : "";
    // Gives, for example, "X/2.1 ()" for product X and version 2.1 when the OS text is unknown.
    // The bundle is read again for the version.
    return product + "/" + getAppVersion() + " (" + osText + ")";
}

bool AppEnvironment::isTestMode() const
{
    return m_testMode;
}

std::string AppEnvironment::inAppDataDirectory(const std::string& name) const
{
    // Joining onto an empty folder would produce a bare relative name such as "fv_app.log", hence
    // this check.
    return m_appDataDirectory.empty() ? "" : childOf(m_appDataDirectory, name);
}

std::string AppEnvironment::inResourcesDirectory(const std::string& name) const
{
    // getResourcesDirectory() checks the file system again on each call, so every page URL does
    // too.
    return childOf(getResourcesDirectory(), name);
}

} // namespace ferrovan
