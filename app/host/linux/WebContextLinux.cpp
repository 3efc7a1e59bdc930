/*
 * Builds the WebKit context every view shares and picks the folder of the page processes'
 * extension. The constructor makes a website data manager from the settings (data, cache and
 * SQLite cookie storage, TLS error policy, proxy mode) and hands it to the context. It then sets
 * the sandbox, the extension folder and its setup variant, and registers the local scheme last, on
 * the finished context.
 */
#include "host/linux/WebContextLinux.h"

#include "host/BrowserLogSink.h"
#include "host/linux/webext/BridgeProtocol.h"
#include "shell/FerrovanLogger.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <unistd.h>

#include <array>

namespace ferrovan {

namespace {

std::string executableFolder()
{
    std::array<char, 4096> path{};
    // readlink writes no terminating nul, so the string is built from the returned length; on
    // error it returns -1 and the folder comes back empty.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return std::string();
    // For a program at /opt/x/bin/app, parent() drops the file name and leaves /opt/x/bin/.
    return Poco::Path(std::string(path.data(), static_cast<std::size_t>(length))).parent().toString();
}

WebKitWebsiteDataManager* newDataManager(const BrowserSettings& settings)
{
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", settings.dataDirectory.c_str(), "base-cache-directory",
                                        settings.cacheDirectory.c_str(), nullptr);
    webkit_website_data_manager_set_tls_errors_policy(
        manager, settings.failOnTlsErrors ? WEBKIT_TLS_ERRORS_POLICY_FAIL : WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 settings.cookiesFilePath.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // Never the default mode: the network process would ask the desktop by itself, and could
    // choose otherwise than the transfers, which the settings' proxy was chosen for.
    if (settings.proxyUrl.empty()) {
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    } else {
        // No host is exempt, loopback included: the proxy sees every load.
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(settings.proxyUrl.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    return manager;
}

} // namespace

std::string webExtensionsDirectory()
{
    // When the executable's folder is unknown, this checks web-extensions/ relative to the working
    // directory.
    const Poco::Path beside(Poco::Path(executableFolder()), Poco::Path("web-extensions/"));
    if (Poco::File(beside).exists())
        return beside.toString();
    return FV_WEB_EXTENSIONS_DIR;
}

std::string chooseWebExtensionsDirectory(const std::string& configured)
{
    const std::string folder = configured.empty() ? webExtensionsDirectory() : configured;
    Poco::Path module(folder);
    // makeDirectory keeps the folder's last name as a folder: /x/ext becomes /x/ext/ and the
    // module name is appended, where setFileName alone would replace ext.
    module.makeDirectory().setFileName(FV_WEB_EXTENSION_MODULE);
    if (!Poco::File(module).exists()) {
        const std::string text = "No page extension (" FV_WEB_EXTENSION_MODULE ") in " + folder +
                                 ": the pages will have no bridge to the program";
        logLine(CFerrovanLogger::getInstance(), Poco::Message::PRIO_ERROR,
                "ferrovan::chooseWebExtensionsDirectory: " + text);
        fvcef::writeBrowserLog(Poco::Message::PRIO_ERROR, text);
    }
    // The folder is returned even without a module, so the context is still made.
    return folder;
}

WebContextLinux::WebContextLinux(const WebContextConfig& config)
    : m_config(config), m_localScheme(config.localResources)
{
    WebKitWebsiteDataManager* manager = newDataManager(config.settings);
    m_context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds the manager from here on; this drops only the reference newDataManager
    // returned.
    g_object_unref(manager);
    // Before any page process starts: the setting is read when the first one does.
    webkit_web_context_set_sandbox_enabled(m_context, config.settings.webProcessSandbox);
    const std::string extensions = chooseWebExtensionsDirectory(config.extensionsDirectory);
    webkit_web_context_set_web_extensions_directory(m_context, extensions.c_str());
    // The setup variant is floating and taken by this call; page processes receive it when their
    // extension starts.
    webkit_web_context_set_web_extensions_initialization_user_data(
        m_context, bridge::toVariant(
                       bridge::ExtensionSetup{config.bridgeNames, config.webAppUrl, config.settings.developerExtras}));
    m_localScheme.registerWith(m_context);
}

WebContextLinux::~WebContextLinux()
{
    // The destructor's body runs before members are destroyed, so the context goes while the
    // scheme handler it uses is still alive.
    g_object_unref(m_context);
}

} // namespace ferrovan
